// Cloud-volume forms of a folder path ("jfs:NAME/path", "vol:NAME/path", or a
// path under the settings folder's volumes folder). This build opens no
// volumes: such a path is refused with a message, others pass unchanged.
#pragma once
#include <string>

#include "internal/base/error.h"

namespace brindlex {

struct VolumeAnswer {
  std::string local;  // the path to use when it is no volume
  bool volume = false;
};

// The settings folder joined with "volumes".
std::string volumesRoot();
// (path as given, not a volume) or an error for a volume path.
Result<VolumeAnswer> volumePath(const std::string& path);

}  // namespace brindlex
