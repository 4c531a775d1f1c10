/*
 * Turns the facts read from a clip into its Meta record. videoMeta fetches the facts and passes on
 * a failure, while videoMetaOf does the mapping from facts alone, with codecText building the
 * codec line.
 */
#include "core/media/video_meta.h"

#include <fmt/format.h>

#include <cmath>
#include <ctime>

#include "core/media/camera.h"
#include "core/media/exif_info.h"

namespace brindlex {

namespace {
// std::round rounds halves away from zero.
double round3(double x) { return std::round(1000 * x) / 1000; }
}  // namespace

std::string codecText(const videoInfo& v) {
  if (v.bitDepth <= 0) return v.Codec;
  // A codec name that already contains the chroma, such as "X 4:2:0", gets just the depth, so the
  // chroma isn't shown twice.
  if (!v.chroma.empty() && v.Codec.find(v.chroma) != std::string::npos)
    return fmt::format("{}, {}-bit", v.Codec, v.bitDepth);
  return fmt::format("{}, {}-bit {}", v.Codec, v.bitDepth, v.chroma);
}

Meta videoMetaOf(const videoInfo& v) {
  Meta m;
  m.Video = true;
  m.Cam = shortModel(v.Make, v.Model);
  // A quarter turn swaps the sides: 1920 × 1080 with Rotate 90 becomes 1080 × 1920.
  bool sideways = v.Rotate == 90 || v.Rotate == 270;
  m.W = sideways ? v.H : v.W;
  m.H = sideways ? v.W : v.H;
  m.Dur = round3(v.Dur);
  m.FPS = round3(v.FPS);
  m.Codec = codecText(v);
  m.Mime = v.Mime;
  if (v.position) {
    m.Lat = v.position->first;
    m.Lon = v.position->second;
    m.Geo = "gps";
  }
  if (!v.DTO.empty()) {
    // DTO wins over created, which is read as UTC and put in the same colon-separated form for
    // captureTime.
    std::tie(m.T, m.TS) = captureTime(v.DTO, "");
  } else if (v.created) {
    std::time_t t = std::time_t(v.created->time_since_epoch().count());
    std::tm u{};
    if (gmtime_r(&t, &u)) {
      std::string dto = fmt::format("{:04d}:{:02d}:{:02d} {:02d}:{:02d}:{:02d}", u.tm_year + 1900, u.tm_mon + 1, u.tm_mday,
                                    u.tm_hour, u.tm_min, u.tm_sec);
      std::tie(m.T, m.TS) = captureTime(dto, "");
    }
  }
  return m;
}

Result<Meta> videoMeta(const std::string& path) {
  auto v = videoInfoFor(path);
  if (!v) return v.error();
  return videoMetaOf(**v);
}

}  // namespace brindlex
