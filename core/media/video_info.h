// The facts of a QuickTime or MP4 clip, read from its box structure without
// decoding a frame, and the process-wide cache of them.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/media/bmff.h"
#include "internal/base/error.h"
#include "internal/base/reader.h"

namespace brindlex {

// One JPEG picture a camera embedded in the clip.
struct vjpeg {
  int64_t Off = 0;  // file offset of the JPEG's first byte
  int64_t Len = 0;  // bytes from there to the end of what holds it
  int W = 0;        // frame size; 0 when the frame header could not be read
  int H = 0;
  std::string Name;  // type of the box that holds it
};

// One of Nikon's movie tags.
struct nctgValue {
  uint16_t Type = 0;  // TIFF field type, 1 to 12
  std::string Raw;    // the value's bytes as stored (big-endian)
  // The bytes as text, trailing zero bytes removed, then trimmed.
  std::string str() const;
};

using videoTime = std::chrono::sys_seconds;

// Empty texts and zero numbers mean unknown.
struct videoInfo {
  int W = 0;  // coded size of the first video track; 0: no video track
  int H = 0;
  int Rotate = 0;  // 0, 90, 180 or 270
  double Dur = 0;  // seconds
  double FPS = 0;
  std::string Codec;
  std::string Mime;  // video/mp4; codecs="..." when an avcC or hvcC was read
  std::string Make;
  std::string Model;
  std::string Lens;
  std::string DTO;  // "YYYY:MM:DD hh:mm:ss" as the camera stored it
  std::string TZ;   // "+09:00"
  std::optional<videoTime> created;  // from the movie header, UTC
  std::vector<vjpeg> jpegs;
  std::optional<std::string> exifTIFF;
  int bitDepth = 0;
  std::string chroma;
  std::optional<std::unordered_map<uint32_t, nctgValue>> nikonTags;
  std::string audioCodec;
  // The position of a QuickTime location key (ISO 6709), when one was read.
  std::optional<std::pair<double, double>> position;  // latitude, longitude
  // QuickTime metadata keys (an mdta meta box, as phones write it): key → UTF-8 value.
  std::unordered_map<std::string, std::string> qtKeys;

  // Steps of the parse; each reads what it needs through r.
  void readTrak(ReaderAt& r, const bmffBox& trak);
  void readAvcC(std::string_view p);
  void readHvcC(std::string_view entryType, std::string_view p);
  void readUdta(ReaderAt& r, const bmffBox& udta);
  void readCanonUUID(ReaderAt& r, const bmffBox& uuid);
  void fromNikonTags();
  void readQuickTimeMeta(ReaderAt& r, const bmffBox& meta);
  // Make, model, capture time, zone and position from qtKeys, each only
  // where the camera's own boxes left it empty.
  void fromQuickTimeKeys();
};

// "2024-05-06T10:11:12+0200" (also "+02:00", "Z" or no zone, with or without
// a fraction) as the EXIF date text and the zone text "+02:00"; none when it
// is not of that form.
std::optional<std::pair<std::string, std::string>> quickTimeDate(std::string_view s);
// "+48.8584+002.2945+035.000/" as latitude and longitude; none when it is not
// of that form or out of range.
std::optional<std::pair<double, double>> iso6709(std::string_view s);

// 0 is unset; otherwise 1904-01-01 UTC plus the seconds. A time past the
// year 9999 is unset too: no camera writes one, and it would overflow.
std::optional<videoTime> mp4Time(uint64_t seconds);
// The codec name of a sample entry type ("avc1" → "H.264").
std::string codecName(std::string_view entryType);
// The codec of a sound sample entry type ("mp4a" → "AAC").
std::string audioCodecName(std::string_view entryType);
std::unordered_map<uint32_t, nctgValue> parseNCTG(std::string_view b);

// Reads the clip's facts. Only videoInfoFor calls parseVideo.
Result<videoInfo> parseVideo(const std::string& path);
Result<videoInfo> parseVideoFrom(ReaderAt& r);
// The cached facts of the file as it is now, parsed on a miss. The record is
// shared and must not be changed.
Result<std::shared_ptr<const videoInfo>> videoInfoFor(const std::string& path);

}  // namespace brindlex
