// Helpers of the slideshow tests (never built into the program).
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "core/imaging/image.h"
#include "core/library/test_tree.h"
#include "internal/base/runner.h"

namespace brindlex::videotest {

using testing::TempDir;

// Standard output of a tool that must be installed and succeed.
inline std::string tool(const std::vector<std::string>& argv) {
  if (lookPath(argv[0]).empty()) {
    ADD_FAILURE() << argv[0] << " is not installed (scripts/setup installs it)";
    return {};
  }
  auto r = runProgram(argv, std::chrono::seconds(120));
  if (!r.ok()) {
    ADD_FAILURE() << argv[0] << ": " << r.error().message();
    return {};
  }
  EXPECT_EQ(r->exitCode, 0) << argv[0] << ": " << r->err;
  return r->out + r->err;
}

// A smooth, photo-like picture with a soft blob that moves with seed, opaque.
inline Picture pattern(int w, int h, int seed) {
  auto p = newRaster(w, h);
  Image& im = **p;
  for (int y = 0; y < h; y++) {
    uint8_t* row = im.row(y);
    for (int x = 0; x < w; x++) {
      uint8_t* px = row + x * 4;
      px[0] = uint8_t(20 + x * 180 / std::max(w - 1, 1) + seed * 5);
      px[1] = uint8_t(30 + y * 190 / std::max(h - 1, 1));
      double dx = x - (w / 4.0 + seed * w / 20.0), dy = y - h / 2.0, r = h / 4.0;
      double blob = std::exp(-(dx * dx + dy * dy) / (2 * r * r));
      px[2] = uint8_t(40 + 180 * blob);
      px[3] = 255;
    }
  }
  return Picture(*p);
}

inline Picture flatPicture(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  auto p = newRaster(w, h);
  Image& im = **p;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint8_t* px = im.row(y) + x * 4;
      px[0] = r, px[1] = g, px[2] = b, px[3] = 255;
    }
  return Picture(*p);
}

}  // namespace brindlex::videotest
