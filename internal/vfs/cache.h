// The local cache folder: complete local copies of backend files (reused
// while the file's size and time match, trimmed to 2 GiB by least recent
// use), copies being downloaded ("c-") and staged writes ("w-").
//
// The folder is the user's cache folder ($XDG_CACHE_HOME when absolute, else
// ~/.cache) joined with "brindlex-vfs-cache", mode 0700; a link or a folder
// owned by someone else is refused. Several copies of the program may share
// it: each holds a lock on its own "c-" and "w-" files, and only files no
// live process holds are swept as leftovers of a crash.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace brindlex::vfs {

inline constexpr int64_t kCacheLimit = int64_t(2) << 30;

// The cache folder, made and checked; the first success in a process also
// sweeps stale "c-" and "w-" files.
Result<std::string> cacheDir();
// Makes dir (mode 0700) and checks that it is a folder of this user and not
// a link, setting its mode to 0700.
Status prepareCacheDir(const std::string& dir);
// Deletes the "c-" and "w-" files in dir that no process holds.
void sweepStale(const std::string& dir);

// The cache name of a backend file's copy, without its extension: 24
// hexadecimal characters of a hash of the path, size and time.
std::string hashKey(std::string_view path, int64_t size, int64_t modTimeNs);
// The last element's extension from its last "." on, lower-cased.
std::string lowerExt(std::string_view path);

// Trims the cache folder to its limit, oldest copies first; returns at once
// when another pass is running.
void trimCache();
void trimCacheIn(const std::string& dir, int64_t limit);

namespace detail {
// A new "c-" or "w-" file in the cache folder, locked against the sweep.
// fd is for the content; lockFd (the same open file) keeps the lock until it
// is closed, so fd can be closed first to see its errors.
struct CacheFile {
  int fd = -1;
  int lockFd = -1;
  std::string path;
};
Result<CacheFile> newCacheFile(std::string_view prefix);
}  // namespace detail

}  // namespace brindlex::vfs
