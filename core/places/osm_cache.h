// The extract cache: one file beside each extract holding what its reader
// gave, valid while the extract keeps its size and modification time.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/places/osm_pbf.h"

namespace brindlex {

struct osmCache {
  int64_t Ver = 2;
  int64_t Size = 0;
  int64_t Mod = 0;  // nanoseconds since 1970-01-01 UTC
  std::vector<osmPoint> Points;
  std::vector<gShape> Shapes;
};

// x.osm.pbf and x.osm both give x.bdplaces.
std::string osmCachePath(std::string_view extract);
// The record as MessagePack, and back; nothing for bytes that aren't one.
std::string encodeOSMCache(const osmCache& c);
std::optional<osmCache> decodeOSMCache(std::string_view bytes);

// Adds the extract's points and shapes to the gazetteer, from its cache when
// still valid, else parsed (and the cache rewritten). The caller holds the
// gazetteer's write lock.
Status readOSMCached(const std::string& path);

#ifdef BRINDLEX_TEST_HOOKS
// Extracts parsed (not read from their cache) since the program started.
int osmParsesForTest();
#endif

}  // namespace brindlex
