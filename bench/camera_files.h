// Camera-like JPEG files for the picture benchmarks: a 24-megapixel main
// picture with EXIF orientation, then an MPF index with a 160 × 120
// thumbnail and a 1620 × 1080 preview behind it, as cameras store them.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/imaging/jpeg_codec.h"
#include "internal/base/files.h"

namespace brindlex::benchfiles {

[[noreturn]] inline void die(const std::string& what, const std::string& msg) {
  std::fprintf(stderr, "%s: %s\n", what.c_str(), msg.c_str());
  std::exit(1);
}

// Smooth light, a few edges and fine grain, so that the JPEG holds about as much as a camera's.
inline Picture makePhoto(int w, int h, unsigned seed) {
  auto made = newRaster(w, h, false);
  if (!made.ok()) die("camera files", made.error().message());
  ImagePtr p = std::move(made.value());
  std::vector<std::thread> ts;
  int n = int(std::max(1u, std::thread::hardware_concurrency()));
  for (int t = 0; t < n; t++)
    ts.emplace_back([&, t] {
      uint32_t rng = seed * 2654435761u + uint32_t(t) * 40503u + 1;
      for (int y = t; y < h; y += n) {
        uint8_t* row = p->row(y);
        for (int x = 0; x < w; x++) {
          rng = rng * 1664525u + 1013904223u;
          int grain = int(rng >> 28) - 8;
          double fx = double(x) / w, fy = double(y) / h;
          int r = int(120 + 90 * std::sin(6 * fx + seed) * std::cos(4 * fy)) + grain;
          int g = int(110 + 80 * std::sin(9 * fy + 2 * fx)) + grain;
          int b = ((x / 97 + y / 131) % 3 == 0 ? 190 : 70) + grain;
          row[4 * x] = uint8_t(std::clamp(r, 0, 255));
          row[4 * x + 1] = uint8_t(std::clamp(g, 0, 255));
          row[4 * x + 2] = uint8_t(std::clamp(b, 0, 255));
          row[4 * x + 3] = 255;
        }
      }
    });
  for (auto& t : ts) t.join();
  return p;
}

inline std::string be16(int v) { return std::string{char(v >> 8), char(v & 0xFF)}; }
inline std::string be32(uint32_t v) { return be16(int(v >> 16)) + be16(int(v & 0xFFFF)); }
inline std::string segment(uint8_t marker, const std::string& body) {
  return std::string{'\xFF', char(marker)} + be16(int(body.size() + 2)) + body;
}

// EXIF holding only an orientation, as the first segment after SOI.
inline std::string exifOrientation(int o) {
  std::string tiff = "MM" + be16(42) + be32(8) + be16(1) + be16(0x0112) + be16(3) + be32(1) + be16(o) + be16(0) + be32(0);
  return segment(0xE1, std::string("Exif\0\0", 6) + tiff);
}

// The primary picture with an MPF index after its application segments and
// the further pictures behind it; offsets count from the MPF block's start.
inline std::string camera(const std::string& primary, const std::vector<std::string>& extras) {
  size_t at = 2;
  while (at + 4 <= primary.size() && uint8_t(primary[at]) == 0xFF && uint8_t(primary[at + 1]) >= 0xE0 &&
         uint8_t(primary[at + 1]) <= 0xEF)
    at += 2 + (size_t(uint8_t(primary[at + 2])) << 8 | uint8_t(primary[at + 3]));
  auto mpf = [&](const std::vector<std::pair<uint32_t, uint32_t>>& entries) {
    uint32_t n = uint32_t(entries.size());
    std::string b = "MM" + be16(42) + be32(8) + be16(3);
    b += be16(0xB000) + be16(7) + be32(4) + "0100";
    b += be16(0xB001) + be16(4) + be32(1) + be32(n);
    b += be16(0xB002) + be16(7) + be32(16 * n) + be32(8 + 2 + 36 + 4);
    b += be32(0);
    for (size_t i = 0; i < entries.size(); i++)
      b += be32(i == 0 ? 0x20030000 : 0x00010001) + be32(entries[i].first) + be32(entries[i].second) + be32(0);
    return segment(0xE2, std::string("MPF\0", 4) + b);
  };
  std::vector<std::pair<uint32_t, uint32_t>> entries(extras.size() + 1);
  uint32_t primarySize = uint32_t(primary.size() + mpf(entries).size());
  uint32_t base = uint32_t(at + 8), pos = primarySize;
  entries[0] = {primarySize, 0};
  for (size_t i = 0; i < extras.size(); i++) {
    entries[i + 1] = {uint32_t(extras[i].size()), pos - base};
    pos += uint32_t(extras[i].size());
  }
  std::string out = primary.substr(0, at) + mpf(entries) + primary.substr(at);
  for (const auto& e : extras) out += e;
  return out;
}

// count camera files CAM_1000.jpg and on in dir (kept when already there);
// every second one is turned by its EXIF orientation. Returns their names.
inline std::vector<std::string> makeCameraFiles(const std::string& dir, int count) {
  std::vector<std::string> names;
  auto must = [](Result<std::string> r, const char* what) {
    if (!r.ok()) die(what, r.error().message());
    return std::move(r.value());
  };
  for (int i = 0; i < count; i++) {
    std::string name = "CAM_" + std::to_string(1000 + i) + ".jpg";
    names.push_back(name);
    std::string f = joinPath(dir, name);
    if (pathExists(f)) continue;
    std::string main = must(encodeJPEGBytes(makePhoto(6000, 4000, unsigned(i + 1)), 92), "encode main");
    main = main.substr(0, 2) + exifOrientation(i % 2 ? 6 : 1) + main.substr(2);
    std::string preview = must(encodeJPEGBytes(makePhoto(1620, 1080, unsigned(i + 1)), 90), "encode preview");
    std::string thumb = must(encodeJPEGBytes(makePhoto(160, 120, unsigned(i + 1)), 90), "encode thumbnail");
    if (auto s = writeAtomic(f, camera(main, {thumb, preview}), 0644); !s) die("camera files", s.error().message());
  }
  return names;
}

}  // namespace brindlex::benchfiles
