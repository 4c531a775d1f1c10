// The place-data download plan, and the one background job that fetches the
// offers and rebuilds the gazetteer.
#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/frame/notices.h"
#include "core/places/place_fetch.h"
#include "core/places/region_index.h"
#include "internal/base/json.h"

namespace brindlex {

class Library;

// The job's status, read and written under the job lock.
struct placesFetch {
  bool running = false;
  int64_t done = 0;
  int64_t total = 0;
  std::string msg;
  std::string error;
};
Json placesFetchJson();

// One point per 0.1-degree cell, the first of each in order.
std::vector<gfPoint> thinPoints(const std::vector<gfPoint>& points);
// {downloads, total, summary} for these points (already thinned).
Json placesPlan(const std::vector<gfPoint>& points);

struct fetchReply {
  int status = 200;
  std::string err;
  Json body;
};
// Validates a {downloads} body and starts the job; notices go to the tabs
// of lib through notices.
fetchReply startPlacesFetch(const Json& body, changeNotices& notices, std::shared_ptr<const Library> lib);

#ifdef BRINDLEX_TEST_HOOKS
// Replaces the clock that spaces the progress notices (nullptr: the real one).
void setPlacesClockForTest(std::function<std::chrono::steady_clock::time_point()> now);
// Waits until no job runs.
void waitPlacesJobForTest();
#endif

}  // namespace brindlex
