// The .osm.pbf reader: its own protocol-buffer wire reader, blob framing on
// parallel workers, and the three passes that keep memory to what the
// gazetteer needs.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/places/osm_shapes.h"
#include "internal/base/protowire.h"
#include "internal/base/error.h"

namespace brindlex {

// What one extract gives the gazetteer.
struct osmData {
  std::vector<osmPoint> points;
  std::vector<gShape> shapes;
};

// The one error every malformed wire datum gives.
const Error& pbfDamaged();
extern const char* const kPBFCompression;  // the lzma/lz4/zstd message


struct pbBlock {
  std::vector<std::string_view> strings;  // views into the block bytes
  std::vector<std::string_view> groups;
  int64_t granularity = 100;
  int64_t latOffset = 0, lonOffset = 0;

  std::string_view str(uint64_t i) const { return i < strings.size() ? strings[i] : std::string_view(); }
  osmTags tags(const std::vector<uint64_t>& keys, const std::vector<uint64_t>& vals) const;
};

// Tags are null when the object carries none. A missing callback means that
// kind of object is not decoded.
struct pbfVisit {
  std::function<void(int64_t id, const osmTags* tags, double lat, double lon)> node;
  std::function<void(int64_t id, const osmTags* tags, const std::vector<int64_t>& refs)> way;
  std::function<void(int64_t id, const osmTags* tags, const std::vector<int64_t>& ways,
                     const std::vector<std::string_view>& roles)>
      relation;
};

Result<std::string> blobData(std::string_view blob);
Result<pbBlock> parseBlock(std::string_view block);
Status visit(const pbBlock& b, const pbfVisit& v);
// Runs fn on the uncompressed data of every OSMData blob, on parallel workers.
Status pbfBlobs(const std::string& path, const std::function<Status(std::string_view)>& fn);
Status eachBlock(const std::string& path, const pbfVisit& v);

Result<osmData> readPBFFile(const std::string& path);

}  // namespace brindlex
