// A photo's edit: rotation and crop, as the sidecar, the state file and the
// undo steps keep them.
#pragma once
#include <optional>
#include <vector>

#include "internal/base/json.h"

namespace brindlex {

struct Edit {
  int Rot = 0;               // degrees
  std::vector<double> Crop;  // x, y, width, height as fractions; empty without a crop
  bool operator==(const Edit&) const = default;
};

// `rot` and `crop`, each left out when empty; writes them into obj (an object).
void putEditKeys(Json& obj, const Edit& e);
Json editJson(const Edit& e);
// Nothing when j is not an object of that shape (null gives an empty edit).
std::optional<Edit> editFromJson(const Json& j);

}  // namespace brindlex
