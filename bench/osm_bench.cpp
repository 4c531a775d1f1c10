// osm_bench read FILE: readPBFFile of FILE, printing what it found.
// osm_bench build DIR: builds the gazetteer from DIR's extracts (from their
// caches when valid) and prints "build SECONDS".
#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/places/gazetteer.h"
#include "core/places/places_conf.h"
#include "core/places/osm_pbf.h"

using namespace brindlex;

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "read") != 0 && std::strcmp(argv[1], "build") != 0)) {
    std::fprintf(stderr, "usage: osm_bench read FILE | osm_bench build DIR\n");
    return 2;
  }
  if (std::strcmp(argv[1], "read") == 0) {
    auto r = readPBFFile(argv[2]);
    if (!r.ok()) {
      std::fprintf(stderr, "%s\n", r.error().message().c_str());
      return 1;
    }
    std::printf("points %zu shapes %zu\n", r->points.size(), r->shapes.size());
    return 0;
  }
  setGeoData(argv[2]);
  auto t0 = std::chrono::steady_clock::now();
  loadGazetteer();
  auto t1 = std::chrono::steady_clock::now();
  gazetteerReadLock lk;
  std::printf("build %.3f shapes %zu\n", std::chrono::duration<double>(t1 - t0).count(),
              theGazetteer().shapes.shapes.size());
  return 0;
}
