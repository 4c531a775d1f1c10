/*
 * Turns POSIX file calls into Status and Result values whose errors name the operation and the
 * path. Writing goes through a handle that OpenFile creates and the caller owns; WriteFile and
 * WriteReplace are built on that handle. WriteFile truncates the target in place, while
 * WriteReplace fills a separate file first and renames it over the target only when every earlier
 * step has succeeded.
 */
#include "core/library/fileops.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "internal/base/crypto.h"
#include "internal/base/files.h"

namespace brindlex::libfs {

namespace {

// Owns the descriptor. A negative fd_ means closed, and from then on each operation answers with a
// Closed error.
class LocalWFile final : public WFile {
 public:
  LocalWFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  // Closes a handle left open but drops the error; callers who need to know call Close.
  ~LocalWFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  Status Write(const void* p, size_t n) override {
    if (fd_ < 0) return pathError("write", path_, Error("file already closed", ErrKind::Closed));
    const char* c = static_cast<const char*>(p);
    // write may take only part of the data or be interrupted by a signal, so it is repeated until
    // n reaches 0.
    while (n > 0) {
      ssize_t w = ::write(fd_, c, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        return pathErrno("write", path_, errno);
      }
      c += w;
      n -= size_t(w);
    }
    return {};
  }
  Status Sync() override {
    if (fd_ < 0) return pathError("sync", path_, Error("file already closed", ErrKind::Closed));
    if (::fsync(fd_) != 0) return pathErrno("sync", path_, errno);
    return {};
  }
  Status Close() override {
    if (fd_ < 0) return pathError("close", path_, Error("file already closed", ErrKind::Closed));
    // fd_ is cleared before the call, so even a failed close is not repeated on a number that
    // another file may have been given since.
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return pathErrno("close", path_, errno);
    return {};
  }
  std::string Name() const override { return path_; }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

// Follows links. The time is in nanoseconds: 1.5 s becomes 1500000000.
Result<FileInfo> Stat(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return pathErrno("stat", path, errno);
  return FileInfo{baseName(path), int64_t(st.st_size), uint32_t(st.st_mode),
                  int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

Result<std::vector<DirEntry>> ReadDir(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (!d) return pathErrno("open", path, errno);
  std::vector<DirEntry> out;
  int dfd = ::dirfd(d);
  // readdir returns null both at the end and on failure; only errno tells them apart, so it is
  // cleared before each call.
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    uint32_t type = 0;
    switch (e->d_type) {
      case DT_REG: type = S_IFREG; break;
      case DT_DIR: type = S_IFDIR; break;
      case DT_LNK: type = S_IFLNK; break;
      case DT_FIFO: type = S_IFIFO; break;
      case DT_SOCK: type = S_IFSOCK; break;
      case DT_CHR: type = S_IFCHR; break;
      case DT_BLK: type = S_IFBLK; break;
      // Some file systems don't report a type. If the lookup fails too, type stays 0 and the entry
      // is neither folder nor regular file.
      default: {
        struct stat st {};
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) type = st.st_mode & S_IFMT;
      }
    }
    out.push_back(DirEntry{std::string(n), type});
    errno = 0;
  }
  // Saved first, because closedir may change errno.
  int err = errno;
  ::closedir(d);
  if (err != 0) return pathErrno("readdirent", path, err);
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

Result<std::string> ReadFile(const std::string& path) { return readFile(path); }

Result<std::unique_ptr<WFile>> OpenFile(const std::string& path, int flags, unsigned mode) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return pathErrno("open", path, errno);
  return std::unique_ptr<WFile>(new LocalWFile(fd, path));
}

Status WriteFile(const std::string& path, std::string_view data, unsigned mode) {
  auto f = OpenFile(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (!f.ok()) return f.error();
  Status s = (*f)->WriteString(data);
  // Closed even after a failed write, whose error then takes precedence.
  Status c = (*f)->Close();
  return s.ok() ? c : s;
}

Status MkdirAll(const std::string& path, unsigned mode) { return makeDirs(path, mode); }

Status Rename(const std::string& oldPath, const std::string& newPath) {
  if (::rename(oldPath.c_str(), newPath.c_str()) != 0) {
    Error e = errnoError(errno);
    return Error("rename " + oldPath + " " + newPath + ": " + e.message(), e);
  }
  return {};
}

Status Remove(const std::string& path) {
  if (::remove(path.c_str()) != 0) return pathErrno("remove", path, errno);
  return {};
}

Status WriteReplace(const std::string& path, std::string_view data, unsigned mode) {
  // A name of its own per write, so two writers never share a half-written file.
  std::string tmp = path + ".tmp-" + hexEncode(randomBytes(4));
  auto f = OpenFile(tmp, O_WRONLY | O_CREAT | O_EXCL, mode);
  if (!f.ok()) return f.error();
  Status s = (*f)->WriteString(data);
  // Synced before the rename, so that path never names data that has not reached the disk.
  if (s.ok()) s = (*f)->Sync();
  Status c = (*f)->Close();
  if (s.ok()) s = c;
  if (s.ok()) s = Rename(tmp, path);
  // A failure at any step removes the temporary file and leaves path as it was.
  if (!s.ok()) (void)Remove(tmp);
  return s;
}

}  // namespace brindlex::libfs
