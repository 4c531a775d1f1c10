/*
 * Builds the block in two passes: entries are first collected in three lists, then the lists are
 * written one after another as TIFF directories. Both pointer entries need the offset of a
 * directory that is not written yet, so sizes are computed beforehand and must match what the
 * writer appends byte for byte. Offsets count from the "II" mark, and the "Exif" prefix is
 * therefore added last.
 */
#include "core/export/export_exif.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace brindlex {

namespace {

void put16(std::string& b, uint32_t v) {
  b += char(v & 0xff);
  b += char((v >> 8) & 0xff);
}
void put32(std::string& b, uint32_t v) {
  put16(b, v & 0xffff);
  put16(b, v >> 16);
}

// The closing NUL counts as part of the value: "Abc" has count 4 and fits the entry's field,
// "Abcd" has count 5 and is stored out of line.
ent ascii(uint16_t tag, std::string_view s) {
  std::string v(s);
  v += '\0';
  return {tag, 2, uint32_t(v.size()), v, 0};
}

// Whole numbers of a coordinate; NaN and values beyond 32 bits are held at the ends.
uint32_t whole(double x) {
  if (!(x > 0)) return 0;
  return x < 4294967295.0 ? uint32_t(x) : 4294967295u;
}

// Degrees, minutes and ten-thousandths of seconds of |v|. The seconds are
// not carried into the minutes, so a fraction just below a minute may give
// 600000/10000.
ent dms(uint16_t tag, double v) {
  // The sign is dropped here and kept by the N/S or E/W entry. For -33.8568 the degrees are 33,
  // 0.8568 * 60 = 51.408 gives 51 minutes, and 0.408 * 60 * 10000 gives 244800.
  double a = std::fabs(v);
  double deg = std::floor(a);
  double f = a - deg;
  double min = std::floor(60 * f);
  double sec = std::round((60 * f - min) * 60 * 10000);
  std::string b;
  put32(b, whole(deg));
  put32(b, 1);
  put32(b, whole(min));
  put32(b, 1);
  put32(b, whole(sec));
  put32(b, 10000);
  return {tag, 5, 3, b, 0};
}

// Counts the padding byte of odd values too, as writeDir adds it. Pointer entries have an empty
// val and add nothing.
uint32_t outOfLine(const std::vector<ent>& d) {
  uint32_t n = 0;
  for (const ent& e : d)
    if (e.val.size() > 4) n += uint32_t(e.val.size() + (e.val.size() & 1));
  return n;
}

// Two bytes of entry count, 12 per entry and four for the next-directory offset, then the long
// values.
uint32_t sizeOf(const std::vector<ent>& d) { return 2 + 12 * uint32_t(d.size()) + 4 + outOfLine(d); }

void writeDir(std::string& tiff, const std::vector<ent>& d, uint32_t exifAt, uint32_t gpsAt) {
  // The directory starts at the current end of tiff, so the caller must append the directories in
  // the order in which it computed their offsets.
  uint32_t at = uint32_t(tiff.size());
  uint32_t area = at + 2 + 12 * uint32_t(d.size()) + 4;
  std::string values;
  put16(tiff, uint32_t(d.size()));
  for (const ent& e : d) {
    put16(tiff, e.tag);
    put16(tiff, e.typ);
    put32(tiff, e.count);
    if (e.ptr == 1) {
      put32(tiff, exifAt);
    } else if (e.ptr == 2) {
      put32(tiff, gpsAt);
    } else if (e.val.size() > 4) {
      put32(tiff, area + uint32_t(values.size()));
      values += e.val;
      if (e.val.size() & 1) values += '\0';
    } else {
      std::string field = e.val;
      // Short values stand at the start of the field, filled up with zeros to four bytes.
      field.resize(4, '\0');
      tiff += field;
    }
  }
  put32(tiff, 0);
  tiff += values;
}

void sortByTag(std::vector<ent>& d) {
  // TIFF wants the entries of a directory in ascending tag order.
  std::stable_sort(d.begin(), d.end(), [](const ent& a, const ent& b) { return a.tag < b.tag; });
}

}  // namespace

std::string exportExif(std::string_view make, std::string_view model, std::string_view captureTime,
                       std::string_view subSec, std::string_view description, std::string_view artist,
                       std::string_view copyright, std::string_view uniqueID, std::string_view bodySerial,
                       bool hasLocation, double latitude, double longitude) {
  std::vector<ent> ifd0, exif, gps;
  if (!description.empty()) ifd0.push_back(ascii(0x010E, description));
  if (!make.empty()) ifd0.push_back(ascii(0x010F, make));
  if (!model.empty()) ifd0.push_back(ascii(0x0110, model));
  std::string one;
  put16(one, 1);
  ifd0.push_back({0x0112, 3, 1, one, 0});
  ifd0.push_back(ascii(0x0131, "Brindlex"));
  if (!captureTime.empty()) ifd0.push_back(ascii(0x0132, captureTime));
  if (!artist.empty()) ifd0.push_back(ascii(0x013B, artist));
  if (!copyright.empty()) ifd0.push_back(ascii(0x8298, copyright));
  // Written even when the Exif directory turns out empty; that directory then takes six bytes.
  ifd0.push_back({0x8769, 4, 1, "", 1});
  if (hasLocation) ifd0.push_back({0x8825, 4, 1, "", 2});

  if (!captureTime.empty()) exif.push_back(ascii(0x9003, captureTime));
  if (!captureTime.empty() && !subSec.empty()) exif.push_back(ascii(0x9291, subSec));
  if (!uniqueID.empty()) exif.push_back(ascii(0xA420, uniqueID));
  if (!bodySerial.empty()) exif.push_back(ascii(0xA431, bodySerial));

  if (hasLocation) {
    // The explicit length keeps the two zero bytes, at which a plain C string would end.
    gps.push_back({0, 1, 4, std::string("\x02\x03\x00\x00", 4), 0});
    gps.push_back(ascii(1, latitude < 0 ? "S" : "N"));
    gps.push_back(dms(2, latitude));
    gps.push_back(ascii(3, longitude < 0 ? "W" : "E"));
    gps.push_back(dms(4, longitude));
  }
  sortByTag(ifd0);
  sortByTag(exif);
  sortByTag(gps);

  // The first directory follows the 8-byte header. Without a location gpsAt is still computed, but
  // no entry refers to it.
  uint32_t exifAt = 8 + sizeOf(ifd0);
  uint32_t gpsAt = exifAt + sizeOf(exif);
  std::string tiff = "II";
  put16(tiff, 42);
  put32(tiff, 8);
  writeDir(tiff, ifd0, exifAt, gpsAt);
  writeDir(tiff, exif, exifAt, gpsAt);
  if (hasLocation) writeDir(tiff, gps, exifAt, gpsAt);
  return std::string("Exif\0\0", 6) + tiff;
}

}  // namespace brindlex
