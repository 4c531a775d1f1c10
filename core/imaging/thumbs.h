// Thumbnail shrinking and the EXIF orientation of JPEG bytes. The marker
// walk, frame-size probe, TIFF reader and orientation rewrite belong to the
// media formats module and come in as MediaHooks, so the two build apart.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/imaging/image.h"
#include "internal/base/reader.h"

namespace brindlex {

// Called for each marker segment with the marker code, the offset of the
// segment's body and its length; answers whether to stop, or an error.
using JpegSegmentVisitor = std::function<Result<bool>(uint8_t marker, int64_t bodyOffset, int64_t bodyLength)>;

struct MediaHooks {
  // Walks the marker segments of the JPEG stream at the offset.
  std::function<Status(ReaderAt&, int64_t, const JpegSegmentVisitor&)> walkJPEG;
  // The frame size of the JPEG stream at the offset, (0, 0) when none is found.
  std::function<std::pair<int, int>(ReaderAt&, int64_t)> jpegSizeAt;
  // The orientation a TIFF block gives, or nothing when the reader refuses the block.
  std::function<std::optional<int>(std::string_view tiff)> tiffOrientation;
  // JPEG bytes with their EXIF replaced by an orientation-only segment.
  std::function<std::string(std::string_view jpeg, int orientation)> withOrientation;
};

// A reader over bytes the caller keeps alive (no copy).
class ViewReader final : public ReaderAt {
 public:
  explicit ViewReader(std::string_view data) : data_(data) {}
  Result<size_t> readAt(void* buf, size_t n, int64_t off) override;
  int64_t size() const override { return int64_t(data_.size()); }

 private:
  std::string_view data_;
};

// The TIFF block of the first well-formed EXIF APP1 segment, as a view into data.
std::optional<std::string_view> jpegExifTIFFBytes(std::string_view data, const MediaHooks& hooks);
// The EXIF orientation of JPEG bytes; 1 when there is none or it does not parse.
int jpegOrientation(std::string_view data, const MediaHooks& hooks);

// The picture reduced to a long side of longSide by plain box averages, as
// 4:4:4 YCbCr; YCbCr sources are averaged in their own planes.
Result<Picture> boxDownscale(const Picture& p, int longSide);

// Shrinks a thumbnail rendition of more than 1200 pixels on its long side to
// 480 (JPEG quality 85, keeping the source's EXIF orientation), decoding it
// at the smallest DCT scale that still covers 480. Returns the new JPEG
// bytes, or nothing when the rendition is to be served unchanged (not JPEG,
// small enough, or not decodable or encodable), or an error when the stream
// is refused (damaged, or too large to decode: ErrKind::Invalid).
Result<std::optional<std::string>> shrinkThumb(std::string_view mime, std::string_view data, const MediaHooks& hooks);

}  // namespace brindlex
