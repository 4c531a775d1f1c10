#include "internal/base/runner.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stop_token>
#include <thread>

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

namespace brindlex {
namespace {

std::string tempDir() {
  char t[] = "/tmp/runner-test-XXXXXX";
  return mkdtemp(t);
}

// Waits until the process has ended (pidfd becomes readable at its exit);
// false when it still runs after a minute.
bool ends(pid_t pid) {
  int fd = int(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  int r = ::poll(&p, 1, 60000);
  ::close(fd);
  return r == 1;
}

// The child shrugs off SIGTERM and leaves a grandchild holding its output:
// only killing the whole group ends the run.
const char* kStubborn = "trap '' TERM; sleep 1000 & echo $! > \"$0\"; wait";

TEST(RunProgram, LimitKillsTheWholeGroup) {
  std::string dir = tempDir(), fifo = dir + "/pid";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  pid_t grandchild = 0;
  std::thread reader([&] { std::ifstream(fifo) >> grandchild; });
  auto r = runProgram({"sh", "-c", kStubborn, fifo}, Context::withTimeout(std::chrono::milliseconds(300)));
  reader.join();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(r->timedOut);
  EXPECT_EQ(r->exitCode, -1);
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(ends(grandchild));
}

TEST(RunProgram, CancellationKillsTheWholeGroup) {
  std::string dir = tempDir(), fifo = dir + "/pid";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::stop_source stop;
  pid_t grandchild = 0;
  // Cancels once the grandchild runs; no deadline at all.
  std::thread reader([&] {
    std::ifstream(fifo) >> grandchild;
    stop.request_stop();
  });
  auto r = runProgram({"sh", "-c", kStubborn, fifo}, Context::withStop(stop.get_token()));
  reader.join();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(r->cancelled);
  EXPECT_FALSE(r->timedOut);
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(ends(grandchild));
}

TEST(RunProgram, OutputPastTheCapIsDropped) {
  auto r = runProgram({"sh", "-c", "head -c 3000000 /dev/zero; head -c 2000000 /dev/zero >&2; echo done"},
                      Context::withTimeout(std::chrono::seconds(60)));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->exitCode, 0);
  EXPECT_EQ(r->out.size(), kRunOutputCap);
  EXPECT_EQ(r->err.size(), kRunOutputCap);
  RunOptions merged;
  merged.mergeOutput = true;
  r = runProgram({"sh", "-c", "echo out; echo err >&2"}, Context::withTimeout(std::chrono::seconds(60)), merged);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, "out\nerr\n");
  EXPECT_EQ(r->err, "");
}

// Descriptors opened without close-on-exec (a lock file, a listening socket)
// must not reach a child, whichever way it is started.
TEST(RunProgram, ChildSeesOnlyItsStandardDescriptors) {
  int leaky = ::open("/dev/null", O_RDONLY);
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(leaky, 3);
  ASSERT_GE(sock, 3);
  ASSERT_EQ(::listen(sock, 1), 0);
  auto r = runProgram({"sh", "-c", "ls /proc/$$/fd"}, std::chrono::seconds(30));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, "0\n1\n2\n");

  std::string dir = tempDir(), fifo = dir + "/fds";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_TRUE(startProgram({"sh", "-c", "exec > \"$0\"; ls /proc/$$/fd", fifo}).ok());
  std::stringstream seen;
  seen << std::ifstream(fifo).rdbuf();
  EXPECT_EQ(seen.str(), "0\n1\n2\n");
  ::close(leaky);
  ::close(sock);
}

// An empty or relative PATH entry names the working folder; a program there never counts.
TEST(LookPath, SkipsEmptyAndRelativeEntries) {
  std::string dir = tempDir();
  ASSERT_EQ(mkdir((dir + "/rel").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir + "/abs").c_str(), 0700), 0);
  for (std::string p : {dir + "/tool-here", dir + "/rel/tool-here", dir + "/abs/plain"}) {
    std::ofstream(p) << "#!/bin/sh\necho hi\n";
    ASSERT_EQ(chmod(p.c_str(), 0755), 0);
  }
  std::ofstream(dir + "/abs/not-exec") << "#!/bin/sh\n";
  ASSERT_EQ(mkdir((dir + "/abs/a-dir").c_str(), 0755), 0);
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  std::string oldPath = getenv("PATH");
  ASSERT_EQ(chdir(dir.c_str()), 0);
  setenv("PATH", (":rel:.:" + dir + "/abs").c_str(), 1);
  EXPECT_EQ(lookPath("tool-here"), "");
  EXPECT_EQ(lookPath("not-exec"), "");
  EXPECT_EQ(lookPath("a-dir"), "");
  EXPECT_EQ(lookPath("plain"), dir + "/abs/plain");
  EXPECT_FALSE(runProgram({"tool-here"}, std::chrono::seconds(5)).ok());
  setenv("PATH", oldPath.c_str(), 1);
  ASSERT_EQ(chdir(old), 0);
}

}  // namespace
}  // namespace brindlex
