/*
 * Sorts volume paths from plain ones: a "jfs:" or "vol:" prefix, or a cleaned path below
 * volumesRoot(), gives an error, and other paths come back as given.
 */
#include "core/library/volume_path.h"

#include "core/platform/settings_dir.h"
#include "internal/base/files.h"

namespace brindlex {

std::string volumesRoot() { return joinPath(dataDir(), "volumes"); }

Result<VolumeAnswer> volumePath(const std::string& path) {
  std::string name;
  bool volume = false;
  if (path.compare(0, 4, "jfs:") == 0 || path.compare(0, 4, "vol:") == 0) {
    std::string rest = path.substr(4);
    name = rest.substr(0, rest.find('/'));
    volume = true;
  } else if (std::string root = volumesRoot(); !dataDir().empty()) {
    std::string clean = cleanPath(path);
    // The slash test keeps a sibling such as "volumes2" out; the size test lets the volumes folder
    // itself pass as plain.
    if (clean.size() > root.size() + 1 && clean.compare(0, root.size(), root) == 0 && clean[root.size()] == '/') {
      std::string rest = clean.substr(root.size() + 1);
      name = rest.substr(0, rest.find('/'));
      volume = true;
    }
  }
  if (!volume) return VolumeAnswer{path, false};
  if (name.empty()) return Error("jfs:NAME/folder: which volume?");
  return Error("opening a volume as a library needs a CLOUD=1 build of Brindlex", ErrKind::Unsupported);
}

}  // namespace brindlex
