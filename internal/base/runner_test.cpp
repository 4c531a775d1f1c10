#include "internal/base/runner.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace brindlex {
namespace {

int openFds() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') n++;
  closedir(d);
  return n - 1;  // the listing's own descriptor
}

TEST(RunProgram, RunsAndCollectsOutput) {
  auto r = runProgram({"sh", "-c", "cat; echo err >&2; exit 3"}, std::chrono::seconds(30), "in\n");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->out, "in\n");
  EXPECT_EQ(r->err, "err\n");
  EXPECT_EQ(r->exitCode, 3);
  EXPECT_FALSE(runProgram({"no-such-program-here"}, std::chrono::seconds(1)).ok());
}

// Out of descriptors after the first, second or third pipe: the failure
// comes back and nothing stays open.
TEST(RunProgram, AFailedPipeLeaksNoDescriptor) {
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  int before = openFds();
  for (int room : {0, 2, 4}) {
    rlimit tight = old;
    tight.rlim_cur = rlim_t(before + room + 1);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    auto r = runProgram({"true"}, std::chrono::seconds(30));
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    EXPECT_FALSE(r.ok()) << "room for " << room << " descriptors";
    EXPECT_EQ(openFds(), before) << "room for " << room << " descriptors";
  }
  auto ok = runProgram({"true"}, std::chrono::seconds(30));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->exitCode, 0);
  EXPECT_EQ(openFds(), before);
}

}  // namespace
}  // namespace brindlex
