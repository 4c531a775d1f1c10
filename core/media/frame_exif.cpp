#include "core/media/frame_exif.h"

#include <cstdint>
#include <vector>

namespace brindlex {

namespace {

constexpr uint16_t kASCII = 2, kSHORT = 3, kLONG = 4;

void le16(std::string& b, uint32_t v) {
  b += char(v & 0xFF);
  b += char((v >> 8) & 0xFF);
}
void le32(std::string& b, uint32_t v) {
  le16(b, v & 0xFFFF);
  le16(b, v >> 16);
}

struct entry {
  uint16_t tag, type;
  uint32_t count;
  std::string value;  // the value's bytes; a pointer's is filled in on layout
};

entry ascii(uint16_t tag, const std::string& s) {
  std::string v = s;
  v += '\0';
  return {tag, kASCII, uint32_t(v.size()), v};
}

// One IFD at offset off (from the "II"): entries, next offset 0, data area.
std::string layoutIFD(std::vector<entry>& es, uint32_t off) {
  std::string b;
  uint32_t data = off + 2 + 12 * uint32_t(es.size()) + 4;
  std::string area;
  le16(b, uint32_t(es.size()));
  for (const entry& e : es) {
    le16(b, e.tag);
    le16(b, e.type);
    le32(b, e.count);
    if (e.value.size() <= 4) {
      std::string v = e.value;
      v.resize(4, '\0');
      b += v;
    } else {
      le32(b, data + uint32_t(area.size()));
      area += e.value;
      if (area.size() % 2) area += '\0';
    }
  }
  le32(b, 0);
  return b + area;
}

}  // namespace

std::string frameExif(const std::string& make, const std::string& model, const std::string& captureTime,
                      const std::string& subSec, const std::string& description) {
  std::vector<entry> ifd0;
  ifd0.push_back(ascii(0x010E, description));
  if (!make.empty()) ifd0.push_back(ascii(0x010F, make));
  if (!model.empty()) ifd0.push_back(ascii(0x0110, model));
  {
    std::string v;
    le16(v, 1);
    ifd0.push_back({0x0112, kSHORT, 1, v});
  }
  ifd0.push_back(ascii(0x0131, "Brindlex"));
  bool timed = !captureTime.empty();
  if (timed) {
    ifd0.push_back(ascii(0x0132, captureTime));
    ifd0.push_back({0x8769, kLONG, 1, std::string(4, '\0')});
  }
  // The pointer's value is the Exif IFD's offset, known once IFD0 is laid out;
  // its size does not depend on that value.
  std::string first = layoutIFD(ifd0, 8);
  std::string tiff = "II";
  le16(tiff, 42);
  le32(tiff, 8);
  if (timed) {
    uint32_t exifOff = 8 + uint32_t(first.size());
    std::string v;
    le32(v, exifOff);
    ifd0.back().value = v;
    first = layoutIFD(ifd0, 8);
    std::vector<entry> exif = {ascii(0x9003, captureTime), ascii(0x9291, subSec)};
    tiff += first + layoutIFD(exif, exifOff);
  } else {
    tiff += first;
  }
  return std::string("Exif\0\0", 6) + tiff;
}

std::string insertAPP1(std::string_view jpeg, std::string_view block) {
  if (block.size() + 2 > 65535 || jpeg.size() < 2) return std::string(jpeg);
  size_t at = 2;
  if (jpeg.size() > 6 && uint8_t(jpeg[2]) == 0xFF && uint8_t(jpeg[3]) == 0xE0) {
    size_t len = size_t(uint8_t(jpeg[4])) << 8 | uint8_t(jpeg[5]);
    // An APP0 whose length runs past the end (or cannot hold itself) is not
    // trusted: the segment goes after SOI.
    if (len >= 2 && 4 + len <= jpeg.size()) at = 4 + len;
  }
  size_t segLen = block.size() + 2;
  std::string out;
  out.reserve(jpeg.size() + segLen + 2);
  out.append(jpeg.substr(0, at));
  out += char(0xFF);
  out += char(0xE1);
  out += char(segLen >> 8);
  out += char(segLen & 0xFF);
  out.append(block);
  out.append(jpeg.substr(at));
  return out;
}

}  // namespace brindlex
