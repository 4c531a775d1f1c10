// Maker notes built byte by byte to each maker's layout, placed inside an
// EXIF block, for the tests, the fuzz seeds and the benchmark.
#pragma once
#include <algorithm>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/media/media_test_util.h"

namespace brindlex::testutil {

inline std::vector<Tag> sortedTags(std::vector<Tag> tags) {
  std::stable_sort(tags.begin(), tags.end(), [](const Tag& a, const Tag& b) { return a.tag < b.tag; });
  return tags;
}

// An EXIF TIFF block whose Exif directory holds a maker note. Some makers
// count the note's offsets from the enclosing block, so the note is made by
// note(offset of the note in the block); its size must not depend on it.
inline std::string exifWithNote(bool big, std::vector<Tag> ifd0, std::vector<Tag> exif,
                                const std::function<std::string(uint32_t)>& note, std::vector<Tag> gps = {}) {
  TiffBuilder t(big);
  size_t size = note(0).size();
  std::string marker(size, '\0');
  for (size_t i = 0; i < size; i++) marker[i] = char(0xA5 ^ (i * 131 + 7));
  auto build = [&](const std::string& data) {
    std::vector<Tag> e = exif;
    e.push_back(t.undefined(37500, data));
    return t.build(sortedTags(ifd0), sortedTags(e), sortedTags(gps));
  };
  std::string probe = build(marker);
  size_t at = probe.find(marker);
  if (at == std::string::npos) throw std::logic_error("maker note not found in its block");
  std::string real = note(uint32_t(at));
  if (real.size() != size) throw std::logic_error("maker note size depends on its offset");
  return build(real);
}

// Nikon: "Nikon" 0 2 0x10 0 0, then a TIFF block of its own.
inline std::string nikonNote(const std::vector<Tag>& tags, bool big = true) {
  return std::string("Nikon\0\x02\x10\0\0", 10) + TiffBuilder(big).build(sortedTags(tags));
}

// Nikon AFInfo2 data: the version, zeros, and the six numbers of the focus
// block at pos (picture size, area centre, area size), padded to len bytes.
inline std::string nikonAFInfo2(const TiffBuilder& t, const std::string& version, size_t pos,
                                std::vector<uint16_t> block, size_t len = 0, uint8_t contrastDetect = 0) {
  std::string d = version.substr(0, 4);
  d.resize(std::max(len, pos + 2 * block.size()), '\0');
  d[4] = char(contrastDetect);
  for (size_t i = 0; i < block.size(); i++) d.replace(pos + 2 * i, 2, t.u16(block[i]));
  return d;
}

// Sony: optionally "SONY DSC " and three zero bytes, then a directory whose
// offsets count from the enclosing block (note at noteAt).
inline std::string sonyNote(const TiffBuilder& t, uint32_t noteAt, const std::vector<Tag>& tags, bool header = true) {
  std::string head = header ? std::string("SONY DSC \0\0\0", 12) : std::string();
  return head + t.dir(sortedTags(tags), noteAt + uint32_t(head.size()));
}

// Fujifilm: "FUJIFILM", the little-endian offset 12 of the directory, then
// the directory; offsets count from the note's start.
inline std::string fujiNote(const std::vector<Tag>& tags) {
  TiffBuilder le(false);
  return std::string("FUJIFILM") + le.u32(12) + le.dir(sortedTags(tags), 12);
}

// Olympus ("OLYMPUS" 0, byte order, 3 0) or OM System ("OM SYSTEM" 0 0 0,
// byte order, 4 0): the main directory with a camera-settings directory
// (tag 0x2020, type IFD) behind it; offsets count from the note's start.
inline std::string olympusNote(bool omSystem, bool big, const std::vector<Tag>& settings,
                               const std::vector<Tag>& extraMain = {}) {
  TiffBuilder t(big);
  std::string order = big ? "MM" : "II";
  std::string head = omSystem ? std::string("OM SYSTEM\0\0\0", 12) + order + std::string("\x04\0", 2)
                              : std::string("OLYMPUS\0", 8) + order + std::string("\x03\0", 2);
  uint32_t mainAt = uint32_t(head.size());
  std::vector<Tag> main = extraMain;
  main.push_back(t.undefined(0x0000, "0100"));
  main.push_back(Tag{0x2020, 13, 1, t.u32(0)});
  main = sortedTags(main);
  uint32_t settingsAt = mainAt + TiffBuilder::dirSize(main);
  for (Tag& m : main)
    if (m.tag == 0x2020) m.data = t.u32(settingsAt);
  return head + t.dir(main, mainAt) + t.dir(sortedTags(settings), settingsAt);
}

// Olympus AF point selected: five signed rationals, the last four x1 y1 x2 y2.
inline Tag olympusAFPoint(const TiffBuilder& t, std::pair<int32_t, int32_t> x1, std::pair<int32_t, int32_t> y1,
                          std::pair<int32_t, int32_t> x2, std::pair<int32_t, int32_t> y2) {
  return t.rationals(0x0305,
                     {{0, 1},
                      {uint32_t(x1.first), uint32_t(x1.second)},
                      {uint32_t(y1.first), uint32_t(y1.second)},
                      {uint32_t(x2.first), uint32_t(x2.second)},
                      {uint32_t(y2.first), uint32_t(y2.second)}},
                     true);
}

// Canon: a directory at the note's start, offsets of the enclosing block.
inline std::string canonNote(const TiffBuilder& t, uint32_t noteAt, const std::vector<Tag>& tags) {
  return t.dir(sortedTags(tags), noteAt);
}

struct canonPoint {
  int16_t w = 0, h = 0, x = 0, y = 0;
  bool inFocus = false, selected = false;
};

// Canon AFInfo2 (tag 0x26, SHORT): size in bytes, area mode, point count,
// valid count, picture and AF picture sizes, the points' arrays and bit words.
inline Tag canonAFInfo2(const TiffBuilder& t, const std::vector<canonPoint>& pts, int16_t valid, int16_t afW,
                        int16_t afH, int16_t numOverride = 0) {
  size_t n = pts.size(), m = (n + 15) / 16;
  std::vector<int16_t> v = {0, 2, int16_t(numOverride ? numOverride : n), valid, afW, afH, afW, afH};
  for (auto& p : pts) v.push_back(p.w);
  for (auto& p : pts) v.push_back(p.h);
  for (auto& p : pts) v.push_back(p.x);
  for (auto& p : pts) v.push_back(p.y);
  std::vector<uint16_t> focus(m), sel(m);
  for (size_t i = 0; i < n; i++) {
    if (pts[i].inFocus) focus[i / 16] |= uint16_t(1u << (i % 16));
    if (pts[i].selected) sel[i / 16] |= uint16_t(1u << (i % 16));
  }
  for (uint16_t f : focus) v.push_back(int16_t(f));
  for (uint16_t s : sel) v.push_back(int16_t(s));
  v.push_back(0);  // cameras end the record with a spare word
  v[0] = int16_t(2 * v.size());
  std::string data;
  for (int16_t x : v) data += t.u16(uint16_t(x));
  return Tag{0x0026, 3, uint32_t(v.size()), data};
}

}  // namespace brindlex::testutil
