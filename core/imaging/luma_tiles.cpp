/*
 * Shrinks a picture to half-size grey samples, then scores how sharp each tile of a grid over them
 * is. lumaHalf makes the packed float plane that focusTiles reads, so it runs first. A picture too
 * small for the grid ends as an empty result, not an error.
 */
#include "core/imaging/luma_tiles.h"

#include <algorithm>
#include <cmath>

namespace brindlex {

lumaSamples lumaHalf(const Image& p) {
  lumaSamples out;
  // Rounds down, so an odd last column or row is dropped: 7 × 5 gives 3 × 2.
  out.w = p.width / 2;
  out.h = p.height / 2;
  if (out.w <= 0 || out.h <= 0) {
    out.w = out.h = 0;
    return out;
  }
  out.v.resize(size_t(out.w) * size_t(out.h));
  bool luma = p.kind == PixelKind::YCbCr || p.kind == PixelKind::Gray;
  std::vector<float> grey;
  for (int y = 0; y < out.h; y++) {
    const uint8_t* a = p.row(2 * y);
    const uint8_t* b = p.row(2 * y + 1);
    float* o = out.v.data() + size_t(y) * size_t(out.w);
    if (luma) {
      for (int x = 0; x < out.w; x++)
        o[x] = (float(a[2 * x]) + float(a[2 * x + 1]) + float(b[2 * x]) + float(b[2 * x + 1])) / 4;
      continue;
    }
    // RGBA or NRGBA: the channels widened to 16 bits as c·257, so the /257 cancels.
    auto g = [](const uint8_t* px) {
      return (0.299f * float(px[0] * 257) + 0.587f * float(px[1] * 257) + 0.114f * float(px[2] * 257)) / 257;
    };
    for (int x = 0; x < out.w; x++)
      o[x] = (g(a + 8 * x) + g(a + 8 * x + 4) + g(b + 8 * x) + g(b + 8 * x + 4)) / 4;
  }
  return out;
}

std::vector<float> focusTiles(const lumaSamples& s) {
  // What the division leaves over belongs to no tile: 100 samples across make tiles of 8 and leave
  // out 4 columns.
  int tw = s.w / kFocusTiles, th = s.h / kFocusTiles;
  if (tw < 8 || th < 8) return {};
  std::vector<float> tiles(kFocusTiles * kFocusTiles, 0);
  const float* v = s.v.data();
  const size_t W = size_t(s.w);
  for (int r = 0; r < kFocusTiles; r++) {
    // Keeps off the outermost samples, since the Laplacian below reads all four neighbours.
    int y0 = std::max(th * r, 1), y1 = std::min(th * (r + 1), s.h - 1);
    for (int c = 0; c < kFocusTiles; c++) {
      int x0 = std::max(tw * c, 1), x1 = std::min(tw * (c + 1), s.w - 1);
      double lap2 = 0, sum = 0, sum2 = 0;
      int64_t m = 0;
      for (int y = y0; y < y1; y++) {
        const float* row = v + size_t(y) * W;
        for (int x = x0; x < x1; x++) {
          float p = row[x];
          float l = 4 * p - row[x - 1] - row[x + 1] - row[x - W] - row[x + W];
          lap2 += double(l) * double(l);
          sum += p;
          sum2 += double(p) * double(p);
          m++;
        }
      }
      if (m == 0) continue;
      double mean = sum / double(m);
      // Rounding can take the variance of a flat tile just under zero, which sqrt would turn into
      // NaN.
      double d = std::sqrt(std::max(0.0, sum2 / double(m) - mean * mean));
      // Near-flat tiles score 0. Elsewhere the RMS Laplacian is weighed against contrast: 40 with
      // d = 12 gives 40 / 20 = 2.
      tiles[size_t(r) * kFocusTiles + size_t(c)] = d > 3 ? float(std::sqrt(lap2 / double(m)) / (8 + d)) : 0.0f;
    }
  }
  return tiles;
}

}  // namespace brindlex
