/*
 * Sorts paths by their text into volume paths, which are refused, and others, which go back byte
 * for byte. volumePath and shownPath share belowVolumes, so what one refuses under the volumes
 * folder the other shortens. No state is kept; the settings folder comes in with each call.
 */
#include "internal/vfs/volume.h"

#include <optional>

#include "internal/base/files.h"

namespace brindlex::vfs {

namespace {

// The part of path below the volumes folder, when it lies beneath it.
std::optional<std::string> belowVolumes(std::string_view path, std::string_view dataDir) {
  std::string root = volumesRoot(dataDir);
  if (root.empty()) return std::nullopt;
  std::string clean = cleanPath(path);
  // At least one character must follow the slash, so the volumes folder itself is not beneath
  // itself. The slash test keeps a sibling such as "volumesx" out.
  if (clean.size() <= root.size() + 1 || clean.compare(0, root.size(), root) != 0 || clean[root.size()] != '/')
    return std::nullopt;
  return clean.substr(root.size() + 1);
}

}  // namespace

std::string volumesRoot(std::string_view dataDir) {
  if (dataDir.empty()) return "";
  return joinPath(dataDir, "volumes");
}

std::string volumePrefix(std::string_view dataDir, std::string_view name) {
  std::string root = volumesRoot(dataDir);
  if (root.empty()) return "";
  return joinPath(root, name);
}

VolumePath volumePath(std::string_view path, std::string_view dataDir) {
  std::string inside;
  if (path.substr(0, 4) == "jfs:" || path.substr(0, 4) == "vol:") {
    inside = std::string(path.substr(4));
  } else if (auto rest = belowVolumes(path, dataDir)) {
    inside = *rest;
  } else {
    return VolumePath{std::string(path), false, {}};
  }
  // Without a slash, find gives npos and the whole rest is the name; "vol:/folder" gives an empty
  // one.
  std::string name = inside.substr(0, inside.find('/'));
  VolumePath out;
  out.isVolume = true;
  if (name.empty()) out.err = Error("jfs:NAME/folder: which volume?");
  else out.err = Error("opening a volume as a library needs a CLOUD=1 build of Brindlex", ErrKind::Unsupported);
  return out;
}

std::string shownPath(std::string_view path, std::string_view dataDir) {
  if (path.empty()) return "";
  if (auto rest = belowVolumes(path, dataDir)) return "jfs:" + *rest;
  return std::string(path);
}

}  // namespace brindlex::vfs
