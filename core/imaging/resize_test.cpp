/*
 * Checks resizing against a slow second implementation written from the definition, and against
 * exact expectations for sizes, refusals and cropping. referenceResize halves in integers, then
 * sends rows and afterwards columns through refAxis, and refByte turns each result into a byte.
 * The parameterised fixture runs that comparison once per kernel, choosing the kernel through an
 * environment variable that is process-wide state, so it has to be set before resizeImage is
 * called and cleared afterwards. The remaining tests work from small tables of cases.
 */
#include "core/imaging/resize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/imaging/imaging_testing.h"

namespace brindlex {
namespace {

using imgtest::randomRaster;

// An independent reference: the same halving pre-pass, then Lanczos-3 in
// plain double precision, one output sample at a time, with the same
// clamping and rounding. Our float/FMA version must stay within one level.
struct Ref {
  int w, h;
  std::vector<double> px;  // 4 per pixel
  double at(int x, int y, int c) const { return px[size_t((y * w + x) * 4 + c)]; }
};

double refKernel(double x) {
  // The quotient below is 0/0 at the centre, so its limit is returned directly.
  if (x == 0) return 1;
  if (std::fabs(x) >= 3) return 0;
  const double pi = 3.14159265358979323846;
  return 3 * std::sin(pi * x) * std::sin(pi * x / 3) / (pi * pi * x * x);
}

// Resamples n samples to m along one axis; get(j) reads source sample j.
template <typename Get>
std::vector<double> refAxis(int n, int m, Get get) {
  std::vector<double> out(static_cast<size_t>(m));
  double scale = double(n) / m;
  // A reduction widens the kernel so that it also averages away detail the target cannot hold.
  // From 333 to 133 the scale is 2.504 and the support 7.51 source samples; an enlargement keeps
  // 3.
  double support = scale > 1 ? 3 * scale : 3;
  double stretch = scale > 1 ? scale : 1;
  for (int i = 0; i < m; i++) {
    // Aligns pixel centres rather than edges. With 333 to 133, output 0 sits at source position
    // 0.752, so its window runs from -6 to 9 and is clamped to start at 0.
    double centre = (i + 0.5) * scale - 0.5;
    int lo = int(std::floor(centre - support + 1)), hi = int(std::ceil(centre + support));
    if (lo < 0) lo = 0;
    if (hi > n - 1) hi = n - 1;
    double sum = 0, wsum = 0;
    for (int j = lo; j <= hi; j++) {
      double k = refKernel((j - centre) / stretch);
      sum += k * get(j);
      wsum += k;
    }
    // Near an edge part of the kernel is cut off, so dividing by the weights really used keeps a
    // flat area flat.
    out[size_t(i)] = wsum != 0 ? sum / wsum : sum;
  }
  return out;
}

// Lanczos weights go negative, so sums can overshoot both ends of the byte range. Clamping comes
// before the rounding, as converting an out-of-range double to uint8_t is undefined.
uint8_t refByte(double v) {
  if (v <= 0) return 0;
  if (v >= 255) return 255;
  return uint8_t(v + 0.5);
}

std::vector<uint8_t> referenceResize(const Image& src, int W, int H) {
  // Halving, exactly as the integer rule says.
  int w = src.width, h = src.height;
  std::vector<uint8_t> cur(size_t(w) * h * 4);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w * 4; x++) cur[size_t(y * w * 4 + x)] = src.row(y)[x];
  // Both sides must be at least four times the target. 640 × 480 to 150 × 100 becomes 320 × 240
  // and stops there, since 320 is below 600; 1000 × 3 to 7 × 2 is not halved, since 3 is below 8.
  while (w >= 4 * W && h >= 4 * H) {
    // An odd side loses its last column or row: 101 becomes 50.
    int nw = w / 2, nh = h / 2;
    std::vector<uint8_t> next(size_t(nw) * nh * 4);
    for (int y = 0; y < nh; y++)
      for (int x = 0; x < nw; x++)
        for (int c = 0; c < 4; c++) {
          auto s = [&](int xx, int yy) { return int(cur[size_t((yy * w + xx) * 4 + c)]); };
          // Adding 2 before the shift rounds to nearest with halves up: a sum of 6 gives 2. The
          // largest sum, 1020, still gives 255.
          next[size_t((y * nw + x) * 4 + c)] =
              uint8_t((s(2 * x, 2 * y) + s(2 * x + 1, 2 * y) + s(2 * x, 2 * y + 1) + s(2 * x + 1, 2 * y + 1) + 2) >> 2);
        }
    cur.swap(next);
    w = nw;
    h = nh;
  }
  // True only when the source had the target size from the start, because a halving leaves each
  // side at least twice the target.
  if (w == W && h == H) return cur;
  // Across, rounded to bytes as the real pass stores them, then down.
  std::vector<uint8_t> mid(size_t(W) * h * 4);
  for (int y = 0; y < h; y++)
    for (int c = 0; c < 4; c++) {
      // Each channel is filtered on its own, alpha in the same way as the colours.
      auto row = refAxis(w, W, [&](int j) { return double(cur[size_t((y * w + j) * 4 + c)]); });
      for (int x = 0; x < W; x++) mid[size_t((y * W + x) * 4 + c)] = refByte(row[size_t(x)]);
    }
  std::vector<uint8_t> out(size_t(W) * H * 4);
  for (int x = 0; x < W; x++)
    for (int c = 0; c < 4; c++) {
      auto col = refAxis(h, H, [&](int j) { return double(mid[size_t((j * W + x) * 4 + c)]); });
      for (int y = 0; y < H; y++) out[size_t((y * W + x) * 4 + c)] = refByte(col[size_t(y)]);
    }
  return out;
}

class ResizePaths : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
#ifndef BRINDLEX_TEST_HOOKS
    // GTEST_SKIP returns from SetUp, so the variable is not set for a skipped test; TearDown still
    // runs, and clearing an unset variable does nothing.
    if (GetParam()) GTEST_SKIP() << "the portable path is chosen only with test hooks";
#endif
    setenv("BRINDLEX_TEST_PLAIN_RESIZE", GetParam() ? "1" : "0", 1);
  }
  void TearDown() override { unsetenv("BRINDLEX_TEST_PLAIN_RESIZE"); }
};
INSTANTIATE_TEST_SUITE_P(Kernels, ResizePaths, ::testing::Values(false, true),
                         [](const auto& i) { return i.param ? std::string("Portable") : std::string("Native"); });

