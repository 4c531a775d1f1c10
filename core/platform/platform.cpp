/*
 * Answers questions about the machine and its user from the environment, system calls and small
 * files. Failure is mostly told by "" or 0 instead of an error, so callers must check for those.
 */
#include "core/platform/platform.h"

#include <pwd.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "internal/base/files.h"
#include "internal/base/gofmt.h"
#include "internal/base/runner.h"

namespace brindlex {

// An empty HOME counts as unset. The password entry's strings live in buf, so the returned string
// has to copy them before buf goes away.
std::string homeDir() {
  if (const char* h = getenv("HOME"); h && *h) return h;
  struct passwd pw {}, *res = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir) return res->pw_dir;
  return "";
}

namespace {
std::string xdgDir(const char* var, const char* fallback) {
  // A relative value is ignored. With HOME=/home/u the config folder is then /home/u/.config.
  if (const char* v = getenv(var); v && isAbs(v)) return v;
  std::string h = homeDir();
  if (h.empty()) return "";
  return joinPath(h, fallback);
}
}  // namespace

std::string userConfigDir() { return xdgDir("XDG_CONFIG_HOME", ".config"); }
std::string userCacheDir() { return xdgDir("XDG_CACHE_HOME", ".cache"); }

std::string hostName() {
  char buf[256] = {0};
  // The last byte stays zero, since a truncated name may come without a terminator.
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

std::string machineID() {
  for (const char* p : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    auto r = readFile(p);
    if (r.ok()) {
      auto t = std::string(trimSpace(*r));
      if (!t.empty()) return t;
    }
  }
  return "";
}

uint64_t memTotal() {
  struct sysinfo si {};
  if (sysinfo(&si) != 0) return 0;
  // totalram counts units of mem_unit bytes; the cast comes first so the product is 64 bits wide.
  return uint64_t(si.totalram) * si.mem_unit;
}

uint64_t freeSpace(const std::string& path) {
  struct statvfs st {};
  if (path.empty() || statvfs(path.c_str(), &st) != 0) return 0;
  // f_bavail is what unprivileged users may still fill, in units of f_frsize.
  return uint64_t(st.f_bavail) * st.f_frsize;
}

std::string osVersion() {
  struct utsname u {};
  if (uname(&u) != 0) return "Linux";
  return std::string("Linux ") + u.release;
}

bool processAlive(int64_t pid) {
  // kill takes 0 and negative numbers as process groups, not single processes.
  if (pid <= 0) return false;
  // Signal 0 only checks the process and sends nothing.
  if (kill(pid_t(pid), 0) == 0) return true;
  // A process of another user that we may not signal still runs.
  return errno == EPERM;
}

void hideFile(const std::string&) {}

const char* osName() { return "linux"; }

const char* archName() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

Status openBrowser(const std::string& url) { return startProgram({"xdg-open", url}); }

}  // namespace brindlex
