// Stand-ins for work that later features of the library plug in. Each gives
// the plain behaviour until its feature replaces it.
#include <atomic>

#include "core/library/cull_hooks.h"
#include "core/library/item.h"
#include "core/library/library.h"

namespace brindlex {

// The sidecar readers of the culling tools; without them no photo is edited or tagged.
Edit Library::editOfGroup(const group& g, const std::string& pile, const std::string& stem) const {
  if (auto f = cullHooksNow().editOfGroup) return f(*this, g, pile, stem);
  return {};
}

std::vector<std::string> Library::tagsOfGroup(const group& g, const std::string& pile, const std::string& stem) const {
  if (auto f = cullHooksNow().tagsOfGroup) return f(*this, g, pile, stem);
  return {};
}

namespace {
std::atomic<geoApplier> installedGeoApplier{nullptr};
}  // namespace

void setGeoApplier(geoApplier f) { installedGeoApplier.store(f); }

void applyGeo(Item& it, const std::string& folder) {
  if (geoApplier f = installedGeoApplier.load()) f(it, folder);
}

}  // namespace brindlex
