/*
 * Resolves a typed destination through a fixed chain: trim, expand the home folder, map a volume
 * path, anchor a relative path, add the zip extension, clean. Each step works on the result of the
 * one before, so the order matters. The lookups of roots, home and settings folder stay in a thin
 * wrapper, and the chain itself takes them as arguments.
 */
#include "core/export/export_dest.h"

#include <cctype>

#include "core/library/library.h"
#include "core/platform/settings_dir.h"
#include "internal/base/files.h"
#include "internal/base/gofmt.h"
#include "internal/base/paths.h"
#include "internal/vfs/volume.h"

namespace brindlex {

namespace {

// The text from the last "." after the last "/" or "\".
std::string_view extOf(std::string_view p) {
  size_t slash = p.find_last_of("/\\");
  size_t dot = p.rfind('.');
  // A dot before the last separator belongs to a folder name: "x.zip/y" has no extension and
  // becomes "x.zip/y.zip".
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return p.substr(dot);
}

bool isZipExt(std::string_view ext) {
  if (ext.size() != 4) return false;
  const char* want = ".zip";
  for (size_t i = 0; i < 4; ++i)
    if (char(std::tolower(static_cast<unsigned char>(ext[i]))) != want[i]) return false;
  return true;
}

}  // namespace

Result<std::string> exportDestIn(std::string_view destArg, std::string_view op, const std::vector<std::string>& roots,
                                 std::string_view home, std::string_view dataDir) {
  std::string dest(trimSpace(destArg));
  if (dest.empty()) return Error("no destination given");
  expandedHome ex = expandHomeIn(dest, home);
  if (!ex.homeKnown) return Error("the home folder is not known ($HOME is not set)");
  dest = ex.path;
  vfs::VolumePath vol = vfs::volumePath(dest, dataDir);
  if (vol.isVolume) {
    if (!vol.err.ok()) return vol.err.error();
    dest = vol.path;
  }
  if (!isAbs(dest)) {
    if (roots.empty()) return Error("no import folder open");
    // With the first root "/photos/in", "x" becomes "/photos/x", beside the root and not inside
    // it.
    dest = joinPath(dirName(roots.front()), dest);
  }
  if (op == "zip" && !isZipExt(extOf(dest))) dest += ".zip";
  return cleanPath(dest);
}

Result<std::string> exportDest(Library& lib, std::string_view dest, std::string_view op) {
  return exportDestIn(dest, op, lib.Roots(), userHome(), dataDir());
}

}  // namespace brindlex
