// The labelled capture facts of the information panel: camera, lens,
// exposure, time, size, focus, position and the owner's texts, as final
// English display text.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/media/meta.h"
#include "internal/base/json.h"

namespace brindlex {

struct ExifField {
  std::string Label;
  std::string Value;
};
void to_json(Json& j, const ExifField& f);  // {"label": ..., "value": ...}

// The rows for the file at path whose Meta is m; possibly none, never an error.
std::vector<ExifField> photoExif(const std::string& path, const Meta& m);
// The rows of a video file; the video reader provides them.
std::vector<ExifField> videoExif(const std::string& path, const Meta& m);

// The "Taken" row on the corrected clock when a correction applies to the
// camera, with what the camera showed beside it: the time every listing
// orders by.
void correctTaken(std::vector<ExifField>& rows, const Meta& m);

// The reply of the EXIF route for a resolved file of size bytes:
// {"fields": [...]}, the rows of its Meta (the time corrected) and then the "File" row.
Json exifReply(const std::string& path, int64_t size);

// One decimal, without a trailing ".0": 2.8, 4.
std::string trimFloat(double v);
// "1/250 s", "2.5 s"; empty for 0 or less.
std::string shutterText(double seconds);

}  // namespace brindlex
