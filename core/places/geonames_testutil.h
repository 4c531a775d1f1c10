// GeoNames-format rows for the places tests: 19 tab-separated columns as the
// real dump has them.
#pragma once
#include <string>

namespace brindlex::testing {

inline std::string citiesRow(const std::string& name, const std::string& lat, const std::string& lon,
                             const std::string& cc, const std::string& admin1, const std::string& pop) {
  // geonameid, name, asciiname, alternatenames, lat, lon, feature class, code,
  // cc, cc2, admin1..4, population, elevation, dem, timezone, modified
  return "1\t" + name + "\t" + name + "\t\t" + lat + "\t" + lon + "\tP\tPPL\t" + cc + "\t\t" + admin1 +
         "\t\t\t\t" + pop + "\t\t100\tEurope/Rome\t2024-01-01";
}

}  // namespace brindlex::testing
