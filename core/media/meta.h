// What is known about one file without decoding its pixels, and the
// process-wide cache of it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/reader.h"

namespace brindlex {

// One focus box as fractions of the displayed picture, origin top left.
struct AFBox {
  double X = 0;
  double Y = 0;
  double W = 0;
  double H = 0;
};

// Every field is optional: empty or zero means unknown.
struct Meta {
  int W = 0;       // displayed width (after orientation)
  int H = 0;       // displayed height
  int64_t T = 0;   // capture time: the camera's wall clock read as UTC, milliseconds
  std::string TS;  // the same time as "YYYY-MM-DD hh:mm:ss[.fff]"
  std::vector<AFBox> AF;
  std::string Cam;
  std::string Shot;
  bool Video = false;
  double Dur = 0;
  double FPS = 0;
  std::string Codec;
  std::string Mime;
  double Lat = 0;
  double Lon = 0;
  std::string Geo;  // "gps" or "inferred"
  bool Doc = false;
  int Pages = 0;

  // "6000x4000 2024-05-06 10:11:12 af=[{0.4 0.4 0.2 0.2}]", for logs.
  std::string String() const;
};

// JSON keys w, h, t, ts, af, cam, shot, video, dur, fps, codec, mime, lat,
// lon, geo, doc, pages in that order, each left out when empty or zero; a
// focus box always writes x, y, w and h.
void to_json(Json& j, const AFBox& b);
void to_json(Json& j, const Meta& m);
inline Json metaJson(const Meta& m) { return Json(m); }

// The key of a file's state in per-file caches: path, "|", modification
// time in Unix nanoseconds, "|", size in bytes.
std::string metaKey(const std::string& path, int64_t modTimeNs, int64_t size);

// The file's Meta, from the cache or read now and cached. Never fails: a file
// that cannot be stat'ed gets an empty Meta that is not cached.
Meta metaFor(const std::string& path);
// The cached Meta of the file as it is now, or nothing; never reads contents.
std::optional<Meta> cachedMeta(const std::string& path);
// metaFor of every path, in order, read by as many workers as allowedThreads.
std::vector<Meta> fillMeta(const std::vector<std::string>& paths);

// The Meta of a JPEG file: size from its frame header, the rest from its
// first EXIF segment. The Meta function of the jpg and jpeg rows.
Result<Meta> jpegMeta(const std::string& path);
Result<Meta> jpegMetaFrom(ReaderAt& r);

}  // namespace brindlex
