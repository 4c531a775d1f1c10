/*
 * Lets one copy of the program run per profile, by a non-blocking exclusive flock on the instance
 * file, whose JSON record tells a refused second copy who holds it. lockInstance takes the lock,
 * writes a record without an address and returns the action that gives it up; noteInstanceURL
 * rewrites the record once the address is known, and does nothing outside that span. The open
 * descriptor is what keeps the lock, so it stays in a file-level variable until release.
 * headlessLog stands apart and adds a log file under the data folder.
 */
#include "core/app/instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/platform/platform.h"
#include "core/platform/settings_dir.h"
#include "internal/base/files.h"
#include "internal/base/gofmt.h"
#include "internal/base/json.h"
#include "internal/base/log.h"

namespace brindlex {

namespace {

std::mutex mu;
// -1 while nothing is held. The release action sets it back, so a second release does nothing.
int heldFd = -1;
std::string heldPath;
std::string startedText;

std::string record(const std::string& url) {
  Json j = Json::object();
  j["pid"] = int64_t(getpid());
  if (!url.empty()) j["url"] = url;
  if (!profileName().empty()) j["profile"] = profileName();
  j["started"] = startedText;
  return jsonCompact(j) + "\n";
}

// Empties the file first so that a shorter record leaves no tail of the old one, then goes on
// after partial or interrupted writes.
Status writeThrough(int fd, const std::string& data) {
  if (::ftruncate(fd, 0) != 0) return errnoError(errno);
  size_t off = 0;
  while (off < data.size()) {
    ssize_t w = ::pwrite(fd, data.data() + off, data.size() - off, off_t(off));
    if (w < 0) {
      if (errno == EINTR) continue;
      return errnoError(errno);
    }
    off += size_t(w);
  }
  return {};
}

struct Holder {
  int64_t pid = 0;
  std::string url;
};

// An empty, cut-off or unreadable record gives pid 0, which callers take as not written yet.
Holder readHolder(int fd) {
  Holder h;
  char buf[4096];
  ssize_t n = ::pread(fd, buf, sizeof buf, 0);
  if (n <= 0) return h;
  auto j = jsonDecode(std::string_view(buf, size_t(n)));
  if (!j.ok()) return h;
  JsonReader(*j).i64("pid", &h.pid).str("url", &h.url);
  return h;
}

Error alreadyRunning(const Holder& h) {
  std::string where = h.url.empty() ? "" : ", " + h.url;
  std::string prof = profileName().empty() ? "the default profile" : "profile " + goQuote(profileName());
  Error base("already running", ErrKind::AlreadyRunning);
  return wrapf(base,
               "{}: Brindlex (process {}{}) already has {}; open that one, or start this one with --profile OTHER "
               "(two for one profile would damage its settings, undo history and Tailscale state)",
               base.message(), h.pid, where, prof);
}

}  // namespace

Result<std::function<void()>> lockInstance() {
  std::string dir = dataDir();
  if (dir.empty()) return Error("no settings folder: the system names no configuration folder");
  if (auto s = makeDirs(dir, 0700); !s) return s.error();
  std::string path = instancePath();
  // The kernel's lock decides who holds the profile; the file only tells
  // others who that is. A file replaced under us is locked anew.
  for (int attempt = 0; attempt < 20; attempt++) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return pathErrno("open", path, errno);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int e = errno;
      if (e != EWOULDBLOCK) {
        ::close(fd);
        return pathErrno("lock", path, e);
      }
      // The holder writes its record right after locking; give it a moment.
      Holder h = readHolder(fd);
      // At most 40 waits of 5 ms, 200 ms in all; after that the refusal is reported with whatever
      // was read.
      for (int i = 0; i < 40 && h.pid <= 0; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        h = readHolder(fd);
      }
      ::close(fd);
      return alreadyRunning(h);
    }
    // Between open and flock the former holder may have unlinked the file. A lock on that nameless
    // file would stop nobody, so the path must still lead to the same device and inode.
    struct stat a {}, b {};
    if (::fstat(fd, &a) != 0 || ::stat(path.c_str(), &b) != 0 || a.st_dev != b.st_dev || a.st_ino != b.st_ino) {
      ::close(fd);
      continue;
    }
    startedText = rfc3339Local(std::chrono::system_clock::now());
    if (auto s = writeThrough(fd, record("")); !s) {
      ::close(fd);
      return pathError("write", path, s.error());
    }
    {
      std::lock_guard l(mu);
      heldFd = fd;
      heldPath = path;
    }
    return std::function<void()>([] {
      std::lock_guard l(mu);
      if (heldFd < 0) return;
      // Unlink while still locked, so a starter waiting on this file retries on a fresh one.
      ::unlink(heldPath.c_str());
      ::close(heldFd);
      heldFd = -1;
    });
  }
  return Error("couldn't take " + path);
}

void noteInstanceURL(const std::string& url) {
  std::lock_guard l(mu);
  if (heldFd < 0) return;
  Holder h = readHolder(heldFd);
  // A record that doesn't name this process is left as it is.
  if (h.pid != getpid()) return;
  (void)writeThrough(heldFd, record(url));
}

void headlessLog() {
  std::string dir = joinPath(dataDir(), "logs");
  if (!makeDirs(dir, 0700).ok()) return;
  std::string path = joinPath(dir, "brindlex.log");
  struct stat st {};
  // Moves the log aside only when it is over 5242880 bytes, replacing an earlier .1 file.
  if (::stat(path.c_str(), &st) == 0 && st.st_size > 5 * 1024 * 1024) ::rename(path.c_str(), (path + ".1").c_str());
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  logAlsoToFd(fd);
  logf("--headless: no window or browser; logging to {} ({}/{})", path, osName(), archName());
}

}  // namespace brindlex
