// Resizing: a 2×2 halving pre-pass for large reductions, then a separable
// Lanczos-3 filter (32-bit float weights and accumulators, fused multiply-add),
// all in row bands run in parallel. Costs about one pass over the source per
// halving plus W·(source height)·taps + W·H·taps multiply-adds.
#pragma once
#include <memory>
#include <utility>

#include "core/imaging/image.h"

namespace brindlex {

// The picture resized to exactly w × h. The picture itself comes back when it
// already is a raster of that size. Sizes of zero or below or beyond
// kMaxPixels are refused.
Result<Picture> resizeImage(const Picture& p, int w, int h);

// How many times resizeImage halves a w × h picture before filtering it to
// tw × th; a decoder may instead scale by 1/2^k while decoding.
int halvingSteps(int w, int h, int tw, int th);

// resizeImage of an RGBA raster fed band by band as a decoder makes its rows,
// with the same result: each band is filtered across while the next one is
// decoded, and the whole source raster is never held.
class RowResize {
 public:
  static constexpr int kBandRows = 64;
  // False where resizeImage would halve first or change nothing, and for
  // small pictures: those take the whole raster.
  static bool streams(int srcW, int srcH, int w, int h);
  RowResize(int srcW, int srcH, int w, int h);
  ~RowResize();  // waits for the bands under way
  RowResize(const RowResize&) = delete;
  RowResize& operator=(const RowResize&) = delete;
  Status start();
  // Room for the next *n rows (4 · srcW bytes apart), nullptr after the last.
  uint8_t* next(int* n);
  // The rows next() gave room for are written.
  void filled();
  // After the last band: the resized picture.
  Result<Picture> finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The size of w × h fitted into maxW × maxH without enlarging; a bound of 0
// or below leaves its side free; each side at least 1.
std::pair<int, int> fitSize(int w, int h, int maxW, int maxH);

// The picture scaled to cover w × h without distortion (it may enlarge) and
// cut to exactly w × h around its centre.
Result<Picture> resizeCrop(const Picture& p, int w, int h);

// Copies the w × h window at (x, y) of a raster into a new raster.
Result<Picture> cropRaster(const Picture& raster, int x, int y, int w, int h);

}  // namespace brindlex
