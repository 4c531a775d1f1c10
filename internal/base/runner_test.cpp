#include "internal/base/runner.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <set>

namespace brindlex {
namespace {

std::set<int> openFds() {
  std::set<int> out;
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') out.insert(std::atoi(e->d_name));
  out.erase(dirfd(d));
  closedir(d);
  return out;
}

// The descriptor limit under which exactly free numbers are still unused.
rlim_t limitLeaving(const std::set<int>& used, int free) {
  int limit = 0;
  for (int left = free; left > 0 || used.count(limit); limit++)
    if (!used.count(limit)) left--;
  return rlim_t(limit);
}

TEST(RunProgram, RunsAndCollectsOutput) {
  auto r = runProgram({"sh", "-c", "cat; echo err >&2; exit 3"}, std::chrono::seconds(30), "in\n");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->out, "in\n");
  EXPECT_EQ(r->err, "err\n");
  EXPECT_EQ(r->exitCode, 3);
  EXPECT_FALSE(runProgram({"no-such-program-here"}, std::chrono::seconds(1)).ok());
}

// Out of descriptors at the first, second or third pipe: the failure comes
// back and nothing stays open.
TEST(RunProgram, AFailedPipeLeaksNoDescriptor) {
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  const std::set<int> before = openFds();
  for (int free : {1, 3, 5}) {
    rlimit tight = old;
    tight.rlim_cur = limitLeaving(before, free);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    auto r = runProgram({"true"}, std::chrono::seconds(30));
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    EXPECT_FALSE(r.ok()) << free << " descriptors free";
    EXPECT_EQ(openFds(), before) << free << " descriptors free";
  }
  auto ok = runProgram({"true"}, std::chrono::seconds(30));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->exitCode, 0);
  EXPECT_EQ(openFds(), before);
}

}  // namespace
}  // namespace brindlex
