#include "core/cull/quality.h"

#include <gtest/gtest.h>

#include <random>

namespace brindlex {
namespace {

// 240 × 240 samples (tiles of 20): sharp noise, with a smooth ramp over the
// top-left 5 × 5 tiles.
lumaSamples sharpWithSoftCorner() {
  lumaSamples s;
  s.w = s.h = 240;
  s.v.resize(240 * 240);
  std::mt19937 rng(7);
  for (int y = 0; y < 240; y++)
    for (int x = 0; x < 240; x++)
      s.v[size_t(y) * 240 + size_t(x)] = (x <= 100 && y <= 100) ? float(60 + x + y / 2) : float(rng() % 256);
  return s;
}

// The measures and the judgement of samples, with the camera's focus boxes.
Quality measured(const lumaSamples& s, const std::vector<AFBox>& af) {
  Meta m;
  m.AF = af;
  Quality q;
  exposure(q, s);
  sharpness(q, s, m);
  judge(q);
  return q;
}

TEST(QualitySharpness, FocusBoxDecides) {
  lumaSamples s = sharpWithSoftCorner();
  struct Case {
    std::vector<AFBox> af;
    std::string flag, why;
  } cases[] = {
      {{}, "", ""},
      {{{0.0, 0.0, 0.3, 0.3}}, "blurry", "nothing sharp at the focus point"},
      // Rows and columns 0 to 4 only (12 × 0.41 = 4.92 is cut to 4): still soft.
      {{{0.0, 0.0, 0.41, 0.41}}, "blurry", "nothing sharp at the focus point"},
      {{{0.0, 0.0, 0.42, 0.42}}, "", ""},  // reaches column 5
      {{{0.5, 0.5, 0.2, 0.2}, {0.0, 0.0, 0.3, 0.3}}, "", ""},  // only the first box counts
  };
  for (const auto& c : cases) {
    Quality q = measured(s, c.af);
    EXPECT_EQ(q.Flag, c.flag) << c.af.size();
    EXPECT_EQ(q.Why, c.why);
    EXPECT_GT(q.Sharp, 0.15);
    EXPECT_EQ(q.SharpAF < 0, c.af.empty());
  }
}

// Under 96 samples on a side the tiles are under 8: no judgement of focus,
// and no flag for it; the exposure flags still apply.
TEST(QualitySharpness, TooSmallToJudge) {
  struct Case {
    int w, h;
    bool dark;
    std::vector<AFBox> af;
    std::string flag, why;
  } cases[] = {
      {95, 300, false, {}, "", "too small to judge"},
      {300, 95, false, {{0.4, 0.4, 0.2, 0.2}}, "", "too small to judge"},
      {90, 67, false, {}, "", "too small to judge"},  // a 180 × 135 picture
      {90, 67, true, {}, "black", "almost all black"},
      {96, 96, false, {}, "", ""},
  };
  for (const auto& c : cases) {
    lumaSamples s;
    s.w = c.w;
    s.h = c.h;
    std::mt19937 rng(3);
    for (int i = 0; i < c.w * c.h; i++) s.v.push_back(c.dark ? 2.0f : float(rng() % 256));
    Quality q = measured(s, c.af);
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    EXPECT_EQ(q.Flag, c.flag);
    EXPECT_EQ(q.Why, c.why);
    EXPECT_EQ(q.TooSmall, c.w < 96 || c.h < 96);
    if (q.TooSmall) {
      EXPECT_EQ(q.Sharp, 0);
      EXPECT_EQ(q.SharpAF, -1);
    }
  }
}

TEST(QualityLuma, HalvesByBlocksAndGreysRGB) {
  // A 5 × 3 grey picture: the last column and row are not sampled.
  auto g = newImage(PixelKind::Gray, 5, 3);
  ASSERT_TRUE(g.ok());
  uint8_t vals[3][5] = {{10, 20, 30, 40, 99}, {30, 40, 50, 60, 99}, {99, 99, 99, 99, 99}};
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 5; x++) (*g)->row(y)[x] = vals[y][x];
  lumaSamples s = lumaHalf(**g);
  EXPECT_EQ(s.w, 2);
  EXPECT_EQ(s.h, 1);
  EXPECT_EQ(s.v, (std::vector<float>{25, 45}));
  auto rgb = newRaster(2, 2);
  ASSERT_TRUE(rgb.ok());
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 2; x++) {
      uint8_t* p = (*rgb)->row(y) + 4 * x;
      p[0] = 200, p[1] = 100, p[2] = 50, p[3] = 255;
    }
  s = lumaHalf(**rgb);
  ASSERT_EQ(s.v.size(), 1u);
  EXPECT_NEAR(s.v[0], 0.299 * 200 + 0.587 * 100 + 0.114 * 50, 1e-3);
  auto dot = newImage(PixelKind::Gray, 1, 5);
  ASSERT_TRUE(dot.ok());
  EXPECT_TRUE(lumaHalf(**dot).v.empty());
}

}  // namespace
}  // namespace brindlex
