// Stand-in: the media module's Meta cache is not in this build yet, so every
// file has an empty Meta (no size, capture time or camera) until it lands.
#include "core/library/item_meta.h"

namespace brindlex {

Meta itemMetaFor(const std::string&) { return {}; }
std::optional<Meta> itemCachedMeta(const std::string&) { return std::nullopt; }
std::vector<Meta> itemFillMeta(const std::vector<std::string>& paths) { return std::vector<Meta>(paths.size()); }
Json itemMetaJson(const Meta&) { return Json::object(); }

}  // namespace brindlex
