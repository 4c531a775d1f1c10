// Reads the region index in the folder given (as -geodata names it) and
// prints the number of regions; bench/gf_index_bench.sh runs it.
#include <cstdio>

#include "core/places/places_conf.h"
#include "core/places/region_index.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gf_index_bench FOLDER\n");
    return 2;
  }
  brindlex::setGeoData(argv[1]);
  auto r = brindlex::loadGeofabrik();
  if (!r.ok()) {
    std::fprintf(stderr, "%s\n", r.error().message().c_str());
    return 1;
  }
  std::printf("%zu\n", (*r)->size());
  return 0;
}
