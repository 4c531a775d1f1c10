// The EXIF item and picture size of a HEIF file, read from its item boxes
// without decoding the picture.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/base/reader.h"

namespace brindlex {

struct heicExif {
  std::string TIFF;  // the EXIF item's TIFF block, from its byte-order mark
  uint32_t W = 0;    // the largest image-size property (0 when none),
  uint32_t H = 0;    // kept alongside the errors that follow its reading
  Status err;
};

heicExif heicExifTIFF(const std::string& path);
heicExif heicExifTIFFFrom(ReaderAt& r);

// The file offset and length of the item's first extent, from an iloc body.
std::optional<std::pair<uint64_t, uint64_t>> ilocExtent(std::string_view iloc, uint32_t id);

}  // namespace brindlex
