// The library's file access, in one place. Stand-in for the file layer
// (internal/vfs), which is not in the build yet: these wrap the local disk
// with the layer's names and error texts, and switch over to it here alone.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace brindlex::libfs {

struct FileInfo {
  std::string name;
  int64_t size = 0;
  uint32_t mode = 0;  // type and permission bits
  int64_t modTimeNs = 0;
  bool isDir() const { return (mode & S_IFMT) == S_IFDIR; }
  bool isRegular() const { return (mode & S_IFMT) == S_IFREG; }
};

struct DirEntry {
  std::string name;
  uint32_t type = 0;  // type bits only; a link is a link, not what it points to
  bool isDir() const { return (type & S_IFMT) == S_IFDIR; }
  bool isRegular() const { return (type & S_IFMT) == S_IFREG; }
};

// A file open for writing.
class WFile {
 public:
  virtual ~WFile() = default;
  virtual Status Write(const void* p, size_t n) = 0;
  Status WriteString(std::string_view s) { return Write(s.data(), s.size()); }
  virtual Status Sync() = 0;
  virtual Status Close() = 0;
  virtual std::string Name() const = 0;
};

Result<FileInfo> Stat(const std::string& path);
// Sorted by name.
Result<std::vector<DirEntry>> ReadDir(const std::string& path);
Result<std::string> ReadFile(const std::string& path);
Status WriteFile(const std::string& path, std::string_view data, unsigned mode);
Result<std::unique_ptr<WFile>> OpenFile(const std::string& path, int flags, unsigned mode);
Status MkdirAll(const std::string& path, unsigned mode);
Status Rename(const std::string& oldPath, const std::string& newPath);
Status Remove(const std::string& path);

// Writes a whole file through a fresh temporary name beside it (created with
// mode, flushed) and a rename over path, so a reader or a crash sees either
// the old content or the new one, never a torn file.
Status WriteReplace(const std::string& path, std::string_view data, unsigned mode);

}  // namespace brindlex::libfs
