/*
 * Finds a program, starts it in its own process group with controlled descriptors and signals, and
 * either waits for it or lets a thread reap it. runProgram feeds input and collects output in one
 * poll loop, so neither side can block the other on a full pipe. Deadline and cancellation are
 * checked at the top of each round and kill the group. Whichever way the loops end, the child is
 * reaped before the result is returned.
 */
#include "internal/base/runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include "internal/base/scope.h"

extern char** environ;

namespace brindlex {

namespace {

#ifdef BRINDLEX_TEST_HOOKS
std::atomic<int> started{0};
std::mutex callsMu;
std::vector<std::vector<std::string>> calls;
#endif

bool executableFile(const std::string& p) {
  struct stat st {};
  // Folders usually carry the execute bit too, hence the test for a regular file. stat follows
  // links, so a link to a program counts.
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0;
}

}  // namespace

#ifdef BRINDLEX_TEST_HOOKS
int testRunnerStarted() { return started.load(); }
void testRunnerReset() {
  started = 0;
  std::lock_guard lk(callsMu);
  calls.clear();
}
std::vector<std::vector<std::string>> testRunnerCalls() {
  std::lock_guard lk(callsMu);
  return calls;
}
#endif

std::string lookPath(const std::string& name) {
  if (name.empty()) return "";
  // A name with a slash is taken as a path and PATH is not consulted.
  if (name.find('/') != std::string::npos) return executableFile(name) ? name : "";
  const char* path = getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  size_t i = 0;
  // Runs up to and including the length so that an empty last entry is visited too; i then becomes
  // length + 1 and ends the loop.
  while (i <= p.size()) {
    size_t j = p.find(':', i);
    if (j == std::string::npos) j = p.size();
    std::string dir = p.substr(i, j - i);
    i = j + 1;
    // An empty or relative entry names the working folder, which may be a
    // card or photo folder: a file there must never run as a tool.
    if (dir.empty() || dir[0] != '/') continue;
    std::string full = dir + "/" + name;
    if (executableFile(full)) return full;
  }
  return "";
}

namespace {

struct Spawned {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;
};

// With pipes the caller owns the descriptors in the result and must close them; without, they stay
// -1 and the child gets /dev/null. In both cases the caller must reap the pid.
Result<Spawned> spawn(const std::vector<std::string>& argv, bool pipes, bool merge) {
  if (argv.empty()) return Error("no program given");
  std::string prog = lookPath(argv[0]);
  if (prog.empty()) return Error("exec: " + argv[0] + ": executable file not found in $PATH", ErrKind::NotExist);
  std::vector<char*> args;
  // The pointers lead into argv's own strings, which must stay unchanged until posix_spawn
  // returns.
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
    for (int* p : {inP, outP})
      if (pipe2(p, O_CLOEXEC) != 0) return errnoError(errno);
    if (!merge && pipe2(errP, O_CLOEXEC) != 0) return errnoError(errno);
    // The child carries these out in the order added: the copies onto 0, 1 and 2 must come before
    // everything from 3 up is closed. A copy made by dup2 doesn't inherit close-on-exec, so it
    // survives the exec.
    posix_spawn_file_actions_adddup2(&fa, inP[0], 0);
    posix_spawn_file_actions_adddup2(&fa, outP[1], 1);
    posix_spawn_file_actions_adddup2(&fa, merge ? outP[1] : errP[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  // Nothing of ours but 0, 1 and 2 reaches the child, not even descriptors
  // opened without close-on-exec (the instance lock, a listening socket).
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawnattr_t at;
  posix_spawnattr_init(&at);
  ScopeExit dropAttr([&] { posix_spawnattr_destroy(&at); });
  // Its own process group, so a time limit can end everything it started.
  posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // 0 makes the child's own pid the group's id, which the kill of -pid in runProgram relies on.
  posix_spawnattr_setpgroup(&at, 0);
  sigset_t none, all;
  // Blocked and ignored signals would otherwise pass through exec; the child starts with none
  // blocked and all at their default action.
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&at, &none);
  posix_spawnattr_setsigdefault(&at, &all);
  pid_t pid;
  int rc = posix_spawn(&pid, prog.c_str(), &fa, &at, args.data(), environ);
  if (rc != 0) return Error("exec " + argv[0] + ": " + errnoError(rc).message());
#ifdef BRINDLEX_TEST_HOOKS
  started++;
  {
    std::lock_guard lk(callsMu);
    calls.push_back(argv);
  }
#endif
  Spawned s;
  if (pipes) {
    // The parent keeps its own ends; the guard closes the child's.
    s.in = std::exchange(inP[1], -1);
    s.out = std::exchange(outP[0], -1);
    if (!merge) s.err = std::exchange(errP[0], -1);
  }
  s.pid = pid;
  return s;
}

}  // namespace

Result<RunResult> runProgram(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                             const std::string& input) {
  // The limit becomes a fixed deadline here, so the time taken to start the program counts against
  // it.
  RunOptions opt;
  opt.input = input;
  return runProgram(argv, Context::withTimeout(limit), opt);
}

Result<RunResult> runProgram(const std::vector<std::string>& argv, const Context& ctx, const RunOptions& opt) {
  if (ctx.cancelled()) return Error("the run was cancelled before it started");
  // A cancellation wakes the wait below through this pipe.
  int wake[2] = {-1, -1};
  // Non-blocking, so the write in the stop callback can't hang the thread that requests the stop.
  // Without a possible stop no pipe is made and both ends stay -1.
  if (ctx.stop.stop_possible() && pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return errnoError(errno);
  ScopeExit closeWake([&] {
    for (int fd : wake)
      if (fd >= 0) ::close(fd);
  });
  auto sp = spawn(argv, true, opt.mergeOutput);
  if (!sp) return sp.error();
  Spawned s = *sp;
  // Declared after closeWake and so destroyed before it: the destructor waits for a callback
  // running on another thread, and the pipe is closed only then. If the stop was requested
  // meanwhile, the callback runs right here and the byte waits in the pipe.
  std::stop_callback onStop(ctx.stop, [&wake] {
    char c = 1;
    [[maybe_unused]] ssize_t n = ::write(wake[1], &c, 1);
  });
  RunResult res;
  size_t inOff = 0;
  const std::string& input = opt.input;
  // Closing at once shows the child the end of its input; a program that reads to the end would
  // otherwise wait until the limit.
  if (input.empty()) {
    ::close(s.in);
    s.in = -1;
  } else {
    // A child slow to read must not block the write, since its output has to be drained at the
    // same time.
    fcntl(s.in, F_SETFL, O_NONBLOCK);
  }
  // The child isn't reaped yet, so its pid, and with it the group id, can't have been given to
  // another process.
  auto killGroup = [&] { ::kill(-s.pid, SIGKILL); };
  // The poll timeout until the deadline (-1: none); false, with the child's
  // group killed, once the deadline has passed or the context is cancelled.
  auto stillDue = [&](int* timeout) {
    *timeout = -1;
    if (ctx.deadline) {
      // The cast rounds down, so 1 ms is added to the wait: 2.7 ms left gives 2 and a poll of 3
      // ms, which doesn't wake just short of the deadline. Waits are capped at a minute and worked
      // out anew each round.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*ctx.deadline - Context::Clock::now());
      if (left.count() <= 0) {
        res.timedOut = true;
        killGroup();
        return false;
      }
      *timeout = int(std::min<int64_t>(left.count() + 1, 60000));
    }
    // Checked after the deadline, so a run that meets both at once is reported as timed out only.
    if (ctx.cancelled()) {
      res.cancelled = true;
      killGroup();
      return false;
    }
    return true;
  };
  // Lasts until all pipes are closed, not until the child exits: a grandchild that holds the
  // output open keeps it going.
  while (s.out >= 0 || s.err >= 0 || s.in >= 0) {
    int timeout;
    if (!stillDue(&timeout)) break;
    pollfd fds[4];
    int n = 0;
    if (s.out >= 0) fds[n++] = {s.out, POLLIN, 0};
    if (s.err >= 0) fds[n++] = {s.err, POLLIN, 0};
    if (s.in >= 0) fds[n++] = {s.in, POLLOUT, 0};
    if (wake[0] >= 0) fds[n++] = {wake[0], POLLIN, 0};
    int r = ::poll(fds, nfds_t(n), timeout);
    // After an interrupted poll the revents are still the zeros set above, so the pass below does
    // nothing and the loop starts over.
    if (r < 0 && errno != EINTR) break;
    for (int k = 0; k < n; k++) {
      // Any event counts, a hang-up included, because the read that follows is what finds the end
      // of a stream.
      if (!fds[k].revents) continue;
      int fd = fds[k].fd;
      if (fd == wake[0]) continue;  // seen at the top of the loop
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
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {
        ::close(fd);
        (fd == s.out ? s.out : s.err) = -1;
      } else {
        std::string& into = fd == s.out ? res.out : res.err;
        // With 10 bytes of room and 100 read, 10 are kept; the pipe is emptied either way.
        if (into.size() < opt.cap) into.append(buf, std::min(size_t(got), opt.cap - into.size()));
      }
    }
  }
  // Still open only if the loop was left early.
  for (int fd : {s.in, s.out, s.err})
    if (fd >= 0) ::close(fd);
  // A child that closed its output but lives on is still held to the context.
  if (!res.timedOut && !res.cancelled && (ctx.deadline || wake[0] >= 0)) {
    // A pidfd becomes readable when the child exits, so one poll can wait for exit, deadline and
    // cancellation together. If it can't be opened, the plain waitpid below does the waiting.
    int pfd = int(::syscall(SYS_pidfd_open, s.pid, 0));
    while (pfd >= 0) {
      int timeout;
      if (!stillDue(&timeout)) break;
      // Without a wake pipe the second entry holds -1 and is left out by the count.
      pollfd fds[2] = {{pfd, POLLIN, 0}, {wake[0], POLLIN, 0}};
      int r = ::poll(fds, wake[0] >= 0 ? 2 : 1, timeout);
      if (r < 0 && errno != EINTR) break;
      if (r > 0 && fds[0].revents) break;
    }
    if (pfd >= 0) ::close(pfd);
  }
  int status = 0;
  // Needed after a kill as well, or the child would remain as a zombie.
  while (::waitpid(s.pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal leaves exitCode at -1, as does a run that was timed out or
  // cancelled.
  if (!res.timedOut && !res.cancelled && WIFEXITED(status)) res.exitCode = WEXITSTATUS(status);
  return res;
}

Status startProgram(const std::vector<std::string>& argv) {
  auto sp = spawn(argv, false, false);
  if (!sp) return sp.error();
  pid_t pid = sp->pid;
  // The pid is captured by value because the thread outlives this call. The exit status is
  // dropped, so the caller learns only whether the start succeeded.
  std::thread([pid] {
    int st;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace brindlex
