// Place settings (which of GeoNames and OpenStreetMap names folders, and
// where their files are), the named point, and the point grid with its
// nearest-place search.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace brindlex {

inline constexpr std::string_view kPlacesSyncKey = "app/places";

struct placesConf {
  bool GeoNames = false;
  std::string GeoNamesDir;
  bool NoOSM = false;
  std::string OSMDir;
  bool operator==(const placesConf&) const = default;
};
// Keys geoNames, geoNamesDir, noOSM, osmDir, each left out when false or
// empty: the one encoding of places.json and of "app/places".
Json placesJson(const placesConf& c);
// Not JSON or not an object is an error; null gives the defaults; a member
// of the wrong type keeps its default while the others are taken.
Result<placesConf> placesFromJson(std::string_view text);

std::string placesPath();
// Read from places.json once per run; the defaults when it is missing or no JSON.
placesConf loadPlacesConf();
// Stores and applies; publishes when asked, and always resets the gazetteer.
Status setPlacesConf(const placesConf& c, bool publish);
// The receiver of "app/places" from the user's other devices.
void applyPlacesSetting(const std::string& key, const std::string& raw);
void installPlacesApplier();

// The run's -geodata folder ("" when not given).
void setGeoData(const std::string& dir);
std::string geoData();
// (folder, on), asked afresh on each call.
std::pair<std::string, bool> geoNamesDir();
std::pair<std::string, bool> osmDir();

struct gPlace {
  std::string Name;
  float Lat = 0, Lon = 0;
  int32_t Pop = 0;
  std::string CC;
  std::string Admin1;
  bool operator==(const gPlace&) const = default;
};
// A population as stored: capped at 2147483647 (and at the lowest int32 below).
int32_t capPop(int64_t p);

using cellKey = std::pair<int32_t, int32_t>;

struct nearestPlace {
  gPlace place;
  bool found = false;
  double dist = 0;  // metres
};

class placeIndex {
 public:
  explicit placeIndex(double cellDeg) : cell(cellDeg) {}
  double cell;
  std::vector<gPlace> places;

  void add(gPlace p);
  cellKey key(double lat, double lon) const;
  // Within radius metres, searching at least the 3 x 3 cells around the point.
  nearestPlace nearest(int32_t minPop, double lat, double lon, double radius) const;
  const std::vector<uint32_t>* cellList(cellKey k) const;

 private:
  std::unordered_map<uint64_t, std::vector<uint32_t>> grid;
};

// Marks the gazetteer for rebuilding on its next use.
void resetGazetteer();

#ifdef BRINDLEX_TEST_HOOKS
// Forgets the cached settings and the -geodata folder.
void resetPlacesConfForTest();
#endif

}  // namespace brindlex
