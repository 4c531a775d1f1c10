/*
 * Judges paths read back from a record before files are moved: whether a path may be touched,
 * whether something stands there, and whether two files are equal. These checks only read and
 * leave the file system as it was.
 */
#include "core/library/step_files.h"

#include <algorithm>
#include <vector>

#include "core/library/metadata_dir.h"
#include "internal/base/files.h"
#include "internal/base/scope.h"
#include "internal/vfs/vfs.h"

namespace brindlex {

bool insideLibrary(const Library& lib, const std::string& path) {
  // The path must already be in clean form, so /lib/A/../x is turned down here instead of being
  // resolved.
  if (!isAbs(path) || cleanPath(path) != path) return false;
  std::vector<std::string> bases = lib.roots;
  if (!lib.output.empty()) bases.push_back(lib.output);
  for (const std::string& b : bases)
    if (path != b && isWithin(path, b)) return true;
  return false;
}

Result<bool> present(const std::string& path) {
  auto st = vfs::Lstat(path);
  if (st.ok()) return true;
  if (st.error().is(ErrKind::NotExist)) return false;
  return st.error();
}

bool sameContent(const std::string& a, const std::string& b) {
  auto sa = vfs::Lstat(a), sb = vfs::Lstat(b);
  if (!sa.ok() || !sb.ok() || !sa->isRegular() || !sb->isRegular() || sa->size != sb->size) return false;
  auto fa = vfs::Open(a);
  if (!fa.ok()) return false;
  ScopeExit closeA([&] { (void)(*fa)->Close(); });
  auto fb = vfs::Open(b);
  if (!fb.ok()) return false;
  ScopeExit closeB([&] { (void)(*fb)->Close(); });
  std::vector<char> x(1 << 20), y(1 << 20);
  for (int64_t off = 0;;) {
    auto n = (*fa)->ReadAt(x.data(), x.size(), off);
    auto m = (*fb)->ReadAt(y.data(), y.size(), off);
    if (!n.ok() || !m.ok() || *n != *m) return false;
    // Both files ended together; if they grew or shrank since Lstat, the offset differs from the
    // size and they count as different.
    if (*n == 0) return off == sa->size;
    if (!std::equal(x.begin(), x.begin() + std::ptrdiff_t(*n), y.begin())) return false;
    off += int64_t(*n);
  }
}

}  // namespace brindlex
