/*
 * Keeps the registry as one JSON array, read from disk for each question and written whole for
 * each addition. loadAreas decodes the entries one by one through areaOf, and both addArea and
 * inArea start from its list.
 */
#include "core/places/trip_areas.h"

#include <mutex>
#include <optional>

#include "core/places/place_fetch.h"
#include "core/places/places_conf.h"
#include "internal/base/files.h"
#include "internal/base/json.h"

namespace brindlex {

namespace {

// Held by addArea from reading to writing, so that of two additions in this process neither
// overwrites the other. Readers don't take it.
std::mutex registryMu;

// A missing or null field keeps its default, and a wrong type rejects the entry. Numbers after the
// fourth are checked but dropped, and a short box is filled with zeros: [1,2] gives {1,2,0,0}.
std::optional<tripArea> areaOf(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  tripArea a;
  if (const Json* f = jsonField(j, "file"); f && !f->is_null()) {
    if (!f->is_string()) return std::nullopt;
    a.File = f->get<std::string>();
  }
  if (const Json* n = jsonField(j, "name"); n && !n->is_null()) {
    if (!n->is_string()) return std::nullopt;
    a.Name = n->get<std::string>();
  }
  if (const Json* b = jsonField(j, "box"); b && !b->is_null()) {
    if (!b->is_array()) return std::nullopt;
    for (size_t i = 0; i < b->size(); i++) {
      if (!(*b)[i].is_number()) return std::nullopt;
      if (i < 4) a.Box[i] = (*b)[i].get<double>();
    }
  }
  return a;
}

}  // namespace

std::string areasPath() { return joinPath(osmDir().first, "areas.json"); }

std::vector<tripArea> loadAreas() {
  std::vector<tripArea> out;
  auto data = readFile(areasPath());
  if (!data.ok()) return out;
  auto j = jsonDecode(*data);
  if (!j.ok() || !j->is_array()) return out;
  for (const Json& e : *j) {
    auto a = areaOf(e);
    if (!a) break;
    out.push_back(std::move(*a));
  }
  return out;
}

Status addArea(const std::string& file, const std::string& name, const std::array<double, 4>& box) {
  std::lock_guard lk(registryMu);
  auto list = loadAreas();
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->File == file) {
      // The iterator is invalid after erase, so the loop must end here.
      list.erase(it);
      break;
    }
  }
  list.push_back({file, name, box});
  Json arr = Json::array();
  for (const tripArea& a : list)
    arr.push_back(Json{{"file", a.File}, {"name", a.Name}, {"box", Json::array({a.Box[0], a.Box[1], a.Box[2], a.Box[3]})}});
  return writeAtomic(areasPath(), jsonIndent(arr, 1));
}

// The box is compared first, so the disk is asked only about areas that hold the point.
bool inArea(double lat, double lon) {
  std::string dir = osmDir().first;
  for (const tripArea& a : loadAreas()) {
    if (a.Box[0] <= lat && lat <= a.Box[2] && a.Box[1] <= lon && lon <= a.Box[3] && haveFile(joinPath(dir, a.File)))
      return true;
  }
  return false;
}

}  // namespace brindlex
