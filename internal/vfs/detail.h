// Pieces shared by the layer's source files; not for callers.
#pragma once
#include <sys/stat.h>

#include <memory>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/vfs/fs.h"
#include "internal/vfs/mount.h"

namespace brindlex::vfs::detail {

// The write guard's answer for (op, path).
Status guardCheck(std::string_view op, const std::string& path);

// Drop the mark of a path (CreateMarked) once it no longer names that file;
// unmarkTree also drops those of everything below it.
void unmark(const std::string& path);
void unmarkTree(const std::string& path);

inline bool isCloudPath(std::string_view path) { return path.substr(0, 4) == "jfs:"; }
Error cloudErr(std::string_view op, std::string_view path);

// Paths every operation refuses before anything else: one holding a NUL byte
// (the system would stop reading the name there, so the caller would reach
// another file than it named) and cloud volumes of another build.
inline bool refused(std::string_view path) {
  return isCloudPath(path) || path.find('\0') != std::string_view::npos;
}
Error refusal(std::string_view op, std::string_view path);

FileInfo infoOf(const struct stat& st, std::string name);

// Local handles over an open descriptor (owned from then on).
std::unique_ptr<File> localFile(int fd, std::string path, int64_t size);
std::unique_ptr<WFile> localWFile(int fd, std::string path);
std::unique_ptr<RWFile> localRWFile(int fd, std::string path);
// The descriptor of a local handle; -1 for any other (staged, a backend's).
int localFd(const File& f);
int localFd(const WFile& f);

// Opens a local file for writing without asking the guard.
Result<std::unique_ptr<WFile>> openLocalW(const std::string& path, int flags, unsigned mode);
// Opens a mounted file for writing (staged), without asking the guard.
Result<std::unique_ptr<WFile>> openMountedW(const Resolved& r, const std::string& path, int flags);

// Whether flags ask for any change: writing, read-write, appending,
// truncating or creating.
bool writesWith(int flags);

// Copies src to dst; with exclusive the destination must not exist.
Status copyFileImpl(const std::string& src, const std::string& dst, bool exclusive);

}  // namespace brindlex::vfs::detail
