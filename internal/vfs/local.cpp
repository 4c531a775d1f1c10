// Handles over local files: the platform's own file, with the layer's error
// texts and the test build's fault points.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "internal/base/files.h"
#include "internal/vfs/detail.h"
#include "internal/vfs/errors.h"
#include "internal/vfs/testhooks.h"

namespace brindlex::vfs::detail {

namespace {

// A negative off means "at the descriptor's own position"; otherwise pwrite leaves that position
// alone. The loop is needed because the system may take fewer bytes than asked: if 4 of 10 bytes
// at offset 100 go out, the next round writes 6 at 104.
Status writeAll(int fd, const void* p, size_t n, int64_t off, const std::string& path) {
  const char* c = static_cast<const char*>(p);
  while (n > 0) {
    ssize_t w = off < 0 ? ::write(fd, c, n) : ::pwrite(fd, c, n, off);
    if (w < 0) {
      // Interrupted before any byte was written, so the same call can be repeated.
      if (errno == EINTR) continue;
      return pathErrno("write", path, errno);
    }
    c += w;
    n -= size_t(w);
    if (off >= 0) off += w;
  }
  return {};
}

// Reads until n bytes are there or the file ends, so a short count can only mean the end. With a
// 10-byte file, n = 8 and off = 6, the first pread gives 4, the next gives 0, and the result is 4.
// The position that Read and Seek use does not move.
Result<size_t> preadAll(int fd, void* buf, size_t n, int64_t off, const std::string& path) {
  if (off < 0) return pathError("read", path, Error("negative offset"));
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(fd, static_cast<char*>(buf) + done, n - done, off + int64_t(done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return pathErrno("read", path, errno);
    }
    if (r == 0) break;
    done += size_t(r);
  }
  return done;
}

// Owns the descriptor; fd_ is -1 once closed, which each operation checks first. size() repeats
// the figure given at construction, while Stat() asks the system again.
class LocalFile final : public File {
 public:
  LocalFile(int fd, std::string path, int64_t size) : fd_(fd), path_(std::move(path)), size_(size) {}
  ~LocalFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  Result<size_t> Read(void* buf, size_t n) override {
    if (fd_ < 0) return pathError("read", path_, errClosed());
    for (;;) {
      // A single successful read is enough here: callers must accept a short count and take only 0
      // as the end. Unlike ReadAt, this does not go through countRead.
      ssize_t r = ::read(fd_, buf, n);
      if (r >= 0) return size_t(r);
      if (errno != EINTR) return pathErrno("read", path_, errno);
    }
  }
  Result<size_t> ReadAt(void* buf, size_t n, int64_t off) override {
    if (fd_ < 0) return pathError("read", path_, errClosed());
    auto got = preadAll(fd_, buf, n, off, path_);
    if (got) countRead(int64_t(*got));
    return got;
  }
  Result<int64_t> Seek(int64_t off, int whence) override {
    if (fd_ < 0) return pathError("seek", path_, errClosed());
    off_t r = ::lseek(fd_, off, whence);
    if (r < 0) return pathErrno("seek", path_, errno);
    return int64_t(r);
  }
  Result<FileInfo> Stat() override {
    if (fd_ < 0) return pathError("stat", path_, errClosed());
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return pathErrno("stat", path_, errno);
    return infoOf(st, baseName(path_));
  }
  Status Close() override {
    if (fd_ < 0) return pathError("close", path_, errClosed());
    int fd = fd_;
    // Given up before the close, so neither a second Close nor the destructor can close a number
    // that another thread has since been given.
    fd_ = -1;
    if (::close(fd) != 0) return pathErrno("close", path_, errno);
    return {};
  }
  int64_t size() const override { return size_; }
  int fd() const { return fd_; }

