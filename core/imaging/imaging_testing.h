// Helpers shared by the tests of this folder (never built into the program).
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/imaging/image.h"
#include "core/imaging/thumbs.h"
#include "internal/base/files.h"
#include "internal/base/runner.h"

namespace brindlex::imgtest {

struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/bdimgXXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string file(const std::string& name) const { return path + "/" + name; }
};

inline void writeBytes(const std::string& path, std::string_view data) {
  ASSERT_TRUE(writeAtomic(path, data, 0644).ok()) << path;
}

// Runs a tool and returns its standard output; fails the test when the tool
// is missing or fails.
inline std::string tool(const std::vector<std::string>& argv) {
  if (lookPath(argv[0]).empty()) {
    ADD_FAILURE() << argv[0] << " is not installed (scripts/setup installs it)";
    return {};
  }
  auto r = runProgram(argv, std::chrono::seconds(60));
  if (!r.ok()) {
    ADD_FAILURE() << argv[0] << ": " << r.error().message();
    return {};
  }
  EXPECT_EQ(r->exitCode, 0) << argv[0] << " failed: " << r->err;
  return r->out;
}

// A raster of random premultiplied pixels (colour never above alpha).
inline ImagePtr randomRaster(int w, int h, unsigned seed, bool alpha = true) {
  ImagePtr p = newRaster(w, h).value();
  std::mt19937 rng(seed);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint8_t* q = p->row(y) + 4 * x;
      uint8_t a = alpha ? uint8_t(rng() % 256) : 255;
      for (int c = 0; c < 3; c++) q[c] = uint8_t(rng() % (unsigned(a) + 1));
      q[3] = a;
    }
  return p;
}

// A smooth opaque picture (gradients and a few edges), like a photo for codecs.
inline ImagePtr photoLike(int w, int h) {
  ImagePtr p = newRaster(w, h).value();
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint8_t* q = p->row(y) + 4 * x;
      q[0] = uint8_t(255 * x / std::max(1, w - 1));
      q[1] = uint8_t(255 * y / std::max(1, h - 1));
      q[2] = uint8_t(((x / 16 + y / 16) % 2) ? 200 : 40);
      q[3] = 255;
    }
  return p;
}

// ---- Stand-ins for the media formats module's JPEG helpers, written after
// the same rules, so these tests do not depend on that module.

inline Status testWalkJPEG(ReaderAt& r, int64_t off, const SegmentVisitor& visit) {
  uint8_t b[4];
  BD_TRY(r.readFull(b, 2, off));
  if (b[0] != 0xFF || b[1] != 0xD8) return Error("no embedded preview", ErrKind::NoEmbeddedPreview);
  int64_t p = off + 2;
  for (int n = 0; n < 64; n++) {
    BD_TRY(r.readFull(b, 4, p));
    if (b[0] != 0xFF) return Error("no embedded preview", ErrKind::NoEmbeddedPreview);
    if (b[1] == 0xD9 || b[1] == 0xDA) return {};
    if (b[1] == 0xFF) {
      p++;
      continue;
    }
    int len = b[2] << 8 | b[3];
    if (len < 2) return Error("no embedded preview", ErrKind::NoEmbeddedPreview);
    auto stop = visit(b[1], p + 4, len - 2);
    if (!stop.ok()) return stop.error();
    if (stop.value()) return {};
    p += len + 2;
  }
  return {};
}

inline std::pair<int, int> testJpegSizeAt(ReaderAt& r, int64_t off) {
  int w = 0, h = 0;
  (void)testWalkJPEG(r, off, [&](uint8_t m, int64_t body, int64_t) -> Result<bool> {
    if (m < 0xC0 || m > 0xCF || m == 0xC4 || m == 0xC8 || m == 0xCC) return false;
    uint8_t b[5];
    if (!r.readFull(b, 5, body).ok()) return true;
    h = b[1] << 8 | b[2];
    w = b[3] << 8 | b[4];
    return true;
  });
  return {w, h};
}

inline std::optional<int> testTiffOrientation(std::string_view t) {
  if (t.size() < 8) return std::nullopt;
  bool le = t[0] == 'I' && t[1] == 'I';
  if (!le && !(t[0] == 'M' && t[1] == 'M')) return std::nullopt;
  auto u16 = [&](size_t o) -> unsigned {
    auto a = uint8_t(t[o]), b = uint8_t(t[o + 1]);
    return le ? unsigned(a | b << 8) : unsigned(a << 8 | b);
  };
  auto u32 = [&](size_t o) -> uint32_t { return le ? (u16(o) | u16(o + 2) << 16) : (u16(o) << 16 | u16(o + 2)); };
  if (u16(2) != 42) return std::nullopt;
  size_t ifd = u32(4);
  if (ifd + 2 > t.size()) return std::nullopt;
  unsigned n = u16(ifd);
  for (unsigned i = 0; i < n; i++) {
    size_t e = ifd + 2 + 12 * i;
    if (e + 12 > t.size()) return std::nullopt;
    if (u16(e) == 0x0112 && u16(e + 2) == 3) return int(u16(e + 8));
  }
  return 1;
}

inline std::string testWithOrientation(std::string_view in, int o) {
  if (o <= 0 || o > 8) o = 1;
  std::string out("\xFF\xD8", 2);
  const unsigned char seg[] = {0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8,
                               0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, uint8_t(o), 0, 0, 0, 0, 0, 0};
  out.append(reinterpret_cast<const char*>(seg), sizeof seg);
  size_t p = 2;
  while (p + 4 <= in.size() && uint8_t(in[p]) == 0xFF && uint8_t(in[p + 1]) >= 0xE0 && uint8_t(in[p + 1]) <= 0xEF) {
    size_t len = size_t(uint8_t(in[p + 2]) << 8 | uint8_t(in[p + 3]));
    if (len < 2 || p + 2 + len > in.size()) break;
    std::string_view body = in.substr(p + 4, len - 2);
    bool exif = uint8_t(in[p + 1]) == 0xE1 && body.size() >= 6 && body.substr(0, 6) == std::string_view("Exif\0\0", 6);
    if (!exif) out.append(in.substr(p, len + 2));
    p += len + 2;
  }
  out.append(in.substr(std::min(p, in.size())));
  return out;
}

inline MediaHooks testMediaHooks() {
  MediaHooks h;
  h.walkJPEG = testWalkJPEG;
  h.jpegSizeAt = testJpegSizeAt;
  h.tiffOrientation = testTiffOrientation;
  h.withOrientation = testWithOrientation;
  return h;
}

// The marker codes of a JPEG's segments up to the start of scan.
inline std::vector<int> jpegMarkers(std::string_view j) {
  std::vector<int> out;
  size_t p = 2;
  while (p + 4 <= j.size() && uint8_t(j[p]) == 0xFF) {
    int m = uint8_t(j[p + 1]);
    out.push_back(m);
    if (m == 0xDA) break;
    p += 2 + size_t(uint8_t(j[p + 2]) << 8 | uint8_t(j[p + 3]));
  }
  return out;
}

}  // namespace brindlex::imgtest
