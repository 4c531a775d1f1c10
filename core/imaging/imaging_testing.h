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
#include "core/media/jpeg_preview.h"
#include "core/media/tiff.h"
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

// The media formats module's own JPEG helpers, as the program binds them.
inline MediaHooks testMediaHooks() {
  MediaHooks h;
  h.walkJPEG = walkJPEG;
  h.jpegSizeAt = jpegSizeAt;
  h.withOrientation = withOrientation;
  h.tiffOrientation = [](std::string_view t) -> std::optional<int> {
    auto r = newTIFFReader(t);
    if (!r.ok()) return std::nullopt;
    return int(r->orientation());
  };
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
