// Where place data comes from and how one file of it arrives: the three
// services, the allow-list that keeps downloads on them, remote sizes,
// the missing GeoNames files, and fetching one file safely into its folder.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/httpc/client.h"

namespace brindlex {

// One download offer, shown to the user and sent back to start it.
struct placeDL {
  std::string Kind;  // "geonames", "osmindex", "osm" or "area"
  std::string ID;
  std::string Name;
  std::string URL;
  std::string File;
  int64_t Bytes = -1;
  std::string Size;
  std::array<double, 4> Box{};  // south, west, north, east
};
// Keys in order; id left out when empty; box always four numbers.
Json placeDLJson(const placeDL& d);

const std::vector<std::string>& geoNamesFiles();
std::string geoNamesURL(const std::string& file);
std::string geofabrikIndexURL();
std::string overpassURL();

bool fetchable(const std::string& address);

// Built from the environment on each call (proxies, the extra CA).
httpc::Client placesClient();
int64_t remoteSize(const std::string& address);
std::string humanSize(int64_t n);
bool haveFile(const std::string& path);
std::vector<placeDL> geoNamesNeeds();

using progressFn = std::function<void(int64_t)>;
Status fetchOne(const Context& ctx, const progressFn& progress, const placeDL& offer);
Status unzipOne(const std::string& zipPath, const std::string& entry);

#ifdef BRINDLEX_TEST_HOOKS
// Shortens the stall limit of placesClient (10 minutes).
void setPlacesStallForTest(std::chrono::milliseconds d);
// Lowers the largest entry unzipOne unpacks (1 GiB).
void setUnzipLimitForTest(uint64_t bytes);
// Forgets the remembered sizes.
void resetSizeCacheForTest();
#endif

}  // namespace brindlex
