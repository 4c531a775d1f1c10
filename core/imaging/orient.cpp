/*
 * Copies each source pixel to its place in a new raster, with the source rows shared out through
 * parallelRows. Every source pixel has a different target, so bands write without a lock, even
 * where orientations 5 to 8 turn a source row into a target column.
 */
#include "core/imaging/orient.h"

#include <cstring>

#include "core/imaging/parallel_rows.h"

namespace brindlex {

Picture orient(const Picture& pic, int o) {
  // An empty picture, or a size that checkSize refuses, also comes back as it was.
  if (!pic || o < 2 || o > 8 || !checkSize(pic->width, pic->height).ok()) return pic;
  Picture src = toRGBA(pic);
  int W = src->width, H = src->height;
  bool swap = o >= 5;
  ImagePtr dst = newRaster(swap ? H : W, swap ? W : H, false).value();  // same pixel count as src
  auto put = [&](int x, int y) -> uint32_t* {
    return reinterpret_cast<uint32_t*>(dst->row(y)) + x;
  };
  parallelRows(H, [&](int y0, int y1) {
    for (int y = y0; y < y1; y++) {
      const uint8_t* s = src->row(y);
      switch (o) {
        case 2:
          for (int x = 0; x < W; x++) std::memcpy(put(W - 1 - x, y), s + 4 * x, 4);
          break;
        case 3:
          for (int x = 0; x < W; x++) std::memcpy(put(W - 1 - x, H - 1 - y), s + 4 * x, 4);
          break;
        case 4: std::memcpy(dst->row(H - 1 - y), s, size_t(W) * 4); break;
        case 5:
          for (int x = 0; x < W; x++) std::memcpy(put(y, x), s + 4 * x, 4);
          break;
        // Pixel (0, 0) of a 3 × 2 source goes to (1, 0), the top right of the 2 × 3 result.
        case 6:
          for (int x = 0; x < W; x++) std::memcpy(put(H - 1 - y, x), s + 4 * x, 4);
          break;
        case 7:
          for (int x = 0; x < W; x++) std::memcpy(put(H - 1 - y, W - 1 - x), s + 4 * x, 4);
          break;
        case 8:
          for (int x = 0; x < W; x++) std::memcpy(put(y, W - 1 - x), s + 4 * x, 4);
          break;
      }
    }
  });
  return dst;
}

}  // namespace brindlex
