// Small areas cut out by the Overpass-style query service: the box around a
// town, the query address, and the size estimate the service's count gives.
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/json.h"

namespace brindlex {

using areaBox = std::array<double, 4>;  // south, west, north, east

// k kilometres around a point, each edge rounded to 4 decimals.
areaBox boxAround(double lat, double lon, double km);
// The query service's address that counts (count true) or fetches the named
// objects of the box.
std::string overpassQuery(bool count, const areaBox& box);
// A URL query component: blanks as "+", letters, digits and "-_.~" kept,
// every other byte as %XX.
std::string queryEscape(std::string_view s);

struct areaSize {
  int64_t Bytes = 0;   // estimated size of the geometry answer
  int64_t Places = 0;  // named objects in the box
};

// The estimate from the count reply's XML body.
Result<areaSize> parseAreaCount(std::string_view xml);
// One count query. A busy service gives an error of kind Busy.
Result<areaSize> areaCount(const Context& ctx, const areaBox& box);

// Waits d unless ctx ends first; whether the whole wait passed.
using areaSleeper = std::function<bool(const Context& ctx, std::chrono::milliseconds d)>;
bool sleepFor(const Context& ctx, std::chrono::milliseconds d);
// areaCount with up to two more tries while the service is busy.
Result<areaSize> areaEstimate(const Context& ctx, const areaBox& box, const areaSleeper& sleep = sleepFor);

struct areaReply {
  int status = 200;
  std::string err;
  Json body;
};
// A {name, where, lat, lon, km} body priced under ctx: {places, download}.
areaReply areaOffer(const Json& body, const Context& ctx);

}  // namespace brindlex
