/*
 * Splits a requested name at every slash and accepts it only when the number of parts, the DxO
 * form of a second part and the start of each part all pass.
 */
#include "core/cull/safe_name.h"

#include <vector>

#include "core/library/grouping.h"
#include "core/platform/platform.h"

namespace brindlex {

bool safeName(std::string_view name) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  for (;;) {
    size_t j = name.find('/', i);
    parts.push_back(name.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  if (parts.size() > 2) return false;
  if (parts.size() == 2 && !isDxO(parts[1])) return false;
  for (std::string_view p : parts) {
    // An empty name yields one empty part, so it is refused here.
    if (p.empty() || p[0] == '.') return false;
    if (kBackslashSeparates && p.find('\\') != std::string_view::npos) return false;
  }
  return true;
}

}  // namespace brindlex