 private:
  int fd_;
  std::string path_;
  int64_t size_;
};

// What the local write handles share: flushing to disk, and closing once
// (the descriptor is given up even when the close reports a failure).
Status syncFd(int fd, const std::string& path) {
  if (fd < 0) return pathError("sync", path, errClosed());
  // Comes before the fsync, so an injected failure means nothing was flushed by this call.
  BD_TRY(faultPoint("sync", path));
  if (::fsync(fd) != 0) return pathErrno("sync", path, errno);
  return {};
}

// Takes the handle's field by reference so that it becomes -1 on every path past the first check.
Status closeFd(int& fdRef, const std::string& path) {
  if (fdRef < 0) return pathError("close", path, errClosed());
  int fd = fdRef;
  fdRef = -1;
  Status injected = faultPoint("close", path);
  int rc = ::close(fd);
  // The injected error is reported only after the real close, so a simulated failure leaks no
  // descriptor. It takes precedence over the close's own error.
  if (!injected) return injected;
  if (rc != 0) return pathErrno("close", path, errno);
  return {};
}

class LocalWFile final : public WFile {
 public:
  LocalWFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~LocalWFile() override { Discard(); }
  Status Write(const void* p, size_t n) override {
    if (fd_ < 0) return pathError("write", path_, errClosed());
    // One fault point for each Write call, however many system calls writeAll needs, and before
    // any byte goes out. A failure at the third Write therefore leaves exactly the bytes of the
    // first two.
    BD_TRY(faultPoint("write", path_));
    return writeAll(fd_, p, n, -1, path_);
  }
  Status Sync() override { return syncFd(fd_, path_); }
  Status Close() override { return closeFd(fd_, path_); }
  std::string Name() const override { return path_; }
  void Discard() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }

 private:
  int fd_;
  std::string path_;
};

// Works by explicit offsets alone, so no call depends on where an earlier one stopped.
class LocalRWFile final : public RWFile {
 public:
  LocalRWFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~LocalRWFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  Result<size_t> ReadAt(void* buf, size_t n, int64_t off) override {
    if (fd_ < 0) return pathError("read", path_, errClosed());
    auto got = preadAll(fd_, buf, n, off, path_);
    if (got) countRead(int64_t(*got));
    return got;
  }
  Status WriteAt(const void* p, size_t n, int64_t off) override {
    if (fd_ < 0) return pathError("write", path_, errClosed());
    // Must be refused here: writeAll would take a negative offset as "write at the current
    // position" and put the bytes there without an error.
    if (off < 0) return pathError("write", path_, Error("negative offset"));
    BD_TRY(faultPoint("write", path_));
    return writeAll(fd_, p, n, off, path_);
  }
  Status Truncate(int64_t size) override {
    if (fd_ < 0) return pathError("truncate", path_, errClosed());
    BD_TRY(faultPoint("truncate", path_));
    if (::ftruncate(fd_, size) != 0) return pathErrno("truncate", path_, errno);
    return {};
  }
  Status Sync() override { return syncFd(fd_, path_); }
  Status Close() override { return closeFd(fd_, path_); }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

// Whole seconds are scaled to nanoseconds before the rest is added: 3 s and 5 ns become
// 3000000005.
FileInfo infoOf(const struct stat& st, std::string name) {
  return FileInfo{std::move(name), int64_t(st.st_size), uint32_t(st.st_mode),
                  int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// The cast tells local handles from others by their concrete type. A local handle already closed
// also gives -1.
int localFd(const File& f) {
  auto* l = dynamic_cast<const LocalFile*>(&f);
  return l ? l->fd() : -1;
}
int localFd(const WFile& f) {
  auto* l = dynamic_cast<const LocalWFile*>(&f);
  return l ? l->fd() : -1;
}

std::unique_ptr<File> localFile(int fd, std::string path, int64_t size) {
  return std::make_unique<LocalFile>(fd, std::move(path), size);
}
std::unique_ptr<WFile> localWFile(int fd, std::string path) {
  return std::make_unique<LocalWFile>(fd, std::move(path));
}
std::unique_ptr<RWFile> localRWFile(int fd, std::string path) {
  return std::make_unique<LocalRWFile>(fd, std::move(path));
}

// The fault point is passed only when flags ask for a change, so plain read opens do not shift the
// numbering of counted operations.
Result<std::unique_ptr<WFile>> openLocalW(const std::string& path, int flags, unsigned mode) {
  if (writesWith(flags)) BD_TRY(faultPoint("open", path));
  int fd;
  do {
    // O_CLOEXEC is added whatever the caller passed, so a program started later does not inherit
    // the descriptor.
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return pathErrno("open", path, errno);
  return localWFile(fd, path);
}

}  // namespace brindlex::vfs::detail
