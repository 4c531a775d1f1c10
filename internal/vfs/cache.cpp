/*
 * Gives callers a plain local path for any file, copying it from its backend when there is no
 * other way. LocalPath names the copy by a hash of path, size and time, downloads into a locked
 * temporary file and renames it into place, so a final name appears only after the whole copy
 * succeeded. Two kinds of lock keep processes apart: one on the folder while a temporary file is
 * made or swept, and one on each temporary file while its owner lives. Trimming runs afterwards on
 * a thread of its own.
 */
#include "internal/vfs/cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "internal/base/crypto.h"
#include "internal/base/files.h"
#include "internal/base/scope.h"
#include "internal/vfs/detail.h"
#include "internal/vfs/errors.h"
#include "internal/vfs/vfs.h"

namespace brindlex::vfs {

namespace {

// Relative values of either variable are ignored, as they would move the cache with the working
// folder. The user database is asked only when HOME is of no use, and an empty result means no
// place was found.
std::string userCacheRoot() {
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x && x[0] == '/') return x;
  std::string home;
  if (const char* h = std::getenv("HOME"); h && h[0] == '/') {
    home = h;
  } else {
    struct passwd pw {}, *res = nullptr;
    char buf[4096];
    if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &res) == 0 && res && pw.pw_dir && pw.pw_dir[0] == '/')
      home = pw.pw_dir;
  }
  if (home.empty()) return "";
  return joinPath(home, ".cache");
}

// Fixed for the life of the process.
const std::string& cacheFolder() {
  static const std::string dir = [] {
    std::string root = userCacheRoot();
    return root.empty() ? std::string() : joinPath(root, "brindlex-vfs-cache");
  }();
  return dir;
}

// Set by the first caller before its sweep starts, so other threads go on without waiting for it.
std::atomic<bool> swept{false};

// Serialises making "c-" and "w-" files (shared) against the sweep
// (exclusive), across processes and threads: each use opens its own
// descriptor, since locks on one open file do not exclude each other.
class DirLock {
 public:
  DirLock(const std::string& dir, int how) {
    std::string p = joinPath(dir, ".lock");
    fd_ = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0) {
      // The lock call blocks until the folder is free; a signal may interrupt the wait, which then
      // starts over.
      while (::flock(fd_, how) != 0 && errno == EINTR) {
      }
    }
  }
  ~DirLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;

 private:
  int fd_ = -1;
};

// Allocated once and never destroyed, because a detached trimming thread may still use it while
// the process exits.
std::mutex& trimMutex() {
  static auto* m = new std::mutex;
  return *m;
}

Status copyInto(File& in, int fd, const std::string& path) {
  std::vector<char> buf(1 << 20);
  for (;;) {
    auto n = in.Read(buf.data(), buf.size());
    if (!n) return pathErr("read", path, n.error());
    if (*n == 0) return {};
    const char* p = buf.data();
    size_t left = *n;
    // A write may take only part of the buffer, so p and left advance by what was accepted until
    // the block is out.
    while (left > 0) {
      ssize_t w = ::write(fd, p, left);
      if (w < 0) {
        if (errno == EINTR) continue;
        return pathErrno("write", path, errno);
      }
      p += w;
      left -= size_t(w);
    }
  }
}

}  // namespace

Status prepareCacheDir(const std::string& dir) {
  if (detail::refused(dir)) return detail::refusal("mkdir", dir);
  BD_TRY(makeDirs(dirName(dir), 0700));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return pathErrno("mkdir", dir, errno);
  // From here on the checks and the mode change go through one descriptor, so they all concern the
  // same folder even if the name is switched meanwhile.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR)
      return Error(fmt::format("cache folder {} is a link or not a folder; not using it", dir), ErrKind::Permission);
    return pathErrno("open", dir, errno);
  }
  ScopeExit closeFd([&] { ::close(fd); });
  struct stat st;
  if (::fstat(fd, &st) != 0) return pathErrno("stat", dir, errno);
  // Must come before the chmod: a process running as root could otherwise change the mode of
  // someone else's folder before refusing it.
  if (st.st_uid != ::geteuid())
    return Error(fmt::format("cache folder {} belongs to another user; not using it", dir), ErrKind::Permission);
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) return pathErrno("chmod", dir, errno);
  return {};
}

// The exclusive lock waits out anyone in newCacheFile. Without it, a file just created but not yet
// locked would look abandoned and be deleted.
void sweepStale(const std::string& dir) {
  DirLock lock(dir, LOCK_EX);
  if (!lock.ok()) return;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view n(e->d_name);
    if (n.substr(0, 2) == "c-" || n.substr(0, 2) == "w-") names.emplace_back(n);
  }
  ::closedir(d);
  for (const auto& n : names) {
    std::string p = joinPath(dir, n);
    // Without O_NONBLOCK, opening a pipe that happens to carry such a name would hang the sweep.
    int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st;
    // A lock we can take is a lock nobody holds: its owner is gone.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(p.c_str());
    ::close(fd);
  }
}

Result<std::string> cacheDir() {
  const std::string& dir = cacheFolder();
  if (dir.empty()) return Error("no cache folder: neither XDG_CACHE_HOME nor a home folder is known");
  BD_TRY(prepareCacheDir(dir));
  // The folder is checked on every call but swept once per process, and only after a check
  // succeeded.
  if (!swept.exchange(true)) sweepStale(dir);
  return dir;
}

