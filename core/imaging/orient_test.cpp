#include "core/imaging/orient.h"

#include <gtest/gtest.h>

#include <string>

namespace brindlex {
namespace {

// A 3×2 picture whose pixels are the letters a to f (in the red byte):
//   a b c
//   d e f
Picture letters() {
  ImagePtr p = newRaster(3, 2).value();
  const char* s = "abcdef";
  for (int i = 0; i < 6; i++) {
    uint8_t* q = p->row(i / 3) + 4 * (i % 3);
    q[0] = uint8_t(s[i]);
    q[3] = 255;
  }
  return p;
}

std::string rows(const Picture& p) {
  std::string out;
  for (int y = 0; y < p->height; y++) {
    if (y) out += '/';
    for (int x = 0; x < p->width; x++) out += char(p->row(y)[4 * x]);
  }
  return out;
}

TEST(Orient, AllEightValues) {
  struct Case {
    int o;
    const char* want;
  } cases[] = {
      {1, "abc/def"},        // upright
      {2, "cba/fed"},        // mirrored left-right
      {3, "fed/cba"},        // turned 180°
      {4, "def/abc"},        // mirrored top-bottom
      {5, "ad/be/cf"},       // transposed
      {6, "da/eb/fc"},       // turned 90° clockwise: top-left is the source's bottom-left
      {7, "fc/eb/da"},       // transversed
      {8, "cf/be/ad"},       // turned 90° anticlockwise
  };
  Picture src = letters();
  for (const auto& c : cases) EXPECT_EQ(rows(orient(src, c.o)), c.want) << "orientation " << c.o;
}

TEST(Orient, OutOfRangeValuesReturnThePictureItself) {
  Picture src = letters();
  for (int o : {-1, 0, 1, 9, 255}) EXPECT_EQ(orient(src, o).get(), src.get()) << o;
}

TEST(Orient, TallPictureAcrossManyBands) {
  // Enough rows for several parallel bands; every pixel must land once.
  ImagePtr p = newRaster(7, 1000).value();
  for (int y = 0; y < 1000; y++)
    for (int x = 0; x < 7; x++) {
      uint8_t* q = p->row(y) + 4 * x;
      q[0] = uint8_t(x);
      q[1] = uint8_t(y & 0xFF);
      q[2] = uint8_t(y >> 8);
      q[3] = 255;
    }
  Picture r = orient(p, 6);
  ASSERT_EQ(r->width, 1000);
  ASSERT_EQ(r->height, 7);
  for (int y = 0; y < 7; y++)
    for (int x = 0; x < 1000; x++) {
      const uint8_t* q = r->row(y) + 4 * x;
      int sy = 999 - x;  // (x', y') = (H−1−y, x)
      ASSERT_EQ(q[0], y);
      ASSERT_EQ(q[1] | q[2] << 8, sy);
    }
}

}  // namespace
}  // namespace brindlex
