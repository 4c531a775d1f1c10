/*
 * Turns the picture first, then converts the crop fractions to pixel edges of the turned picture
 * and copies those rows into a new raster. If that raster cannot be made, the turned picture comes
 * back uncut.
 */
#include "core/imaging/apply_edit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/imaging/orient.h"

namespace brindlex {

bool validCrop(const std::vector<double>& c) {
  if (c.size() != 4) return false;
  double x = c[0], y = c[1], w = c[2], h = c[3];
  // Written so that NaN fails every test.
  return x >= 0 && y >= 0 && w > 0.001 && h > 0.001 && x + w <= 1.0001 && y + h <= 1.0001;
}

Picture applyEdit(const Picture& p, int rot, const std::vector<double>& crop) {
  Picture turned = p;
  if (rot == 90) turned = orient(p, 6);
  if (rot == 180) turned = orient(p, 3);
  if (rot == 270) turned = orient(p, 8);
  if (!turned || !validCrop(crop)) return turned;
  int W = turned->width, H = turned->height;
  // std::round takes halves away from zero.
  auto edge = [](int size, double f) { return std::llround(double(size) * f); };
  // Both edges are rounded, not a start and a width, so adjoining crops share an edge: on a width
  // of 10, x 0.25 and w 0.5 give edges 3 and 8.
  long long x0 = edge(W, crop[0]), x1 = edge(W, crop[0] + crop[2]);
  long long y0 = edge(H, crop[1]), y1 = edge(H, crop[1] + crop[3]);
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  x0 = std::max(x0, 0LL);
  y0 = std::max(y0, 0LL);
  // validCrop lets x + w reach 1.0001, so on a width of 10000 the right edge can come out as
  // 10001.
  x1 = std::min(x1, (long long)W);
  y1 = std::min(y1, (long long)H);
  if (x1 <= x0 || y1 <= y0) return turned;
  Picture src = toRGBA(turned);
  int w = int(x1 - x0), h = int(y1 - y0);
  auto out = newRaster(w, h, false);
  if (!out.ok()) return turned;
  for (int y = 0; y < h; ++y)
    std::memcpy((*out)->row(y), src->row(int(y0) + y) + size_t(x0) * 4, size_t(w) * 4);
  return *out;
}

}  // namespace brindlex
