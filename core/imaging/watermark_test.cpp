/*
 * Checks the embedded font, the mask drawn from a text, the bilinear sampler and the finished
 * watermark. Font height, glyph count and some widths are fixed numbers here, so another font
 * needs them changed. The picture tests compare pixels with a clone taken before the call, or
 * stamp a black raster on which the strength of a mark can be read directly.
 */
#include "core/imaging/watermark.h"

#include <gtest/gtest.h>

#include "core/imaging/imaging_testing.h"

namespace brindlex {
namespace {

TEST(WatermarkFont, EmbeddedFontHasTheWholeCharacterSet) {
  const WmFont& f = wmFont();
  EXPECT_EQ(f.h, 48);
  EXPECT_EQ(f.asc, 38);
  EXPECT_EQ(f.g.size(), 191u);
  int maxAdv = 0;
  for (char32_t c = 0x20; c <= 0xFF; c++) {
    // 0x20 to 0x7E are 95 characters and 0xA0 to 0xFF are 96, together the 191 expected above.
    if (c > 0x7E && c < 0xA0) {
      EXPECT_FALSE(f.g.count(c));
      continue;
    }
    auto it = f.g.find(c);
    ASSERT_NE(it, f.g.end()) << uint32_t(c);
    EXPECT_EQ(it->second.a.size(), size_t(it->second.w) * 48);
    maxAdv = std::max(maxAdv, it->second.adv);
  }
  EXPECT_EQ(maxAdv, 44);
  const WmGlyph& space = f.g.at(U' ');
  EXPECT_EQ(space.adv, 14);
  for (uint8_t v : space.a) EXPECT_EQ(v, 0);
  // Coverage is 4-bit: multiples of 17 only; "W" has ink.
  int ink = 0;
  for (uint8_t v : f.g.at(U'W').a) {
    EXPECT_EQ(v % 17, 0);
    ink += v > 0;
  }
  EXPECT_GT(ink, 100);
  // Data that does not open gives an empty font of height 1.
  WmFont bad = decodeWmFont("bm90IHpsaWI=");
  EXPECT_EQ(bad.h, 1);
  EXPECT_TRUE(bad.g.empty());
}

TEST(WatermarkMask, WidthsAndMissingCharacters) {
  const WmFont& f = wmFont();
  int q = f.g.at(U'?').adv;
  struct Case {
    std::string text;
    int width;
  } cases[] = {
      {"", 1},
      {" ", 14},
      {"Ab", f.g.at(U'A').adv + f.g.at(U'b').adv},
      {"\xC3\xA9", f.g.at(U'\u00E9').adv},  // é is in the font
      {"\xE2\x82\xAC", q},                  // € is not: drawn as "?"
      {"a\xFF", f.g.at(U'a').adv + q},      // a stray byte too
  };
  for (const auto& c : cases) {
    WmMask m = wmMask(c.text);
    EXPECT_EQ(m.w, c.width) << c.text;
    EXPECT_EQ(m.h, 48);
  }
  // A font without "?" leaves room of a third of the height instead.
  WmFont tiny;
  tiny.h = 30;
  // Three missing characters take 30 / 3 = 10 pixels each.
  EXPECT_EQ(wmMask(tiny, "xyz").w, 30);
  // Comparing the coverage bytes shows that the fallback glyph is really drawn, not just given its
  // width.
  EXPECT_EQ(wmMask("\xE2\x82\xAC").a, wmMask("?").a);
}

TEST(WatermarkMask, SampleIsBilinearAndZeroOutside) {
  WmMask m;
  m.w = 3;
  m.h = 2;
  m.a = {0, 255, 0, 255, 255, 0};
  struct Case {
    double x, y, want;
  } cases[] = {{0, 0, 0},      {1, 0, 1},     {0.5, 0, 0.5},  {0.5, 0.5, 0.75}, {-0.1, 0, 0},
               {2, 0, 0},      {1.99, 0, 0.01}, {0, 1, 0},      {1, 0.999, 1}};
  // At (0.5, 0.5) the upper row gives 0.5 and the lower 1, so 0.75. At (0, 1) the result is 0
  // although the pixel is 255, because the last row has no neighbour below.
  for (const auto& c : cases) EXPECT_NEAR(sampleMask(m, c.x, c.y), c.want, 1e-9) << c.x << "," << c.y;
}

TEST(Watermark, StampsColourOnlyAndLeavesAlpha) {
  Picture none = imgtest::photoLike(50, 40);
  EXPECT_EQ(watermark(none, "").get(), none.get());

  // The narrow raster makes the corner text wider than the picture.
  for (auto size : {std::pair{1920, 1080}, std::pair{300, 200}, std::pair{20, 900}}) {
    ImagePtr p = imgtest::randomRaster(size.first, size.second, 3);
    Picture before = cloneImage(*p);
    Picture out = watermark(p, "© Brindlex proof — a text far longer than the picture is wide, in every row");
    ASSERT_NE(out.get(), p.get());
    ASSERT_EQ(out->width, size.first);
    long changed = 0;
    for (int y = 0; y < out->height; y++)
      for (int x = 0; x < out->width; x++) {
        const uint8_t* a = before->row(y) + 4 * x;
        const uint8_t* b = out->row(y) + 4 * x;
        ASSERT_EQ(a[3], b[3]);
        changed += std::memcmp(a, b, 3) != 0;
      }
    // At least one pixel in fifty must change, which is more than 1200 of the 60000 at 300 by 200.
    EXPECT_GT(changed, long(size.first) * size.second / 50) << size.first;
    EXPECT_EQ(std::memcmp(p->row(0), before->row(0), size_t(size.first) * 4), 0);  // input untouched
  }
}

TEST(Watermark, CornerMarkSitsBottomRight) {
  // On black, only lightening shows; the corner band must hold the
  // brightest marks (0.8 against 0.3 for the rows).
  ImagePtr p = newRaster(1920, 1080).value();
  for (int y = 0; y < 1080; y++)
    for (int x = 0; x < 1920; x++) p->row(y)[4 * x + 3] = 255;
  Picture out = watermark(p, "Proof");
  int maxCorner = 0, maxElsewhere = 0;
  // Repeats the corner text height from watermark; a change of the 42 or the 1.6 there must be
  // made here too.
  double s2 = 1920 / 42.0;
  for (int y = 0; y < 1080; y++)
    for (int x = 0; x < 1920; x++) {
      int v = out->row(y)[4 * x];
      bool corner = y >= 1080 - 1.6 * s2 && x > 1920 - 400;
      (corner ? maxCorner : maxElsewhere) = std::max(corner ? maxCorner : maxElsewhere, v);
    }
  // Full coverage on black gives 0.8 · 255 = 204, so 180 leaves some room for sampling between
  // mask pixels.
  EXPECT_GE(maxCorner, 180);
  EXPECT_LE(maxElsewhere, 77);  // 0.3 · 255 at most
}

}  // namespace
}  // namespace brindlex
