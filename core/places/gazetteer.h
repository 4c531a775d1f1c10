// The process-wide gazetteer: five point grids, the GeoNames name tables and
// the polygon index, built once from the place-data folders and rebuilt after
// a reset.
#pragma once
#include <functional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/places/osm_shapes.h"
#include "core/places/places_conf.h"

namespace brindlex {

struct gazetteer {
  // The build holds it for writing for its whole run; readers while they search.
  std::shared_mutex mu;
  placeIndex towns{0.25};
  placeIndex areas{0.03};
  placeIndex pois{0.002};
  placeIndex states{3};
  placeIndex countries{10};
  std::unordered_map<std::string, std::string> admin1Names;  // "CC.code" -> division name
  std::unordered_map<std::string, std::string> countryNames;  // ISO code -> country name
  shapeIndex shapes;
  bool loaded = false;
};
gazetteer& theGazetteer();

// The gazetteer's read lock. Call loadGazetteer before taking it, never while
// holding it: the lock is not recursive, so such a reader would wait forever
// on the build.
class gazetteerReadLock {
 public:
  gazetteerReadLock();
  ~gazetteerReadLock();
  gazetteerReadLock(const gazetteerReadLock&) = delete;
  gazetteerReadLock& operator=(const gazetteerReadLock&) = delete;
};

// Builds the gazetteer unless it is built; concurrent callers wait for one build.
void loadGazetteer();
// Whether path opened; rows split at tabs, "#" and empty lines skipped.
bool readTSV(const std::string& path, const std::function<void(const std::vector<std::string_view>&)>& row);
// Fills towns and the name tables from folder; the caller holds the write lock.
void readGeoNames(const std::string& folder);

#ifdef BRINDLEX_TEST_HOOKS
int gazetteerBuildsForTest();
#endif

}  // namespace brindlex
