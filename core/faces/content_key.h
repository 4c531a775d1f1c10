// The content key, which names a photo by what it holds (its size and a
// digest of its first and last 64 KiB) so that recognition findings follow
// it when it is moved or renamed; and the recognition picture, the upright,
// size-limited picture that face and text detection run on.
#pragma once
#include <cstdint>
#include <string>

#include "core/imaging/image.h"
#include "internal/base/error.h"
#include "internal/faces/engine.h"

namespace brindlex {

// A cache of content keys by metadata key (path, modification time, size).
// Implementations serialise their own calls.
class keyCache {
 public:
  virtual ~keyCache() = default;
  // The content key stored for the metadata key, when there is one.
  virtual bool Key(const std::string& metaKey, std::string* contentKey) = 0;
  virtual void SetKey(const std::string& metaKey, const std::string& contentKey) = 0;
};

// Reads at most 131,072 bytes of the file; none when the cache knows it.
Result<std::string> contentKey(keyCache& cache, const std::string& path);

// The side a recognition picture fits into.
inline constexpr int kFacePictureSide = 1600;

// The recognition picture of a photo: a raster, rows from the top, upright,
// each side at most kFacePictureSide. "not a photo" for videos, documents
// and unknown files; "no picture" when nothing can be decoded (a sidecar, a
// RAW file).
Result<Picture> facePicture(const std::string& path);

// The engine's view of a recognition picture (which must outlive it).
inline faces::Image faceImage(const Picture& p) {
  return {p->width, p->height, size_t(p->stride), p->row(0)};
}

// The size in base 36 (digits, then lower-case letters).
std::string base36(uint64_t n);

}  // namespace brindlex