TEST_P(ResizePaths, LanczosMatchesDoublePrecisionReference) {
  struct Case {
    int sw, sh, w, h;
    const char* what;
  } cases[] = {
      {640, 480, 150, 100, "halves twice, then filters"},
      {640, 480, 200, 130, "filters a reduction of 3.2 without halving"},
      {333, 101, 133, 40, "reduction by 2.5 (support 7.5)"},
      {37, 23, 101, 67, "enlargement (support 3)"},
      {64, 64, 64, 20, "one axis unchanged"},
      {1000, 3, 7, 2, "long thin strip"},
      {1, 1, 5, 3, "a single pixel spread"},
      {97, 61, 96, 60, "almost the same size"},
      {300, 200, 17, 300, "reduce across, enlarge down"},
  };
  for (const auto& c : cases) {
    // The seed depends on the case alone, so a failing case can be repeated.
    auto src = randomRaster(c.sw, c.sh, unsigned(c.sw * 7 + c.h));
    auto got = resizeImage(src, c.w, c.h);
    ASSERT_TRUE(got.ok()) << c.what << ": " << got.error().message();
    // The sizes are asserted first because the loops below index both pictures by the expected
    // size.
    ASSERT_EQ((*got)->width, c.w) << c.what;
    ASSERT_EQ((*got)->height, c.h) << c.what;
    EXPECT_EQ((*got)->kind, PixelKind::RGBA);
    auto want = referenceResize(*src, c.w, c.h);
    int worst = 0, off = 0;
    for (int y = 0; y < c.h; y++)
      for (int x = 0; x < c.w * 4; x++) {
        int d = std::abs(int((*got)->row(y)[x]) - int(want[size_t(y * c.w * 4 + x)]));
        worst = std::max(worst, d);
        off += d > 0;
      }
    EXPECT_LE(worst, 1) << c.what;
    // Off-by-one is float rounding at a .5 boundary: it must stay rare.
    EXPECT_LT(off, c.w * c.h * 4 / 50 + 2) << c.what;
  }
}

#ifdef BRINDLEX_TEST_HOOKS
TEST(Resize, VectorAndPortableKernelsAgreeExactly) {
  // Same float operations in the same order: the bytes must be identical.
  Picture src = randomRaster(501, 77, 8);
  // A reduction, an enlargement and a near-identical size. None is halved first, as 77 rows are
  // fewer than four times any of these heights.
  for (auto [w, h] : {std::pair{97, 31}, std::pair{1203, 150}, std::pair{500, 76}}) {
    setenv("BRINDLEX_TEST_PLAIN_RESIZE", "1", 1);
    Picture plain = resizeImage(src, w, h).value();
    unsetenv("BRINDLEX_TEST_PLAIN_RESIZE");
    Picture fast = resizeImage(src, w, h).value();
    for (int y = 0; y < h; y++) ASSERT_EQ(std::memcmp(plain->row(y), fast->row(y), size_t(w) * 4), 0) << w << " row " << y;
  }
}
#endif

// 6000 × 4000 to 320 × 213 passes 3000, 1500 and 750, then stops as 750 is below 1280. A width of
// 99 misses the bound of 100 by one and gives no step.
TEST(Resize, HalvingStepsFollowTheFourTimesRule) {
  struct Case {
    int w, h, tw, th, steps;
  } cases[] = {{6000, 4000, 1500, 1000, 1}, {6000, 4000, 750, 500, 2}, {6000, 4000, 1600, 1067, 0},
               {6000, 4000, 320, 213, 3},   {100, 100, 25, 25, 1},     {99, 100, 25, 25, 0}};
  for (const auto& c : cases) EXPECT_EQ(halvingSteps(c.w, c.h, c.tw, c.th), c.steps) << c.w << "→" << c.tw;
}

