// Helpers shared by the media tests: TIFF and JPEG blocks built byte by byte,
// temporary folders and the outside tools used as oracles.
#pragma once
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "internal/base/runner.h"

namespace brindlex::testutil {

struct Tag {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  std::string data;  // already in the block's byte order
};

// Builds TIFF blocks: IFD0 with optional Exif and GPS directories that it
// points to, values laid out behind each directory.
class TiffBuilder {
 public:
  explicit TiffBuilder(bool bigEndian = false) : big_(bigEndian) {}

  std::string u16(uint16_t v) const {
    std::string s(2, '\0');
    s[big_ ? 0 : 1] = char(v >> 8);
    s[big_ ? 1 : 0] = char(v);
    return s;
  }
  std::string u32(uint32_t v) const {
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++) s[big_ ? 3 - i : i] = char(v >> (8 * i));
    return s;
  }
  Tag ascii(uint16_t tag, const std::string& text) const { return {tag, 2, uint32_t(text.size() + 1), text + '\0'}; }
  Tag shortv(uint16_t tag, uint16_t v) const { return {tag, 3, 1, u16(v)}; }
  Tag longv(uint16_t tag, uint32_t v) const { return {tag, 4, 1, u32(v)}; }
  Tag rationals(uint16_t tag, std::initializer_list<std::pair<uint32_t, uint32_t>> vs, bool isSigned = false) const {
    Tag t{tag, uint16_t(isSigned ? 10 : 5), uint32_t(vs.size()), {}};
    for (auto [n, d] : vs) t.data += u32(n) + u32(d);
    return t;
  }
  Tag undefined(uint16_t tag, const std::string& bytes) const { return {tag, 7, uint32_t(bytes.size()), bytes}; }

  // The header, then the directories in order; the Exif and GPS pointers
  // are added to IFD0 when those lists are not empty. Entries are sorted by
  // tag as TIFF asks (stable, so repeated tags keep their order).
  std::string build(std::vector<Tag> ifd0, std::vector<Tag> exif = {}, std::vector<Tag> gps = {}) const {
    if (!exif.empty()) ifd0.push_back(longv(0x8769, 0));
    if (!gps.empty()) ifd0.push_back(longv(0x8825, 0));
    for (auto* list : {&ifd0, &exif, &gps})
      std::stable_sort(list->begin(), list->end(), [](const Tag& a, const Tag& b) { return a.tag < b.tag; });
    uint32_t off0 = 8;
    uint32_t offE = off0 + dirSize(ifd0);
    uint32_t offG = offE + (exif.empty() ? 0 : dirSize(exif));
    for (Tag& t : ifd0) {
      if (t.tag == 0x8769 && !exif.empty()) t.data = u32(offE);
      if (t.tag == 0x8825 && !gps.empty()) t.data = u32(offG);
    }
    std::string out = big_ ? "MM" : "II";
    out += u16(42) + u32(off0);
    out += dir(ifd0, off0);
    if (!exif.empty()) out += dir(exif, offE);
    if (!gps.empty()) out += dir(gps, offG);
    return out;
  }

  static uint32_t dirSize(const std::vector<Tag>& tags) {
    uint32_t n = 2 + 12 * uint32_t(tags.size()) + 4;
    for (const Tag& t : tags)
      if (t.data.size() > 4) n += uint32_t((t.data.size() + 1) & ~size_t(1));
    return n;
  }
  std::string dir(const std::vector<Tag>& tags, uint32_t at) const {
    std::string head = u16(uint16_t(tags.size())), data;
    uint32_t dataAt = at + 2 + 12 * uint32_t(tags.size()) + 4;
    for (const Tag& t : tags) {
      head += u16(t.tag) + u16(t.type) + u32(t.count);
      if (t.data.size() <= 4) {
        head += t.data + std::string(4 - t.data.size(), '\0');
      } else {
        head += u32(dataAt + uint32_t(data.size()));
        data += t.data;
        if (data.size() % 2) data += '\0';
      }
    }
    return head + u32(0) + data;
  }

 private:
  bool big_;
};

// A JPEG marker segment: FF, marker, big-endian length, body.
inline std::string segment(uint8_t marker, const std::string& body) {
  size_t len = body.size() + 2;
  return std::string{'\xFF', char(marker), char(len >> 8), char(len & 0xFF)} + body;
}

