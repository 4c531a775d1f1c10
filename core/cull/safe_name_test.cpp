/*
 * Checks safeName against a table of accepted and refused names; rows whose result hangs on the
 * backslash take it from kBackslashSeparates, so one table serves every platform.
 */
#include "core/cull/safe_name.h"

#include <gtest/gtest.h>

#include "core/platform/platform.h"

namespace brindlex {
namespace {

TEST(SafeName, Table) {
  struct Case {
    const char* name;
    bool safe;
  } cases[] = {
      {"IMG_1.jpg", true},       {"DxO/IMG_1_DxO.jpg", true}, {"x/IMG_1_dxo.tif", true},
      {"a/IMG_1.jpg", false},    {".hidden.jpg", false},      {"a\\b.jpg", !kBackslashSeparates},
      {"back\\slash.jpg", !kBackslashSeparates}, {"DxO/a\\b_DxO.jpg", !kBackslashSeparates},
      {"..\\x.jpg", false},      {"\xF0\x9F\x93\xB7 photo.jpg", true},
      {"a//b_DxO.jpg", false},   {"", false},                 {"../x.jpg", false},
      {"a/b/c_DxO.jpg", false},  {"DxO/", false},             {"/IMG_1_DxO.jpg", false},
      {".x/IMG_1_DxO.jpg", false}, {"DxO/_DxO.jpg", false},
  };
  // EXPECT_EQ lets the loop go on after a failing row, whose name is printed.
  for (const Case& c : cases) EXPECT_EQ(safeName(c.name), c.safe) << c.name;
}

}  // namespace
}  // namespace brindlex
