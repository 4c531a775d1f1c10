// JPEG marker segments and the smaller copies that cameras embed after the
// main picture (multi-picture format, MPF).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "core/media/rendition.h"
#include "internal/base/reader.h"

namespace brindlex {

// "no embedded preview": the render path falls back to the full picture on
// this one without logging. Match it with is(ErrKind::NoEmbeddedPreview).
Error errNoEmbeddedPreview();

// Called for each marker segment with the marker (the byte after 0xFF), the
// offset of its body and the body's length; answers whether to stop, or an error.
using SegmentVisitor = std::function<Result<bool>(uint8_t marker, int64_t body, int64_t len)>;

// Walks the segments of the JPEG stream at start: at most 64 visits (a fill
// byte counts as one), ending at start of scan or end of picture. Read errors
// pass on; a stream that is not JPEG gives errNoEmbeddedPreview.
Status walkJPEG(ReaderAt& r, int64_t start, const SegmentVisitor& visit);

// The frame size (width, height) of the JPEG stream at off; (0, 0) when none.
std::pair<int, int> jpegSizeAt(ReaderAt& r, int64_t off);

// The embedded copy that best serves a picture whose long side is longSide:
// the smallest at least that large, else the largest, made upright like its
// parent. 0 asks for the largest.
Result<Rendition> jpegPreview(const std::string& path, int longSide);
Result<Rendition> jpegPreviewFrom(ReaderAt& r, int longSide);

// The JPEG with its EXIF replaced by one holding only the orientation.
std::string withOrientation(std::string_view jpeg, int orientation);

}  // namespace brindlex