namespace detail {

Result<CacheFile> newCacheFile(std::string_view prefix) {
  // Must come before the shared lock below. cacheDir may sweep, and its exclusive lock on another
  // descriptor would wait forever for a shared one held by this same thread.
  auto dir = cacheDir();
  if (!dir) return dir.error();
  DirLock lock(*dir, LOCK_SH);
  if (!lock.ok()) return pathErrno("open", joinPath(*dir, ".lock"), errno);
  for (int i = 0; i < 20; i++) {
    CacheFile cf;
    // Eight random bytes give 16 hexadecimal characters. O_EXCL refuses a name already taken, and
    // the loop then draws another, up to 20 times.
    cf.path = joinPath(*dir, std::string(prefix) + hexEncode(randomBytes(8)));
    cf.fd = ::open(cf.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (cf.fd < 0) {
      if (errno == EEXIST) continue;
      return pathErrno("open", cf.path, errno);
    }
    // The duplicate shares the open file and therefore its lock, which lasts until both
    // descriptors are closed. dup does not carry over close-on-exec, so the flag is set again
    // below.
    if (::flock(cf.fd, LOCK_EX | LOCK_NB) != 0 || (cf.lockFd = ::dup(cf.fd)) < 0) {
      // Saved first, since close and unlink may overwrite errno.
      int e = errno;
      ::close(cf.fd);
      ::unlink(cf.path.c_str());
      return pathErrno("flock", cf.path, e);
    }
    ::fcntl(cf.lockFd, F_SETFD, FD_CLOEXEC);
    return cf;
  }
  return pathError("open", *dir, errExist());
}

}  // namespace detail

// The zero bytes keep the fields apart. Without them "/a1" with size 2 and "/a" with size 12 would
// both start as "/a12".
std::string hashKey(std::string_view path, int64_t size, int64_t modTimeNs) {
  std::string text(path);
  text += '\0';
  text += std::to_string(size);
  text += '\0';
  text += std::to_string(modTimeNs);
  Sha256Digest d = sha256(text);
  return hexEncode(d.data(), 12);
}

// Only the last element is searched, so the dot in "/a/b.c/README" does not count. Only ASCII
// letters change, whatever the locale.
std::string lowerExt(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = last.rfind('.');
  if (dot == std::string_view::npos) return "";
  std::string ext(last.substr(dot));
  for (auto& c : ext)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return ext;
}

void trimCacheIn(const std::string& dir, int64_t limit) {
  // Covers the threads of this process only; another process may be trimming the same folder.
  std::unique_lock lock(trimMutex(), std::try_to_lock);
  if (!lock.owns_lock()) return;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  struct Entry {
    std::string p;
    int64_t n;
    int64_t at;
  };
  std::vector<Entry> entries;
  int64_t total = 0;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view n(e->d_name);
    // Downloads and staged writes are in progress (or swept); ".lock" and
    // the like are the folder's own.
    if (n.substr(0, 2) == "c-" || n.substr(0, 2) == "w-" || n.substr(0, 1) == ".") continue;
    std::string p = joinPath(dir, n);
    struct stat st;
    // Links and subfolders are neither counted nor deleted.
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    entries.push_back({std::move(p), int64_t(st.st_size), int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec});
    total += int64_t(st.st_size);
  }
  ::closedir(d);
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.at < b.at; });
  // Stops as soon as the total is at the limit, not below it. A copy that cannot be deleted stays
  // in the total, so the next oldest goes in its place.
  for (size_t i = 0; i < entries.size() && total > limit; i++)
    if (::unlink(entries[i].p.c_str()) == 0) total -= entries[i].n;
}

void trimCache() {
  const std::string& dir = cacheFolder();
  if (!dir.empty()) trimCacheIn(dir, kCacheLimit);
}

Result<std::string> LocalPath(const std::string& path) {
  if (detail::refused(path)) return detail::refusal("open", path);
  Resolved r = resolve(path);
  if (!r.mounted) return path;
  // A backend that can name a real file spares the copy; if it returns an error, the download
  // below is used instead.
  if (auto* px = dynamic_cast<Pather*>(r.b.get())) {
    if (auto p = px->OSPath(r.path)) return p;
  }
  auto fi = Stat(path);
  if (!fi) return fi.error();
  auto dir = cacheDir();
  if (!dir) return dir.error();
  std::string final = joinPath(*dir, hashKey(path, fi->size, fi->modTimeNs) + lowerExt(path));
  struct stat st;
  // A copy of the wrong length is not reused; the rename at the end replaces it.
  if (::lstat(final.c_str(), &st) == 0 && S_ISREG(st.st_mode) && int64_t(st.st_size) == fi->size) {
    // Fresh times keep recently used copies out of the trimming's way.
    ::utimensat(AT_FDCWD, final.c_str(), nullptr, 0);
    return final;
  }
  auto cf = detail::newCacheFile("c-");
  if (!cf) return cf.error();
  bool keep = false;
  // The lock descriptor is closed last, so the temporary file stays locked until it has been
  // renamed or deleted.
  ScopeExit cleanup([&] {
    if (cf->fd >= 0) ::close(cf->fd);
    if (!keep) ::unlink(cf->path.c_str());
    ::close(cf->lockFd);
  });
  auto in = r.b->Open(r.path);
  if (!in) return pathErr("open", path, in.error());
  Status copied = copyInto(**in, cf->fd, cf->path);
  (void)(*in)->Close();
  if (!copied) return copied.error();
  int fd = cf->fd;
  // Cleared before the close so the cleanup cannot close the number a second time. The close is
  // checked because some file systems report write errors only there.
  cf->fd = -1;
  if (::close(fd) != 0) return pathErrno("close", cf->path, errno);
  // Both names are in one folder, so the switch is atomic. Two callers fetching the same version
  // each rename their own copy, and the later one takes the place of the earlier.
  if (::rename(cf->path.c_str(), final.c_str()) != 0) return linkErr("rename", cf->path, final, errnoError(errno));
  keep = true;
  std::thread([] { trimCache(); }).detach();
  return final;
}

}  // namespace brindlex::vfs
