// Half-size grey samples of a picture and the Laplacian focus measure of a
// 12 × 12 grid of tiles over them, for the quality check.
#pragma once
#include <vector>

#include "core/imaging/image.h"

namespace brindlex {

struct lumaSamples {
  int w = 0;
  int h = 0;
  std::vector<float> v;  // w × h, rows packed, 0 to 255
};

// Each sample the mean of a 2 × 2 block: of the decoder's own Y values for a
// YCbCr or grey picture, else of (0.299 R + 0.587 G + 0.114 B).
lumaSamples lumaHalf(const Image& p);

inline constexpr int kFocusTiles = 12;

// The tile values of the 12 × 12 grid, row by row; empty when a tile would be
// under 8 samples on a side (too small to judge).
std::vector<float> focusTiles(const lumaSamples& s);

}  // namespace brindlex
