/*
 * Walks a relative path one folder at a time and refuses it at the first symbolic link. Lstat is
 * what makes this work, since it reports the link itself and not its target.
 */
#include "core/library/no_links.h"

#include <sys/stat.h>

#include "internal/vfs/vfs.h"

namespace brindlex {

bool isLink(const vfs::FileInfo& fi) { return S_ISLNK(fi.mode); }

Error linkRefused(const std::string& path, const std::string& what) {
  return Error(path + " is a link, not " + what + ": Brindlex doesn't write through links", ErrKind::Invalid);
}

// "a/b.jpg" gives "a"; a bare name gives "", for which walkBelow has no parts to look at.
std::string relFolder(const std::string& rel) {
  size_t slash = rel.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

Status walkBelow(const std::string& base, const std::string& rel, bool make) {
  // With base in place, each later MkdirAll adds a single level, below folders already checked.
  if (make) BD_TRY(vfs::MkdirAll(base, 0755));
  std::string at = base;
  for (size_t from = 0; from < rel.size();) {
    size_t end = rel.find_first_of("/\\", from);
    if (end == std::string::npos) end = rel.size();
    std::string part = rel.substr(from, end - from);
    from = end + 1;
    // Doubled slashes and "." add no level.
    if (part.empty() || part == ".") continue;
    at += "/" + part;
    auto fi = vfs::Lstat(at);
    if (!fi.ok() && fi.error().is(ErrKind::NotExist) && make) {
      // A folder that appears meanwhile is looked at again below, link or not.
      if (Status s = vfs::MkdirAll(at, 0755); !s.ok()) return s;
      fi = vfs::Lstat(at);
    }
    // Nothing there: no link on the way, and nothing below it either.
    if (!fi.ok() && fi.error().is(ErrKind::NotExist) && !make) return {};
    if (!fi.ok()) return fi.error();
    if (isLink(*fi)) return linkRefused(at, "a folder");
    if (!fi->isDir()) return Error(at + " is a file, not a folder");
  }
  return {};
}

}  // namespace brindlex
