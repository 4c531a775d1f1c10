/*
 * Tests writeAtomic on a real file system: with two threads writing one file, with different
 * modes, and with a fault forced at each step. Every test works in its own Dir, which is deleted
 * with its content at the end. Listing that folder afterwards shows whether a temporary was left
 * behind.
 */
#include "internal/base/files.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "internal/base/json.h"

namespace brindlex {
namespace {

struct Dir {
  std::string path;
  Dir() {
    char tmpl[] = "/tmp/bdfilesXXXXXX";
    path = mkdtemp(tmpl);
  }
  ~Dir() { std::system(("rm -rf '" + path + "'").c_str()); }
  // readdir promises no order, so compare the result directly only when a single name is expected.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    DIR* d = opendir(path.c_str());
    while (dirent* e = readdir(d))
      if (std::string n = e->d_name; n != "." && n != "..") out.push_back(n);
    closedir(d);
    return out;
  }
};

unsigned modeOf(const std::string& p) {
  struct stat st {};
  // A file that cannot be examined gives 0, which matches neither of the modes tested.
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// Two settings writers of one file: every write succeeds and the file left
// behind is whole, one writer's text or the other's.
TEST(WriteAtomic, ConcurrentWritersLeaveOneWholeFile) {
  Dir d;
  std::string path = d.path + "/settings.json";
  // The 200000 letters make each file large enough that a mix of both writers, or a cut-off text,
  // would show in the comparison below.
  auto text = [](char who) { return jsonIndent(Json{{"who", std::string(1, who)}, {"pad", std::string(200000, who)}}, 2); };
  const std::string a = text('a'), b = text('b');
  std::atomic<int> failed{0};
  auto writer = [&](const std::string& data) {
    for (int i = 0; i < 1000; i++)
      if (!writeAtomic(path, data, 0600).ok()) failed++;
  };
  std::thread ta(writer, a), tb(writer, b);
  ta.join();
  tb.join();
  EXPECT_EQ(failed.load(), 0);
  auto got = readFile(path);
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(*got == a || *got == b) << got->size() << " bytes, neither writer's text";
  EXPECT_TRUE(jsonDecode(*got).ok());
  EXPECT_EQ(d.names(), std::vector<std::string>{"settings.json"}) << "no temporary left behind";
}

TEST(WriteAtomic, TheFileGetsTheModeAsked) {
  Dir d;
  // The process's umask would strip bits from the mode given to open; with 0 the file gets exactly
  // what was asked.
  mode_t old = ::umask(0);
  for (unsigned mode : {0600u, 0644u}) {
    std::string p = d.path + "/m" + std::to_string(mode);
    ASSERT_TRUE(writeAtomic(p, "x", mode).ok());
    EXPECT_EQ(modeOf(p), mode);
  }
  ::umask(old);
}

#ifdef BRINDLEX_TEST_HOOKS
// A failure at any step keeps the old file and leaves no temporary.
TEST(WriteAtomic, AFailedStepKeepsTheOldFile) {
  Dir d;
  std::string path = d.path + "/f.json";
  ASSERT_TRUE(writeAtomic(path, "old").ok());
  for (const char* step : {"open", "write", "sync", "close", "rename"}) {
    // The fault stays on until switched off, so it is cleared right after the one write it is
    // meant for, before the checks.
    testFailWriteAtomic(step);
    Status s = writeAtomic(path, "new", 0600);
    testFailWriteAtomic("");
    EXPECT_FALSE(s.ok()) << step;
    if (!s.ok()) {
      // For most steps the error names the temporary, which still contains "f.json" because its
      // name starts with the target's path.
      EXPECT_NE(s.error().message().find("f.json"), std::string::npos) << step << ": " << s.error().message();
    }
    EXPECT_EQ(*readFile(path), "old") << step;
    EXPECT_EQ(d.names(), std::vector<std::string>{"f.json"}) << step;
  }
  ASSERT_TRUE(writeAtomic(path, "new").ok());
  EXPECT_EQ(*readFile(path), "new");
}
#endif

}  // namespace
}  // namespace brindlex
