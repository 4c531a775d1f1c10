// The file layer's records and handles, and the interface a storage backend
// implements. Every handle and backend is safe to hand between threads; a
// backend is called from many threads at once.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/reader.h"

namespace brindlex::vfs {

// Facts about one file: the platform's usual record.
struct FileInfo {
  std::string name;        // last element of the path
  int64_t size = 0;
  uint32_t mode = 0;       // type bits (S_IFDIR, S_IFREG, ...) and permission bits
  int64_t modTimeNs = 0;   // modification time, Unix nanoseconds

  bool isDir() const;
  bool isRegular() const;
  std::chrono::system_clock::time_point modTime() const;

  // Records for backends, which have no modes of their own.
  static FileInfo file(std::string name, int64_t size, int64_t modTimeNs);
  static FileInfo dir(std::string name, int64_t modTimeNs = 0);
};

// One entry of a folder listing.
struct DirEntry {
  std::string name;
  uint32_t type = 0;                // type bits only (S_IFDIR, S_IFREG, S_IFLNK, ...)
  std::optional<FileInfo> facts;    // backends fill it; local entries read it on demand
  std::string localPath;            // for local entries: where info() looks

  bool isDir() const;
  // The entry's facts; for a local entry an lstat of the entry itself.
  Result<FileInfo> info() const;

  static DirEntry fromInfo(FileInfo fi);
};

// A file open for reading. It is a ReaderAt, so format readers and the HTTP
// layer read it at offsets without knowing where the bytes live.
class File : public ReaderAt {
 public:
  // Reads up to n bytes at the current position; 0 at the end.
  virtual Result<size_t> Read(void* buf, size_t n) = 0;
  // Reads up to n bytes at off; a short count means the end was reached.
  virtual Result<size_t> ReadAt(void* buf, size_t n, int64_t off) = 0;
  // whence is SEEK_SET, SEEK_CUR or SEEK_END; returns the new position.
  virtual Result<int64_t> Seek(int64_t off, int whence) = 0;
  virtual Result<FileInfo> Stat() = 0;
  // A second close fails with "file already closed".
  virtual Status Close() = 0;

  Result<size_t> readAt(void* buf, size_t n, int64_t off) final { return ReadAt(buf, n, off); }
};

// A file open for writing.
class WFile {
 public:
  virtual ~WFile() = default;
  // Writes all n bytes or fails.
  virtual Status Write(const void* p, size_t n) = 0;
  Status WriteString(std::string_view s) { return Write(s.data(), s.size()); }
  // Flushes what was written to the storage device.
  virtual Status Sync() = 0;
  // Ends the write; for a mounted path this is when the file is stored.
  virtual Status Close() = 0;
  // The path as the caller gave it.
  virtual std::string Name() const = 0;
  // Closes without committing: a staged write is dropped, nothing is stored.
  // A local file keeps what was written (remove it if it must go).
  virtual void Discard() = 0;
};

// A file open for reading and writing at offsets.
class RWFile {
 public:
  virtual ~RWFile() = default;
  virtual Result<size_t> ReadAt(void* buf, size_t n, int64_t off) = 0;
  virtual Status WriteAt(const void* p, size_t n, int64_t off) = 0;
  virtual Status Truncate(int64_t size) = 0;
  // Flushes to stable storage where the file has one (local files do);
  // elsewhere an error of kind Unsupported.
  virtual Status Sync();
  virtual Status Close() = 0;
};

// A storage backend. Paths are "/"-separated and absolute: "/" is the mount's
// root. Failures should be path errors made with pathError and an operation
// word ("stat", "open", "read", "write", "remove", ...) naming the backend
// path: the layer keeps their inner error and names the caller's path.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual Status Chtimes(const std::string& p, int64_t modTimeNs) = 0;
  virtual Status MkdirAll(const std::string& p) = 0;
  virtual Result<std::unique_ptr<File>> Open(const std::string& p) = 0;
  virtual Result<std::vector<DirEntry>> ReadDir(const std::string& p) = 0;
  virtual Status Remove(const std::string& p) = 0;
  virtual Status Rename(const std::string& oldPath, const std::string& newPath) = 0;
  // A missing file must fail with an error of kind NotExist.
  virtual Result<FileInfo> Stat(const std::string& p) = 0;
  // Makes the object at p from the whole local file.
  virtual Status Store(const std::string& localFile, const std::string& p) = 0;
};

// Optional: a backend whose files also lie at real local paths.
class Pather {
 public:
  virtual ~Pather() = default;
  virtual Result<std::string> OSPath(const std::string& p) = 0;
};

// Optional: a backend that can open a file for reading and writing at offsets.
class RWOpener {
 public:
  virtual ~RWOpener() = default;
  virtual Result<std::unique_ptr<RWFile>> OpenRW(const std::string& p) = 0;
};

}  // namespace brindlex::vfs
