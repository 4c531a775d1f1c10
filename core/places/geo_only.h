// Geo-only folders: photos (typically a phone's) that only lend their GPS
// positions and capture times to the inference; never listed, culled or
// changed. Saved in geoonly.json of the settings folder, or named for one run
// with -geoonly.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace brindlex {

// The value of the repeatable -geoonly option.
struct stringList {
  std::vector<std::string> items;
  // Splits at ",", trims each part and appends the non-empty ones.
  Status Set(const std::string& text);
  std::string String() const;
};

// The folders of the -geoonly option; set once at start-up.
void setGeoOnlyOption(const stringList& dirs);

struct geoSrc {
  int64_t t = 0;  // capture time in ms, as the photo records it
  double lat = 0, lon = 0;
  std::string stem;  // "NAME (geo-only)"
};

struct geoOnlyScan {
  std::chrono::system_clock::time_point at;
  int64_t mod = 0;  // the folder's modification time (ns) then
  std::vector<geoSrc> srcs;
  int64_t n = 0;  // photo files seen
};

std::string geoOnlyPath();
// Saved folders, then the option's: home-expanded, cleaned, duplicates dropped.
std::vector<std::string> geoOnlyDirs();
geoOnlyScan scanGeoOnly(const std::string& folder);
std::vector<geoSrc> geoOnlySources();

// The route's work. A POST body changes the saved list first; the reply is
// {"folders": rows} or {"error": text} with its status.
struct geoOnlyReply {
  int status = 200;
  Json body;
};
geoOnlyReply geoOnlyListing();
geoOnlyReply geoOnlyChange(const std::string& body);

// "YYYY-MM-DD HH:MM" in UTC of a time in ms.
std::string geoOnlyTime(int64_t ms);

// Forgets the saved list and the scans, so the next use reads geoonly.json again.
void resetGeoOnlyForTest();

}  // namespace brindlex
