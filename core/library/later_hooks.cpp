// Stand-ins for work that later features of the library plug in. Each gives
// the plain behaviour until its feature replaces it.
#include "core/library/item.h"
#include "core/library/library.h"

namespace brindlex {

// Stand-in: selections are not synchronised in this build yet.
SyncReport Library::syncSelections() { return {}; }

Json syncReportJson(const SyncReport&) { return Json::object(); }

// Stand-in: sidecar edits are not read in this build yet (no photo is edited).
Edit Library::editOfGroup(const group&, const std::string&, const std::string&) const { return {}; }

// Stand-in: sidecar tags are not read in this build yet (no photo has any).
std::vector<std::string> Library::tagsOfGroup(const group&, const std::string&, const std::string&) const {
  return {};
}


// Stand-in: inferred locations are not applied in this build yet.
void applyGeo(Item&, const std::string&) {}

}  // namespace brindlex
