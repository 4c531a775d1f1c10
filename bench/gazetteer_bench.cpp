// gazetteer_bench DIR CALLS: builds the gazetteer from DIR's GeoNames files
// and prints "build SECONDS", then "city CALLS_PER_SECOND" and
// "business CALLS_PER_SECOND" for placeName at random points near its towns.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/places/gazetteer.h"
#include "core/places/place_name.h"

using namespace brindlex;

// Loads the gazetteer under a timer, draws one set of query points around its towns, then times
// placeName over those same points at each level, so the two rates compare like with like.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: gazetteer_bench DIR CALLS\n");
    return 2;
  }
  setGeoData(argv[1]);
  long calls = std::atol(argv[2]);
  auto t0 = std::chrono::steady_clock::now();
  loadGazetteer();
  auto t1 = std::chrono::steady_clock::now();
  std::printf("build %.3f\n", std::chrono::duration<double>(t1 - t0).count());
  std::vector<std::pair<double, double>> at;
  {
    // Held only while the points are drawn; the block ends before the timed loops call placeName.
    gazetteerReadLock lk;
    const auto& towns = theGazetteer().towns.places;
    // With no towns, size() - 1 below would wrap around to a huge index.
    if (towns.empty()) {
      std::fprintf(stderr, "no towns in %s\n", argv[1]);
      return 1;
    }
    // A fixed seed repeats the same points for the same town list.
    std::mt19937 rng(7);
    std::uniform_int_distribution<size_t> pick(0, towns.size() - 1);
    // In degrees: 0.1 of latitude is about 11 km.
    std::uniform_real_distribution<double> off(-0.1, 0.1);
    for (int i = 0; i < 4096; i++) {
      const gPlace& p = towns[pick(rng)];
      at.emplace_back(double(p.Lat) + off(rng), double(p.Lon) + off(rng));
    }
  }
  size_t named = 0;
  for (const char* level : {"city", "business"}) {
    auto s0 = std::chrono::steady_clock::now();
    for (long i = 0; i < calls; i++) {
      // Wraps around the 4096 points: 10000 calls make two full passes and 1808 more.
      auto [lat, lon] = at[size_t(i) % at.size()];
      named += placeName(level, lat, lon).second;
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - s0).count();
    std::printf("%s %.0f\n", level, double(calls) / secs);
  }
  // Totals both levels, on stderr so that stdout holds just the timings.
  std::fprintf(stderr, "found %zu\n", named);
  return 0;
}
