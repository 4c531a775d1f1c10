// Cloud-volume paths: "jfs:NAME/rest", "vol:NAME/rest" and paths under the
// settings folder's "volumes" folder. This build has no cloud volumes, so
// every volume path is refused with a message and other paths pass through.
// The settings folder is passed in; an empty one means there is no volumes
// folder at all (only the "jfs:" and "vol:" forms are volume paths then).
#pragma once
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace brindlex::vfs {

// dataDir joined with "volumes"; empty when dataDir is empty.
std::string volumesRoot(std::string_view dataDir);
// volumesRoot joined with the volume's name; empty when dataDir is empty.
std::string volumePrefix(std::string_view dataDir, std::string_view name);

struct VolumePath {
  std::string path;     // the local path: the given path unchanged when not a volume
  bool isVolume = false;
  Status err;           // set for every volume path
};
VolumePath volumePath(std::string_view path, std::string_view dataDir);

// A path under the volumes folder in its short "jfs:" form; any other path
// exactly as given.
std::string shownPath(std::string_view path, std::string_view dataDir);

}  // namespace brindlex::vfs
