/*
 * Turns one TIFF block into capture facts, then into a Meta. parseExifTIFF fills an exifInfo from
 * the first directory, follows its pointer to the Exif directory, and hands over to the maker-note
 * reader last. finish works on those stored facts alone: captureTime parses the date, and
 * rotateBox turns the focus boxes upright before they are clipped to the picture. A missing
 * directory is not an error; the facts gathered up to then are returned and the rest keep their
 * defaults.
 */
#include "core/media/exif_info.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "core/media/camera.h"
#include "internal/base/gofmt.h"

namespace brindlex {

namespace {

constexpr uint16_t kTagMake = 271;
constexpr uint16_t kTagModel = 272;
constexpr uint16_t kTagOrientation = 274;
constexpr uint16_t kTagExifIFD = 34665;
constexpr uint16_t kTagDateTimeOriginal = 36867;
constexpr uint16_t kTagSubSecTimeOriginal = 37521;
constexpr uint16_t kTagMakerNote = 37500;
constexpr uint16_t kTagBodySerial = 42033;
constexpr uint16_t kTagPixelX = 40962;
constexpr uint16_t kTagPixelY = 40963;

// e is dereferenced unchecked, so callers test the result of findTag first.
std::string trimmedStr(const tiffReader& r, const ifdEntry* e) { return std::string(trimSpace(r.str(*e))); }

// Strips NUL and space padding at the end only. A leading space survives, which makes captureTime
// refuse the date.
std::string_view trimTrailing(std::string_view s) {
  while (!s.empty() && (s.back() == '\0' || s.back() == ' ')) s.remove_suffix(1);
  return s;
}

// Exactly n ASCII digits at s[at...]; -1 otherwise.
int digits(std::string_view s, size_t at, size_t n) {
  // There is no bounds check: at + n must not exceed s.size(). captureTime ensures this by testing
  // for 19 characters first.
  int v = 0;
  for (size_t i = at; i < at + n; i++) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, since it indexes the table; captureTime checks the month before it calls
// this.
int daysIn(int y, int m) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leapYear(y) ? 29 : days[m - 1];
}

}  // namespace

exifInfo parseExifTIFF(std::string_view block) {
  exifInfo x;
  auto r = newTIFFReader(block);
  if (!r) return x;
  auto ifd0 = r->readIFD(r->firstIFD());
  if (!ifd0) return x;
  const auto& primary = ifd0->entries;
  if (const ifdEntry* e = findTag(primary, kTagOrientation)) {
    uint32_t o = r->uint(*e);
    // Tested as 32 bits before narrowing: 65537 cast first would become 1 and pass as valid.
    if (o >= 1 && o <= 8) x.Orient = uint16_t(o);
  }
  if (const ifdEntry* e = findTag(primary, kTagMake)) x.Make = trimmedStr(*r, e);
  if (const ifdEntry* e = findTag(primary, kTagModel)) x.Model = trimmedStr(*r, e);
  const ifdEntry* ptr = findTag(primary, kTagExifIFD);
  if (!ptr) return x;
  auto exif = r->readIFD(r->valueOffset(*ptr));
  if (!exif) return x;
  x.readExifIFD(*r, exif->entries);
  if (const ifdEntry* e = findTag(exif->entries, kTagPixelX)) x.pixW = r->uint(*e);
  if (const ifdEntry* e = findTag(exif->entries, kTagPixelY)) x.pixH = r->uint(*e);
  // Last: the maker-note readers need Make and the pixel size.
  if (const ifdEntry* e = findTag(exif->entries, kTagMakerNote)) x.readMakerNote(*r, *e);
  return x;
}

void exifInfo::readExifIFD(const tiffReader& r, const std::vector<ifdEntry>& entries) {
  if (const ifdEntry* e = findTag(entries, kTagDateTimeOriginal)) DTO = std::string(r.str(*e));
  if (const ifdEntry* e = findTag(entries, kTagSubSecTimeOriginal)) SubSec = trimmedStr(r, e);
  if (Serial.empty())
    if (const ifdEntry* e = findTag(entries, kTagBodySerial)) Serial = trimmedStr(r, e);
}

std::pair<int64_t, std::string> captureTime(std::string_view dateTime, std::string_view subSec) {
  std::string_view dt = trimTrailing(dateTime);
  std::string_view sub = trimTrailing(subSec);
  // "YYYY:MM:DD hh:mm:ss", nothing more or less.
  if (dt.size() != 19 || dt[4] != ':' || dt[7] != ':' || dt[10] != ' ' || dt[13] != ':' || dt[16] != ':')
    return {0, {}};
  int y = digits(dt, 0, 4), mo = digits(dt, 5, 2), d = digits(dt, 8, 2);
  int h = digits(dt, 11, 2), mi = digits(dt, 14, 2), s = digits(dt, 17, 2);
  // digits gives -1 for a non-digit; the lower bounds catch it, for month and day through the < 1
  // tests. Second 60 is refused too.
  if (y < 0 || mo < 1 || mo > 12 || d < 1 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59) return {0, {}};
  if (d > daysIn(y, mo)) return {0, {}};
  // Dates before 1970 come out negative: 1969:12:31 23:59:59 is -86400 + 86399 = -1 second, so
  // -1000 ms.
  int64_t secs = daysFromCivil(y, unsigned(mo), unsigned(d)) * 86400 + int64_t(h) * 3600 + mi * 60 + s;
  int64_t ms = secs * 1000;
  std::string text = fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", y, mo, d, h, mi, s);
  // all_of is true for an empty range, hence the separate test for empty.
  bool allDigits = !sub.empty() && std::all_of(sub.begin(), sub.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (allDigits) {
    std::string num = "0." + std::string(sub);
    double frac = 0;
    std::from_chars(num.data(), num.data() + num.size(), frac);
    // The number is rounded but the text is cut to three digits: "0999" adds int(99.9 + 0.5) = 100
    // ms, yet the text ends in ".099".
    ms += int64_t(1000 * frac + 0.5);
    text += '.';
    text += sub.substr(0, 3);
  }
  return {ms, text};
}

// Coordinates are fractions of the picture, so 1 is the far edge. Orientations 5 to 8 also swap
// width and height. With 6, {0.1, 0.2, 0.3, 0.4} gets x = 1 - 0.2 - 0.4 = 0.4 and becomes {0.4,
// 0.1, 0.4, 0.3}.
AFBox rotateBox(int orientation, AFBox b) {
  switch (orientation) {
    case 2:
      return {1 - b.X - b.W, b.Y, b.W, b.H};
    case 3:
      return {1 - b.X - b.W, 1 - b.Y - b.H, b.W, b.H};
    case 4:
      return {b.X, 1 - b.Y - b.H, b.W, b.H};
    case 5:
      return {b.Y, b.X, b.H, b.W};
    case 6:
      return {1 - b.Y - b.H, b.X, b.H, b.W};
    case 7:
      return {1 - b.Y - b.H, 1 - b.X - b.W, b.H, b.W};
    case 8:
      return {b.Y, 1 - b.X - b.W, b.H, b.W};
    default:
      return b;
  }
}

Meta exifInfo::finish(int width, int height, int orientation) const {
  Meta m;
  if (orientation >= 5 && orientation <= 8) {
    m.W = height;
    m.H = width;
  } else {
    m.W = width;
    m.H = height;
  }
  std::tie(m.T, m.TS) = captureTime(DTO, SubSec);
  m.Cam = shortModel(Make, Model);
  // Needs m.Cam from the line above, and takes the date as stored, not the parsed text.
  m.Shot = shotID(m.Cam, Serial, Shutter, DTO, SubSec);
  for (const AFBox& raw : AF) {
    AFBox b = rotateBox(orientation, raw);
    double left = std::max(0.0, b.X), top = std::max(0.0, b.Y);
    double w = std::min(1.0, b.X + b.W) - left, h = std::min(1.0, b.Y + b.H) - top;
    // Drops a box that lies wholly outside: x 1.2 with w 0.1 leaves 1 - 1.2 = -0.2.
    if (!(w > 0) || !(h > 0)) continue;
    m.AF.push_back({left, top, w, h});
  }
  return m;
}

}  // namespace brindlex
