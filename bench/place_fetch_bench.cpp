// Downloads one place-data file with fetchOne, as the download job does;
// bench/place_fetch_bench.sh runs it beside curl.
//   place_fetch_bench URL FILE   (the hosts and CA come from the environment)
#include <cstdio>

#include "core/places/place_fetch.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: place_fetch_bench URL FILE\n");
    return 2;
  }
  brindlex::placeDL d;
  d.Kind = "osm";
  d.Name = "bench";
  d.URL = argv[1];
  d.File = argv[2];
  auto s = brindlex::fetchOne(brindlex::Context::background(), nullptr, d);
  if (!s.ok()) {
    std::fprintf(stderr, "%s\n", s.error().message().c_str());
    return 1;
  }
  return 0;
}
