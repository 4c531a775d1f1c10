// The registry of trip areas: small extracts cut out by the query service,
// listed in "areas.json" of the OSM folder, newest last, one per file.
#pragma once
#include <array>
#include <string>
#include <vector>

#include "internal/base/error.h"

namespace brindlex {

struct tripArea {
  std::string File;  // inside the OSM folder
  std::string Name;
  std::array<double, 4> Box{};  // south, west, north, east
};

std::string areasPath();
// Read afresh; a missing or unreadable file gives none, damaged content
// whatever decodes before the damage.
std::vector<tripArea> loadAreas();
Status addArea(const std::string& file, const std::string& name, const std::array<double, 4>& box);
bool inArea(double lat, double lon);

}  // namespace brindlex
