#include "internal/base/runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>
#include <utility>

#include "internal/base/scope.h"

extern char** environ;

namespace brindlex {

std::string lookPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
  const char* path = getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find(':', i);
    if (j == std::string::npos) j = p.size();
    std::string dir = p.substr(i, j - i);
    if (dir.empty()) dir = ".";
    std::string full = dir + "/" + name;
    struct stat st {};
    if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(full.c_str(), X_OK) == 0) return full;
    i = j + 1;
  }
  return "";
}

namespace {

struct Spawned {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;
};

Result<Spawned> spawn(const std::vector<std::string>& argv, bool pipes) {
  if (argv.empty()) return Error("no program given");
  std::string prog = lookPath(argv[0]);
  if (prog.empty()) return Error("exec: " + argv[0] + ": executable file not found in $PATH", ErrKind::NotExist);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int inP[2] = {-1, -1}, outP[2] = {-1, -1}, errP[2] = {-1, -1};
  // Every pipe end still held here is closed on the way out, whichever way that is.
  ScopeExit closePipes([&] {
    for (int* p : {inP, outP, errP})
      for (int k = 0; k < 2; k++)
        if (p[k] >= 0) ::close(p[k]);
  });
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  ScopeExit dropActions([&] { posix_spawn_file_actions_destroy(&fa); });
  if (pipes) {
    for (int* p : {inP, outP, errP})
      if (pipe2(p, O_CLOEXEC) != 0) return errnoError(errno);
    posix_spawn_file_actions_adddup2(&fa, inP[0], 0);
    posix_spawn_file_actions_adddup2(&fa, outP[1], 1);
    posix_spawn_file_actions_adddup2(&fa, errP[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  posix_spawnattr_t at;
  posix_spawnattr_init(&at);
  ScopeExit dropAttr([&] { posix_spawnattr_destroy(&at); });
  // Its own process group, so a time limit can end everything it started.
  posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&at, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&at, &none);
  posix_spawnattr_setsigdefault(&at, &all);
  pid_t pid;
  int rc = posix_spawn(&pid, prog.c_str(), &fa, &at, args.data(), environ);
  if (rc != 0) return Error("exec " + argv[0] + ": " + errnoError(rc).message());
  Spawned s;
  if (pipes) {
    // The parent keeps its own ends; the guard closes the child's.
    s.in = std::exchange(inP[1], -1);
    s.out = std::exchange(outP[0], -1);
    s.err = std::exchange(errP[0], -1);
  }
  s.pid = pid;
  return s;
}

}  // namespace

Result<RunResult> runProgram(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                             const std::string& input) {
  auto sp = spawn(argv, true);
  if (!sp) return sp.error();
  Spawned s = *sp;
  RunResult res;
  size_t inOff = 0;
  if (input.empty()) {
    ::close(s.in);
    s.in = -1;
  } else {
    fcntl(s.in, F_SETFL, O_NONBLOCK);
  }
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (s.out >= 0 || s.err >= 0 || s.in >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      res.timedOut = true;
      ::kill(-s.pid, SIGKILL);
      break;
    }
    pollfd fds[3];
    int n = 0;
    if (s.out >= 0) fds[n++] = {s.out, POLLIN, 0};
    if (s.err >= 0) fds[n++] = {s.err, POLLIN, 0};
    if (s.in >= 0) fds[n++] = {s.in, POLLOUT, 0};
    int r = ::poll(fds, nfds_t(n), int(std::min<int64_t>(left.count(), 1000)));
    if (r < 0 && errno != EINTR) break;
    for (int k = 0; k < n; k++) {
      if (!fds[k].revents) continue;
      int fd = fds[k].fd;
      if (fd == s.in) {
        ssize_t w = ::write(fd, input.data() + inOff, input.size() - inOff);
        if (w > 0) inOff += size_t(w);
        if (w < 0 && errno != EAGAIN) inOff = input.size();
        if (inOff >= input.size()) {
          ::close(s.in);
          s.in = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t got = ::read(fd, buf, sizeof buf);
      if (got <= 0) {
        ::close(fd);
        (fd == s.out ? s.out : s.err) = -1;
      } else {
        (fd == s.out ? res.out : res.err).append(buf, size_t(got));
      }
    }
  }
  for (int fd : {s.in, s.out, s.err})
    if (fd >= 0) ::close(fd);
  int status = 0;
  while (::waitpid(s.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!res.timedOut && WIFEXITED(status)) res.exitCode = WEXITSTATUS(status);
  return res;
}

Status startProgram(const std::vector<std::string>& argv) {
  auto sp = spawn(argv, false);
  if (!sp) return sp.error();
  pid_t pid = sp->pid;
  std::thread([pid] {
    int st;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace brindlex
