// Where the library takes the Meta of its files from.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/media/meta.h"
#include "internal/base/json.h"

namespace brindlex {

Meta itemMetaFor(const std::string& path);
std::optional<Meta> itemCachedMeta(const std::string& path);
std::vector<Meta> itemFillMeta(const std::vector<std::string>& paths);
// The Meta's keys, to be put at the top level of an item.
Json itemMetaJson(const Meta& m);

}  // namespace brindlex