TEST(Resize, SameSizeReturnsTheSameRaster) {
  Picture src = randomRaster(40, 30, 1);
  auto r = resizeImage(src, 40, 30);
  ASSERT_TRUE(r.ok());
  // Comparing pointers shows that the same image is handed back, not an equal copy.
  EXPECT_EQ(r->get(), src.get());
  // A grey picture of that size comes back converted, not as itself.
  ImagePtr g = newImage(PixelKind::Gray, 4, 3).value();
  // Column 2 of the grey row becomes bytes 8 to 11 in RGBA, so byte 8 holds the grey value and
  // byte 11 the alpha.
  g->row(1)[2] = 77;
  auto rg = resizeImage(g, 4, 3);
  ASSERT_TRUE(rg.ok());
  EXPECT_NE(rg->get(), g.get());
  EXPECT_EQ((*rg)->kind, PixelKind::RGBA);
  EXPECT_EQ((*rg)->row(1)[8], 77);
  EXPECT_EQ((*rg)->row(1)[11], 255);
}

// The last case has positive sides whose product, 4294967294, does not fit a 32-bit int.
TEST(Resize, BadTargetSizesAreRefused) {
  Picture src = randomRaster(20, 10, 2);
  struct Case {
    int w, h;
  } cases[] = {{0, 0}, {0, 10}, {10, -1}, {-5, -5}, {30000, 30000}, {2147483647, 2}};
  for (const auto& c : cases) {
    auto r = resizeImage(src, c.w, c.h);
    EXPECT_FALSE(r.ok()) << c.w << "×" << c.h;
    auto rc = resizeCrop(src, c.w, c.h);
    EXPECT_FALSE(rc.ok()) << c.w << "×" << c.h;
  }
  EXPECT_NE(resizeImage(src, 0, 0).error().message().find("not positive"), std::string::npos);
  EXPECT_NE(resizeImage(src, 30000, 30000).error().message().find("beyond the limit"), std::string::npos);
}

TEST(Resize, CoverSizeBeyondTheLimitIsRefused) {
  // 4000×1 covering 20000×20000 would need an 80,000,000 × 20,000 step.
  Picture strip = randomRaster(4000, 1, 3, false);
  auto r = resizeCrop(strip, 20000, 20000);
  ASSERT_FALSE(r.ok());
  // Looking for the scaled width, 4000 · 20000, ties the refusal to the covering step and not to
  // the requested size.
  EXPECT_NE(r.error().message().find("80000000"), std::string::npos) << r.error().message();
}

// The tighter bound decides: 5 × 3 in 2 × 2 gives 2 × 1, from 1.2 truncated. For 3 × 1000 in 100 ×
// 100 the width of 0.3 is raised to 1.
TEST(Resize, FitSize) {
  struct Case {
    int w, h, mw, mh, ww, wh;
  } cases[] = {{4000, 3000, 1600, 0, 1600, 1200}, {100, 50, 1600, 1600, 100, 50}, {3, 1000, 100, 100, 1, 100},
               {4000, 3000, 0, 0, 4000, 3000},    {4000, 3000, -1, 300, 400, 300}, {5, 3, 2, 2, 2, 1},
               {1000, 1000, 333, 500, 333, 333}};
  for (const auto& c : cases) {
    auto [w, h] = fitSize(c.w, c.h, c.mw, c.mh);
    EXPECT_EQ(w, c.ww) << c.w << "×" << c.h << " in " << c.mw << "×" << c.mh;
    EXPECT_EQ(h, c.wh) << c.w << "×" << c.h << " in " << c.mw << "×" << c.mh;
  }
}

TEST(Resize, CropCoversAndCentres) {
  // Left third red, middle green, right third blue: a square crop of the
  // 3:1 picture keeps only the green middle.
  ImagePtr p = newRaster(300, 100).value();
  for (int y = 0; y < 100; y++)
    for (int x = 0; x < 300; x++) {
      uint8_t* q = p->row(y) + 4 * x;
      // x / 100 is 0, 1 or 2 and so picks the red, green or blue byte.
      q[x / 100] = 255;
      q[3] = 255;
    }
  auto r = resizeCrop(p, 50, 50);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ((*r)->width, 50);
  ASSERT_EQ((*r)->height, 50);
  // The picture is scaled to 150 × 50 and columns 50 to 99 are kept. Column 3 is centred on source
  // 106.5 and the filter reaches 6 to each side, so it just stays within the green, which starts
  // at 100; column 46 does the same on the right.
  for (int x : {3, 25, 46}) {
    const uint8_t* q = (*r)->row(25) + 4 * x;
    EXPECT_EQ(q[1], 255) << x;
    EXPECT_LE(q[0] + q[2], 8) << x;
  }
  // Enlarging is allowed.
  auto big = resizeCrop(p, 600, 400);
  // Covering 600 × 400 takes a factor of 4, giving 1200 × 400 before the sides are cut.
  ASSERT_TRUE(big.ok());
  EXPECT_EQ((*big)->width, 600);
  EXPECT_EQ((*big)->height, 400);
}

}  // namespace
}  // namespace brindlex
