/*
 * Reads and writes whole files and works on "/"-separated paths. writeAtomic puts the data in a
 * temporary beside the target and renames it into place as the last step, so a reader sees the old
 * content or the new, never a part. The path functions work on the text alone and never ask the
 * disk; joinPath and dirName end in cleanPath, and makeDirs climbs with dirName. Failures come
 * back as errors carrying the operation and the path.
 */
#include "internal/base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "internal/base/crypto.h"
#include "internal/base/scope.h"

namespace brindlex {

#ifdef BRINDLEX_TEST_HOOKS
namespace {
std::atomic<int> failStep{0};  // 0: none; else the step of atomicSteps that fails
constexpr const char* atomicSteps[] = {"", "open", "write", "sync", "close", "rename"};
}  // namespace

void testFailWriteAtomic(std::string_view step) {
  // An unknown name leaves k at 0, which switches the fault off just as "" does.
  int k = 0;
  for (int i = 1; i < 6; i++)
    if (step == atomicSteps[i]) k = i;
  failStep = k;
}
// Sets errno as a failing system call would, so the error paths below report EIO; k is the step's
// index in atomicSteps.
#define BD_ATOMIC_FAULT(k) (failStep.load() == (k) ? (errno = EIO, true) : false)
#else
#define BD_ATOMIC_FAULT(k) false
#endif

Status writeAtomic(const std::string& path, std::string_view data, unsigned mode) {
  // A temporary name of its own per write: two writers of one file never
  // share a half-written temporary, so the rename always puts a whole file in place.
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; fd < 0; attempt++) {
    tmp = path + ".tmp-" + hexEncode(randomBytes(6));
    fd = BD_ATOMIC_FAULT(1) ? -1 : ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    // Only a name already taken is worth another try, nine attempts in all; any other error ends
    // the loop at once.
    if (fd < 0 && (errno != EEXIST || attempt == 8)) return pathErrno("open", tmp, errno);
  }
  // Removes the temporary on every way out but the rename.
  ScopeExit cleanup([&] {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
  });
  const char* p = data.data();
  size_t n = data.size();
  while (n > 0) {
    ssize_t w = BD_ATOMIC_FAULT(2) ? -1 : ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return pathErrno("write", tmp, errno);
    }
    // write may take fewer bytes than asked, so the loop goes on with the rest.
    p += w;
    n -= size_t(w);
  }
  // Flushed before the rename, or a crash could leave path naming a file whose data never reached
  // the disk.
  if (BD_ATOMIC_FAULT(3) || ::fsync(fd) != 0) return pathErrno("sync", tmp, errno);
  int c = ::close(fd);
  // Tells cleanup that the descriptor is gone; closing the number twice could hit a file another
  // thread has opened since.
  fd = -1;
  if (BD_ATOMIC_FAULT(4)) c = -1;
  if (c != 0) return pathErrno("close", tmp, errno);
  if (BD_ATOMIC_FAULT(5) || ::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    return Error("rename " + tmp + " " + path + ": " + errnoError(e).message(), errnoError(e));
  }
  cleanup.dismiss();
  return {};
}

Result<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return pathErrno("open", path, errno);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      // Saved first, since close may change errno.
      int e = errno;
      ::close(fd);
      return pathErrno("read", path, e);
    }
    if (r == 0) break;
    out.append(buf, size_t(r));
  }
  ::close(fd);
  return out;
}

Status makeDirs(const std::string& path, unsigned mode) {
  if (path.empty()) return pathErrno("mkdir", path, ENOENT);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return pathErrno("mkdir", path, ENOTDIR);
  }
  // For "a/b/" the parent is "a/b"; it is made first, and mkdir of "a/b/" then meets EEXIST, which
  // passes below.
  std::string parent = dirName(path);
  if (parent != path && parent != "." && parent != "/") {
    if (auto s = makeDirs(parent, mode); !s) return s;
  }
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return pathErrno("mkdir", path, errno);
  return {};
}

bool pathExists(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

std::string cleanPath(std::string_view p) {
  if (p.empty()) return ".";
  bool rooted = p[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    auto part = p.substr(i, j - i);
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      // "a//b/./c/.." collects a, b and c, then pops c and gives "a/b". A ".." already kept is not
      // popped, so "../../a" stays whole.
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!rooted) parts.push_back(part);
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); k++) {
    if (k) out += '/';
    out.append(parts[k]);
  }
  if (out.empty()) return ".";
  return out;
}

std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return b.empty() ? "" : cleanPath(b);
  if (b.empty()) return cleanPath(a);
  // An absolute b does not replace a: "a" and "/b" give "a/b".
  std::string s(a);
  s += '/';
  s.append(b);
  return cleanPath(s);
}
std::string joinPath(std::string_view a, std::string_view b, std::string_view c) { return joinPath(joinPath(a, b), c); }

std::string baseName(std::string_view p) {
  if (p.empty()) return ".";
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p == "/") return "/";
  auto i = p.rfind('/');
  return std::string(i == std::string_view::npos ? p : p.substr(i + 1));
}

std::string dirName(std::string_view p) {
  auto i = p.rfind('/');
  if (i == std::string_view::npos) return ".";
  // The slash is kept so that "/a" gives "/" and not ".". Unlike in baseName, a trailing slash
  // counts: "/a/b/" gives "/a/b".
  return cleanPath(p.substr(0, i + 1));
}

}  // namespace brindlex
