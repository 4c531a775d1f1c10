/*
 * Works out where a folder's metadata files lie, moving an older dot-file there on the way, and
 * compares paths as text. openMetaAppend makes the hidden folder first and then asks metaPath for
 * the path, so the rename comes before the open. relName and isWithin both rest on relPath, which
 * matches cleaned paths element by element.
 */
#include "core/library/metadata_dir.h"

#include "core/platform/platform.h"
#include "internal/base/files.h"

namespace brindlex {

std::string metaPath(const std::string& folder, const std::string& name, const std::string& olderName) {
  std::string path = joinPath(joinPath(folder, kMetaDirName), name);
  if (olderName.empty()) return path;
  // Looked for before anything is made, so a mere lookup with no older file leaves no folder
  // behind.
  std::string older = joinPath(folder, olderName);
  if (!vfs::Stat(older).ok()) return path;
  auto cur = vfs::Stat(path);
  // Anything but a clear "not there" counts as existing.
  if (cur.ok() || !cur.error().is(ErrKind::NotExist)) return path;
  if (!ensureMetaDir(folder).ok()) return path;
  // name may hold a sub-folder, as in "legacy/actions.jsonl", and the rename needs that parent to
  // exist.
  if (!vfs::MkdirAll(dirName(path), 0755).ok()) return path;
  (void)vfs::Rename(older, path);
  return path;
}

Status ensureMetaDir(const std::string& folder) {
  std::string dir = joinPath(folder, kMetaDirName);
  if (vfs::Stat(dir).ok()) return {};
  BD_TRY(vfs::MkdirAll(dir, 0755));
  hideFile(dir);
  return {};
}

Result<std::unique_ptr<vfs::WFile>> openMetaAppend(const std::string& folder, const std::string& name,
                                                     const std::string& olderName, int flags, unsigned mode) {
  BD_TRY(ensureMetaDir(folder));
  return vfs::OpenFile(metaPath(folder, name, olderName), flags, mode);
}

bool relPath(const std::string& basePath, const std::string& targPath, std::string* out) {
  std::string base = cleanPath(basePath), targ = cleanPath(targPath);
  if (targ == base) {
    *out = ".";
    return true;
  }
  // Without this, "." to "a/b" would count "." as a level to climb and give "../a/b".
  if (base == ".") base.clear();
  if (isAbs(base) != isAbs(targ)) return false;
  // Walk the common leading elements.
  size_t bl = base.size(), tl = targ.size();
  size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  for (;;) {
    while (bi < bl && base[bi] != '/') ++bi;
    while (ti < tl && targ[ti] != '/') ++ti;
    if (targ.compare(t0, ti - t0, base, b0, bi - b0) != 0) break;
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
  }
  // A ".." left over in base stands for a folder of unknown name, so no way back down can be
  // written.
  if (base.compare(b0, bi - b0, "..") == 0) return false;
  // One ".." for each element left of base: from "/in/a/b" to "/in" the rest is "a/b", whose one
  // slash gives "../..".
  if (b0 != bl) {
    size_t seps = 0;
    for (size_t i = b0; i < bl; ++i)
      if (base[i] == '/') ++seps;
    std::string r = "..";
    for (size_t i = 0; i < seps; ++i) r += "/..";
    if (t0 != tl) r += "/" + targ.substr(t0);
    *out = r;
    return true;
  }
  *out = targ.substr(t0);
  return true;
}

std::string relName(const std::string& base, const std::string& path) {
  if (path.empty()) return "";
  std::string r;
  if (!relPath(base, path, &r)) return path;
  return slashPath(std::move(r));
}

bool isWithin(const std::string& path, const std::string& base) {
  std::string r;
  if (!relPath(base, path, &r)) return false;
  if (r == "..") return false;
  // The slash matters: "..foo" is an ordinary name inside base.
  if (r.size() >= 3 && r.compare(0, 3, "../") == 0) return false;
  return true;
}

}  // namespace brindlex
