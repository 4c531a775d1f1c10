/*
 * Turns the header segments of a JPEG into a Meta, and a Meta into log text or JSON. The path
 * overload opens the file and passes its reader to jpegMetaFrom, where one walk over the segments
 * gathers the first Exif block and the frame size. Both are then combined into the returned Meta.
 */
#include "core/media/meta.h"

#include <fmt/format.h>

#include "core/media/exif_info.h"
#include "core/media/jpeg_preview.h"
#include "core/media/media_file.h"
#include "internal/base/gofmt.h"

namespace brindlex {

namespace {
// The length is given because the literal holds zero bytes; without it the view would end after
// four characters.
constexpr std::string_view kExifHeader("Exif\0\0", 6);

bool isFrameHeader(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }
}  // namespace

std::string Meta::String() const {
  std::string boxes = "[";
  for (size_t i = 0; i < AF.size(); i++) {
    if (i) boxes += ' ';
    const AFBox& b = AF[i];
    boxes += fmt::format("{{{} {} {} {}}}", goFloat(b.X), goFloat(b.Y), goFloat(b.W), goFloat(b.H));
  }
  boxes += ']';
  return fmt::format("{}x{} {} af={}", W, H, TS, boxes);
}

void to_json(Json& j, const AFBox& b) { j = Json{{"x", b.X}, {"y", b.Y}, {"w", b.W}, {"h", b.H}}; }

void to_json(Json& j, const Meta& m) {
  // Starting from an object makes an empty Meta encode as {} and not as null.
  j = Json::object();
  if (m.W) j["w"] = m.W;
  if (m.H) j["h"] = m.H;
  if (m.T) j["t"] = m.T;
  if (!m.TS.empty()) j["ts"] = m.TS;
  if (!m.AF.empty()) j["af"] = m.AF;
  if (!m.Cam.empty()) j["cam"] = m.Cam;
  if (!m.Shot.empty()) j["shot"] = m.Shot;
  if (m.Video) j["video"] = true;
  if (m.Dur != 0) j["dur"] = m.Dur;
  if (m.FPS != 0) j["fps"] = m.FPS;
  if (!m.Codec.empty()) j["codec"] = m.Codec;
  if (!m.Mime.empty()) j["mime"] = m.Mime;
  if (m.Lat != 0) j["lat"] = m.Lat;
  if (m.Lon != 0) j["lon"] = m.Lon;
  if (!m.Geo.empty()) j["geo"] = m.Geo;
  if (m.Doc) j["doc"] = true;
  if (m.Pages) j["pages"] = m.Pages;
}

Result<Meta> jpegMetaFrom(ReaderAt& r) {
  exifInfo info;
  bool haveExif = false;
  int width = 0, height = 0;
  bool haveFrame = false;
  // Returning true stops the walk, so an Exif segment behind the frame header is not read.
  Status walked = walkJPEG(r, 0, [&](uint8_t m, int64_t body, int64_t len) -> Result<bool> {
    if (m == 0xE1 && !haveExif && len >= 7) {
      char head[6];
      if (!r.readFull(head, sizeof head, body)) return false;
      if (std::string_view(head, 6) != kExifHeader) return false;
      std::string payload(size_t(len), '\0');
      BD_TRY(r.readFull(payload.data(), payload.size(), body));
      info = parseExifTIFF(std::string_view(payload).substr(6));
      haveExif = true;
      return false;
    }
    if (!isFrameHeader(m)) return false;
    unsigned char f[5];
    BD_TRY(r.readFull(f, sizeof f, body));
    // f[0] is the sample precision. Bytes 0x0F 0xA0 after it give 15 * 256 + 160 = 4000.
    height = f[1] << 8 | f[2];
    width = f[3] << 8 | f[4];
    haveFrame = true;
    return true;
  });
  // A failed walk is an error only when no frame was found; a walk that ends well without one
  // gives size 0x0.
  if (!walked && !haveFrame) return walked.error();
  return info.finish(width, height, info.Orient);
}

Result<Meta> jpegMeta(const std::string& path) {
  auto f = openMedia(path);
  if (!f) return f.error();
  return jpegMetaFrom(**f);
}

}  // namespace brindlex
