include(GoogleTest)

# The calls that exist only in a test-hooks build (internal/vfs/testhooks.h and
# the hooks of single modules).
set(BRINDLEX_HOOK_CALLS "test(FailOps?|OnOp|OpCount|ForceLinkRename|LinkRenameForced|FailWriteAtomic|Pool(Peak|Reset|Started)|Heic(Peak|Reset)|QR(Decodes|Reset)|SkipBytes|Runner(Reset|Started|Calls)|ReadCount|ResetReadCount)\\(|[A-Za-z]ForTest\\(")

# One library per folder: every .cpp of the folder except *_test.cpp, *_fuzz.cpp and
# *_bench.cpp. The tests beside the code form one test program per folder.
function(brindlex_module name)
  cmake_parse_arguments(M "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_fuzz.cpp)
  file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_bench.cpp)
  list(REMOVE_ITEM srcs ${tests} ${fuzzers} ${benches} "")
  if(NOT srcs)
    # A folder whose sources are still to come builds as an empty library.
    set(empty ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${empty} "")
    set(srcs ${empty})
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${M_DEPS} Threads::Threads)
  # One test program per test file, so that one feature's tests build and run on their own.
  foreach(t ${tests})
    get_filename_component(tname ${t} NAME_WE)
    set(exe ${name}_${tname})
    # A test file that calls the test hooks without guarding them needs a
    # test-hooks build; a plain build leaves it out.
    if(NOT BRINDLEX_TESTS)
      continue()
    endif()
    if(NOT BRINDLEX_TEST_HOOKS)
      file(STRINGS ${t} guarded REGEX "BRINDLEX_TEST_HOOKS" LIMIT_COUNT 1)
      file(STRINGS ${t} hooked REGEX "${BRINDLEX_HOOK_CALLS}" LIMIT_COUNT 1)
      if(hooked AND NOT guarded)
        continue()
      endif()
    endif()
    add_executable(${exe} ${t})
    target_link_libraries(${exe} PRIVATE ${name} ${M_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    # One ctest entry per test case (named program.Suite.Case), so that a
    # parallel run spreads a long program's cases over the cores. Listing the
    # cases of a sanitizer build can take a while on a loaded machine. Each
    # property value must be a single item here, so the two variables go in
    # by two properties.
    gtest_discover_tests(${exe}
      TEST_PREFIX "${exe}."
      DISCOVERY_TIMEOUT 300
      DISCOVERY_MODE PRE_TEST
      # A suite named ...Child is the child process's side of a test of its
      # program, which runs it; it is no case of its own.
      TEST_FILTER "-*Child.*"
      PROPERTIES ENVIRONMENT "BRINDLEX_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
                 ENVIRONMENT_MODIFICATION "BRINDLEX_BUILD_DIR=set:${CMAKE_BINARY_DIR}"
                 TIMEOUT 900)
  endforeach()
  if(BRINDLEX_FUZZ)
    foreach(f ${fuzzers})
      get_filename_component(fname ${f} NAME_WE)
      add_executable(${fname} ${f})
      target_link_options(${fname} PRIVATE -fsanitize=fuzzer)
      target_link_libraries(${fname} PRIVATE ${name})
    endforeach()
  endif()
  if(BRINDLEX_BENCH)
    foreach(b ${benches})
      get_filename_component(bname ${b} NAME_WE)
      add_executable(${bname} ${b})
      target_link_libraries(${bname} PRIVATE ${name} benchmark::benchmark)
    endforeach()
  endif()
endfunction()

# Compiles the files below ROOT into the binary as a table named SYMBOL
# (see internal/base/embed.h). The bytes go in through the assembler's .incbin.
function(brindlex_embed target symbol root)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false ${root}/*)
  list(FILTER files EXCLUDE REGEX "/CMakeLists\\.txt$")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${symbol}_embed.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND brindlex_embed ${out} ${symbol} ${root} ${files}
    DEPENDS brindlex_embed ${files}
    COMMENT "Embedding ${root} as ${symbol}")
  add_library(${target} STATIC ${out})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
endfunction()
