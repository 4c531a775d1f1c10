// The extract service's index of regions, and which region's extract a
// located photo needs.
#pragma once
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "core/places/place_fetch.h"
#include "internal/base/error.h"

namespace brindlex {

using gfRing = std::vector<std::array<double, 2>>;  // [longitude, latitude]
using gfPolygon = std::vector<gfRing>;              // outer boundary, then holes

struct gfRegion {
  std::string ID;
  std::string Parent;
  std::string Name;
  std::string PBF;
  std::vector<gfPolygon> polys;
  std::array<double, 4> box{180, 90, -180, -90};  // min lon, min lat, max lon, max lat
  int depth = 0;

  bool contains(double lat, double lon) const;
};

struct gfPoint {
  double Lat = 0, Lon = 0;
};

// One parse's regions in index order, shared by every caller and never changed.
using gfRegions = std::shared_ptr<const std::vector<gfRegion>>;

std::string gfIndexPath();
// The download offer of the index itself, for when it is missing.
placeDL gfIndexOffer();
// Parsed once per modification of the index file and shared.
Result<gfRegions> loadGeofabrik();
bool inRing(const gfRing& ring, double x, double y);
// nullptr when no region holds the point.
const gfRegion* regionFor(const std::vector<gfRegion>& regions, double lat, double lon);
std::string regionFile(const gfRegion& r);
std::vector<placeDL> osmNeeds(const std::vector<gfPoint>& points);

}  // namespace brindlex
