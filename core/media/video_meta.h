// The Meta record of a clip, from its cached video facts.
#pragma once
#include <string>

#include "core/media/meta.h"
#include "core/media/video_info.h"

namespace brindlex {

// The Meta function of the video rows: size as displayed, length, frame
// rate, codec and capture time. A clip whose facts cannot be read fails.
Result<Meta> videoMeta(const std::string& path);
Meta videoMetaOf(const videoInfo& v);

// The codec name with bit depth and chroma: "H.264 High, 8-bit 4:2:0".
std::string codecText(const videoInfo& v);

}  // namespace brindlex
