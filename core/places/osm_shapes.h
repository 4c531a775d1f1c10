// Which OpenStreetMap objects name a place and at which level, named
// polygons, and the grid that finds the smallest polygon holding a point.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/places/places_conf.h"

namespace brindlex {

using osmTags = std::map<std::string, std::string>;

struct osmPoint {
  std::string Level;
  gPlace P;
};

struct gShape {
  std::string Name;
  std::string Level;
  float Box[4] = {180, 90, -180, -90};  // smallest lon, smallest lat, largest lon, largest lat
  std::vector<std::vector<std::pair<float, float>>> Rings;  // (lon, lat), every one an outer boundary

  bool contains(double lat, double lon) const;
  double area() const;  // of the box, in square degrees
};

using vertex = std::pair<double, double>;  // (lon, lat)

// "town", "area", "poi", "state", "country", or "" when no place.
std::string osmLevel(const osmTags& tags);
std::pair<osmPoint, bool> osmPointOf(const osmTags& tags, double lat, double lon);
struct shapeResult {
  osmPoint centre;
  gShape shape;
  bool ok = false;
};
shapeResult shapeOf(const osmTags& tags, const std::vector<std::vector<vertex>>& rings);
std::vector<std::vector<vertex>> joinRings(const std::vector<std::vector<vertex>>& segments);

class shapeIndex {
 public:
  std::vector<gShape> shapes;
  std::vector<uint32_t> big;  // shapes whose box spans more than 256 cells

  void add(gShape s);
  std::pair<gShape, bool> containing(const std::string& level, double lat, double lon) const;
  const std::vector<uint32_t>* cellList(cellKey k) const;

 private:
  std::unordered_map<uint64_t, std::vector<uint32_t>> grid;
};
shapeIndex newShapeIndex();

// Files one extract's results into the gazetteer; the caller holds its write lock.
void addOSM(const std::vector<osmPoint>& points, const std::vector<gShape>& shapes);
// The gazetteer's index of the points of a level, or none for "" and others.
placeIndex* osmLevelIndex(const std::string& level);

}  // namespace brindlex
