// Locations of photos without GPS, inferred from the GPS photos (the
// library's own and the geo-only folders') taken closest in time.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "core/library/item.h"
#include "core/places/geo_guess.h"
#include "core/places/geo_only.h"
#include "internal/base/json.h"

namespace brindlex {

class Library;

struct src {
  int64_t t = 0;  // corrected capture time, ms
  double lat = 0, lon = 0;
  std::string stem;
};

// The key of a planned guess: the photo's folder, stem and capture time as
// stored (uncorrected).
struct geoTarget {
  std::string dir, stem;
  int64_t t = 0;
  auto operator<=>(const geoTarget&) const = default;
};

using geoPlan = std::map<geoTarget, geoGuess>;
using folderOfItem = std::function<std::string(const Item&)>;

inline constexpr int64_t kGeoWindowDefault = 15;
inline constexpr int64_t kGeoWindowMax = 1440;

// The plan over the geo-only folders' sources and the current time.
geoPlan inferPlan(const std::vector<Item>& items, const folderOfItem& folderOf, int64_t minutes);
// The same with the geo-only sources and the guesses' time given.
geoPlan inferPlanWith(const std::vector<Item>& items, const folderOfItem& folderOf, int64_t minutes,
                      const std::vector<geoSrc>& geoOnly, std::chrono::system_clock::time_point at);

// What /api/geo answers: status and body, or status and an error text;
// reload says the library's tabs should list again.
struct geoReply {
  int status = 200;
  Json body;
  std::string err;
  bool reload = false;
};
// method and body of the request, the raw query value "minutes" (absent: "").
geoReply geoAnswer(Library& lib, const std::string& method, const std::string& body, const std::string& minutesQuery);

}  // namespace brindlex