inline std::string exifSegment(const std::string& tiff) { return segment(0xE1, std::string("Exif\0\0", 6) + tiff); }

// A minimal JPEG stream: SOI, the given segments, a baseline frame header of
// the given size, SOS and EOI. Not decodable, but every reader here stops at SOS.
inline std::string fakeJPEG(int w, int h, const std::string& segments = {}, uint8_t sof = 0xC0) {
  std::string frame{8, char(h >> 8), char(h & 0xFF), char(w >> 8), char(w & 0xFF), 1, 1, 0x11, 0};
  return std::string("\xFF\xD8", 2) + segments + segment(sof, frame) + segment(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6)) +
         std::string("\x12\x34\xFF\xD9", 4);
}

// Where the application segments after SOI end: the place for an MPF index.
inline size_t afterAppSegments(const std::string& jpeg) {
  size_t p = 2;
  while (p + 4 <= jpeg.size() && uint8_t(jpeg[p]) == 0xFF && uint8_t(jpeg[p + 1]) >= 0xE0 &&
         uint8_t(jpeg[p + 1]) <= 0xEF)
    p += 2 + (size_t(uint8_t(jpeg[p + 2])) << 8 | uint8_t(jpeg[p + 3]));
  return p;
}

// One MPF index entry: the picture's byte size and its offset from the MPF base.
struct MPEntry {
  uint32_t size = 0;
  uint32_t offset = 0;
};

// The APP2 segment of an MPF index over the given entries.
inline std::string mpfSegment(const std::vector<MPEntry>& entries, uint32_t countOverride = 0, bool big = true) {
  TiffBuilder t(big);
  uint32_t n = uint32_t(entries.size());
  std::string block = std::string(big ? "MM" : "II") + t.u16(42) + t.u32(8);
  block += t.u16(3);
  block += t.u16(0xB000) + t.u16(7) + t.u32(4) + "0100";
  block += t.u16(0xB001) + t.u16(4) + t.u32(1) + t.u32(n);
  block += t.u16(0xB002) + t.u16(7) + t.u32(countOverride ? countOverride : 16 * n) + t.u32(8 + 2 + 36 + 4);
  block += t.u32(0);
  for (size_t i = 0; i < entries.size(); i++)
    block += t.u32(i == 0 ? 0x20030000 : 0x00010001) + t.u32(entries[i].size) + t.u32(entries[i].offset) + t.u32(0);
  return segment(0xE2, std::string("MPF\0", 4) + block);
}

// A camera-like file: the primary JPEG with an MPF index after its application
// segments, then the further pictures, as cameras store them.
inline std::string withMPF(const std::string& primary, const std::vector<std::string>& extras) {
  size_t at = afterAppSegments(primary);
  std::vector<MPEntry> entries(extras.size() + 1);
  std::string probe = mpfSegment(entries);
  uint32_t primarySize = uint32_t(primary.size() + probe.size());
  uint32_t base = uint32_t(at + 8);
  entries[0].size = primarySize;
  uint32_t pos = primarySize;
  for (size_t i = 0; i < extras.size(); i++) {
    entries[i + 1] = {uint32_t(extras[i].size()), pos - base};
    pos += uint32_t(extras[i].size());
  }
  std::string out = primary.substr(0, at) + mpfSegment(entries) + primary.substr(at);
  for (const std::string& e : extras) out += e;
  return out;
}

// A temporary folder removed when the test ends.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "brindlex-media-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  std::string write(const std::string& name, const std::string& data) const {
    std::ofstream(file(name), std::ios::binary) << data;
    return file(name);
  }

 private:
  std::string path_;
};

inline std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline bool haveTool(const std::string& name) { return !lookPath(name).empty(); }

// Runs a tool and gives its standard output, or fails the calling test.
inline std::string runTool(const std::vector<std::string>& argv) {
  auto r = runProgram(argv, std::chrono::seconds(60));
  if (!r || r->exitCode != 0) {
    std::string msg = argv[0] + " failed: " + (r ? r->err : r.error().message());
    throw std::runtime_error(msg);
  }
  return r->out;
}

}  // namespace brindlex::testutil
