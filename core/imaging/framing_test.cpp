/*
 * Checks framing, background fills and encoding on generated pictures whose resulting sizes and
 * pixels can be worked out by hand. Most tests loop over a table of cases, send each through the
 * function under test and probe chosen pixels of the result. Two helpers build the inputs: a
 * preset whose remaining fields keep their defaults, and a raster of a single colour. Where an
 * operation should change nothing, the tests compare pointers, because pictures are shared and
 * identity shows that no copy was made.
 */
#include "core/imaging/framing.h"

#include <gtest/gtest.h>

#include "core/imaging/imaging_testing.h"
#include "core/imaging/jpeg_codec.h"
#include "core/imaging/png_codec.h"
#include "core/imaging/resize.h"

namespace brindlex {
namespace {

using imgtest::photoLike;

OutPreset preset(int w, int h, std::string mode, bool upscale = false, std::string fill = "color") {
  OutPreset p;
  p.Name = "t";
  p.W = w;
  p.H = h;
  p.Mode = std::move(mode);
  p.Format = "jpg";
  p.Upscale = upscale;
  p.fill.Kind = std::move(fill);
  return p;
}

// Copies Color8 as four raw bytes, so its members must stay in r, g, b, a order. A colour with
// alpha below 255 has to be passed premultiplied.
ImagePtr solidRaster(int w, int h, Color8 c) {
  ImagePtr p = newRaster(w, h).value();
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) std::memcpy(p->row(y) + 4 * x, &c, 4);
  return p;
}

// Three digits are doubled (A becomes 0xAA) and surrounding spaces are ignored. A second #, a
// length of four or a single non-hex digit turns the whole text black, so no partly read colour
// comes out.
TEST(Framing, ParseColor) {
  struct Case {
    const char* in;
    Color8 want;
  } cases[] = {{"#ABC", {0xAA, 0xBB, 0xCC, 255}}, {" 1a2b3c ", {0x1A, 0x2B, 0x3C, 255}}, {"blue", {0, 0, 0, 255}},
               {"", {0, 0, 0, 255}},          {"##abc", {0, 0, 0, 255}},           {"abcd", {0, 0, 0, 255}},
               {"#12345g", {0, 0, 0, 255}}};
  for (const auto& c : cases) EXPECT_EQ(parseColor(c.in), c.want) << c.in;
}

TEST(Framing, FitModes) {
  Picture photo = photoLike(1000, 800);
  struct Case {
    OutPreset p;
    int w, h;
    bool same;  // the very same picture comes back
  } cases[] = {
      {preset(0, 0, "fit"), 1000, 800, true},
      {preset(2048, 2048, "fit"), 1000, 800, true},        // never enlarged without upscale
      {preset(2048, 2048, "fit", true), 2048, 1638, false},  // 1638.4 truncated
      {preset(500, 0, "fit"), 500, 400, false},
      {preset(0, 1600, "fit", true), 2000, 1600, false},    // a bound of 0 is free
  };
  for (const auto& c : cases) {
    auto r = frameOf(photo, {}, c.p);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ((*r)->width, c.w);
    EXPECT_EQ((*r)->height, c.h);
    EXPECT_EQ(r->get() == photo.get(), c.same);
  }
}

TEST(Framing, PadCentresOnTheBackground) {
  // Red photo on a green colour fill: 4000 × 3000 into 3840 × 2160 is
  // 2880 × 2160 with 480 columns of background on each side.
  Picture photo = solidRaster(4000, 3000, {255, 0, 0, 255});
  OutPreset p = preset(3840, 2160, "pad", false, "color");
  p.fill.Color = "0f0";
  auto r = frameOf(photo, {}, p);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ((*r)->width, 3840);
  ASSERT_EQ((*r)->height, 2160);
  // Sets alpha to 255 itself, so the comparisons below are of colour alone.
  auto px = [&](int x, int y) { return Color8{(*r)->row(y)[4 * x], (*r)->row(y)[4 * x + 1], (*r)->row(y)[4 * x + 2], 255}; };
  // The probes sit on both sides of each seam: the photo fills columns 480 to 480 + 2880 - 1 =
  // 3359, so a shift by one column either way fails.
  EXPECT_EQ(px(479, 1000), (Color8{0, 255, 0, 255}));
  EXPECT_EQ(px(480, 1000), (Color8{255, 0, 0, 255}));
  EXPECT_EQ(px(3359, 0), (Color8{255, 0, 0, 255}));
  EXPECT_EQ(px(3360, 2159), (Color8{0, 255, 0, 255}));
}

TEST(Framing, EveryFillMakesAFullCanvas) {
  Picture photo = photoLike(300, 120);
  // Runs over the list of kinds itself, so a kind added there is tested here too.
  for (const auto& [kind, desc] : fillKindNames()) {
    auto r = fillCanvas(photo, 200, 200, kind, "#336699");
    ASSERT_TRUE(r.ok()) << kind;
    ASSERT_EQ((*r)->width, 200) << kind;
    ASSERT_EQ((*r)->height, 200) << kind;
    uint8_t a = (*r)->row(100)[4 * 100 + 3];
    EXPECT_EQ(a, kind == "transparent" ? 0 : 255) << kind;
  }
  auto c = fillCanvas(photo, 4, 4, "color", "#336699");
  EXPECT_EQ((*c)->row(3)[4 * 3 + 2], 0x99);
  auto bad = fillCanvas(photo, 4, 4, "color", "blue");
  EXPECT_EQ((*bad)->row(0)[0] + (*bad)->row(0)[1] + (*bad)->row(0)[2], 0);
  // The main colour wins over a smaller patch of another.
  ImagePtr mostlyRed = solidRaster(100, 100, {250, 10, 10, 255});
  // Paints 30 of the 100 rows blue. A plain average would then give a red near 0.7 · 250 = 175,
  // far outside the tolerance of 2 below.
  for (int y = 0; y < 30; y++)
    for (int x = 0; x < 100; x++) std::memcpy(mostlyRed->row(y) + 4 * x, "\x00\x00\xFF\xFF", 4);
  Color8 dom = dominantColor(mostlyRed);  // the red bucket, edge pixels of the reduction included
  EXPECT_NEAR(dom.r, 250, 2);
  EXPECT_NEAR(dom.g, 10, 2);
  EXPECT_NEAR(dom.b, 10, 2);
  EXPECT_EQ(dom.a, 255);
}

TEST(Framing, BlurCoverOfAStripEqualsTheWholeEnlargementCut) {
  // A 2000 × 2 strip is 48 × 1 small; covering 600 × 600 enlarges it to
  // 28800 × 600 first. The window alone must match the whole enlargement.
  Picture strip = imgtest::randomRaster(2000, 2, 11, false);
  auto got = blurCover(strip, 600, 600);
  ASSERT_TRUE(got.ok());
  // Repeats the reduction and both blur passes by hand, so a change of small size, radius or
  // number of passes in blurCover has to be made here as well.
  auto [sw, sh] = fitSize(2000, 2, 48, 48);
  // boxBlur changes its raster in place, so it gets a writable copy.
  ImagePtr small = cloneImage(*resizeImage(strip, sw, sh).value());
  boxBlur(*small, 2);
  boxBlur(*small, 2);
  auto whole = bilinear(small, 28800, 600);
  ASSERT_TRUE(whole.ok());
  auto want = cropRaster(*whole, (28800 - 600) / 2, 0, 600, 600);
  ASSERT_TRUE(want.ok());
  // Demands equal bytes with no rounding tolerance: the window must sample at the same positions
  // as the whole enlargement does from column 14100 on.
  for (int y = 0; y < 600; y++) ASSERT_EQ(std::memcmp((*got)->row(y), (*want)->row(y), 600 * 4), 0) << y;
}

TEST(Framing, FocusCropStaysInside) {
  // 2000 × 1000 into 500 × 500: scaled to 1000 × 500, window 500 wide.
  ImagePtr p = newRaster(2000, 1000).value();
  // Red steps up by one every 8 source columns and ends at 1999 / 8 = 249, so it fits a byte and
  // tells where a window was cut.
  for (int y = 0; y < 1000; y++)
    for (int x = 0; x < 2000; x++) p->row(y)[4 * x] = uint8_t(x / 8), p->row(y)[4 * x + 3] = 255;
  // Focus 0.98 would put the left edge at 980 - 250 = 730, which is clamped to 1000 - 500 = 500. A
  // focus of the wrong length, or one holding NaN, falls back to the centre at 250.
  struct Case {
    std::vector<double> focus;
    bool use;
    int left;  // source column / 2 at the window's left edge
  } cases[] = {{{0.98, 0.5}, true, 500}, {{0.0, 0.0}, true, 0}, {{0.98, 0.5}, false, 250},
               {{0.7}, true, 250},       {{0.5, 0.5, 0.5}, true, 250}, {{NAN, 0.5}, true, 250}};
  for (const auto& c : cases) {
    auto r = cropFocus(p, 500, 500, c.focus, c.use);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ((*r)->width, 500);
    // Window column 10 shows source column 2 · (left + 10): red is about 2, 65 or 127 for a left
    // edge of 0, 250 or 500, so a tolerance of 1 still tells them apart.
    EXPECT_NEAR((*r)->row(250)[4 * 10], (2 * (c.left + 10)) / 8, 1) << c.focus.size();
  }
}

TEST(Framing, SizesOutsideTheLimitsAreErrors) {
  Picture p = photoLike(400, 4);
  struct Case {
    OutPreset pr;
  } cases[] = {
      {preset(0, 100, "pad")},          // pad without a size (an unchecked preset)
      {preset(-3, 100, "crop")},
      {preset(20000, 20000, "crop")},   // the cover step would be 2,000,000 × 20,000
      {preset(-1, 10, "fit")},
  };
  for (const auto& c : cases) EXPECT_FALSE(frameOf(p, {}, c.pr).ok()) << c.pr.Mode << " " << c.pr.W;
  // 20000 × 20000 is exactly kMaxPixels, so the target alone would pass checkSize; it is the
  // scaling by 5000 needed to cover it from a height of 4 that goes beyond the limit.
  EXPECT_FALSE(cropFocus(p, 20000, 20000, {}, false).ok());
}

TEST(Framing, EncodeOutAndFlatten) {
  // Left half opaque red, right half fully transparent.
  ImagePtr p = newRaster(16, 8).value();
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) std::memcpy(p->row(y) + 4 * x, "\xFF\x00\x00\xFF", 4);
  // JPEG output lands on black by default and plain PNG on white. The fill colour counts only when
  // the kind is "color", which is why "blur" with #00f still gives white.
  struct Case {
    std::string format, fill, color, ext;
    Color8 right;  // what the transparent half becomes
  } cases[] = {
      {"jpg", "color", "", ".jpg", {0, 0, 0, 255}},
      {"png", "color", "", ".png", {255, 255, 255, 255}},
      {"png", "color", "#00f", ".png", {0, 0, 255, 255}},
      {"png", "blur", "#00f", ".png", {255, 255, 255, 255}},
      {"png-alpha", "transparent", "", ".png", {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    OutPreset pr = preset(16, 8, "fit");
    pr.Format = c.format;
    pr.fill.Kind = c.fill;
    pr.fill.Color = c.color;
    EncodedOut out = encodeOut(p, pr);
    ASSERT_TRUE(out.err.ok()) << out.err.error().message();
    EXPECT_EQ(out.ext, c.ext);
    auto back = c.ext == ".jpg" ? decodeJPEG(out.bytes) : decodePNG(out.bytes);
    ASSERT_TRUE(back.ok());
    Picture r = toRGBA(*back);
    // Columns 13 and 2 lie well away from the seam at column 8, where JPEG loss is greatest; the
    // tolerance of 3 absorbs the rest.
    const uint8_t* q = r->row(4) + 4 * 13;
    const uint8_t* red = r->row(4) + 4 * 2;
    EXPECT_NEAR(q[0], c.right.r, 3) << c.format << " " << c.color;
    EXPECT_NEAR(q[1], c.right.g, 3) << c.format << " " << c.color;
    EXPECT_NEAR(q[2], c.right.b, 3) << c.format << " " << c.color;
    EXPECT_EQ(q[3], c.right.a) << c.format;
    EXPECT_GT(red[0], 240) << c.format;
  }
  Picture opaque = photoLike(3, 3);
  EXPECT_EQ(flatten(opaque).get(), opaque.get());
  Picture flat = flatten(p);
  EXPECT_NE(flat.get(), p.get());
  EXPECT_EQ(flat->row(0)[4 * 15 + 3], 255);
  EXPECT_EQ(p->row(0)[4 * 15 + 3], 0);  // the input is left alone
}

}  // namespace
}  // namespace brindlex
