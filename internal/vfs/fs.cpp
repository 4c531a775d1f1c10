/*
 * Fills file records from two sources. A backend supplies name, size and time, and gets a fixed
 * mode of 0644 or 0755 with the type bit. A local entry holds only its path until info() runs an
 * lstat; one made by fromInfo() carries its facts and needs no disk access.
 */
#include "internal/vfs/fs.h"

#include <sys/stat.h>

#include <cerrno>

#include "internal/vfs/errors.h"

namespace brindlex::vfs {

bool FileInfo::isDir() const { return S_ISDIR(mode); }
bool FileInfo::isRegular() const { return S_ISREG(mode); }

std::chrono::system_clock::time_point FileInfo::modTime() const {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(modTimeNs)));
}

FileInfo FileInfo::file(std::string name, int64_t size, int64_t modTimeNs) {
  return FileInfo{std::move(name), size, S_IFREG | 0644, modTimeNs};
}

FileInfo FileInfo::dir(std::string name, int64_t modTimeNs) {
  return FileInfo{std::move(name), 0, S_IFDIR | 0755, modTimeNs};
}

bool DirEntry::isDir() const { return S_ISDIR(type); }

Result<FileInfo> DirEntry::info() const {
  if (facts) return *facts;
  struct stat st {};
  if (::lstat(localPath.c_str(), &st) != 0) return pathErrno("lstat", localPath, errno);
  return FileInfo{name, int64_t(st.st_size), uint32_t(st.st_mode),
                  int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

DirEntry DirEntry::fromInfo(FileInfo fi) {
  DirEntry e;
  // Copied, not moved: fi must still be whole when it moves into facts below.
  e.name = fi.name;
  e.type = fi.mode & S_IFMT;
  e.facts = std::move(fi);
  return e;
}

// The default for handles without stable storage; LocalRWFile overrides it.
Status RWFile::Sync() { return wrapf(errUnsupported(), "sync: {}", errUnsupported().message()); }

}  // namespace brindlex::vfs
