/*
 * Tests the PNG codec by round trips, against ImageMagick's tools as an independent reader and
 * writer, and with broken input. Round trips are compared after toRGBA, because a translucent
 * raster comes back as straight alpha and its bytes differ until premultiplied again.
 */
#include "core/imaging/png_codec.h"

#include <gtest/gtest.h>

#include "core/imaging/imaging_testing.h"

namespace brindlex {
namespace {

using imgtest::TempDir;
using imgtest::tool;
using imgtest::writeBytes;

TEST(PNG, PremultipliedRasterRoundTripsExactly) {
  // Every valid premultiplied pair (colour ≤ alpha), in all three channels.
  ImagePtr p = newRaster(257, 256).value();
  for (int a = 0; a < 256; a++)
    for (int c = 0; c <= 256; c++) {
      // The row is the alpha and the column the colour, capped at the alpha: row 100, column 30
      // holds 30, 70, 15, 100. Columns past the alpha repeat the row's last valid pixel.
      uint8_t* q = p->row(a) + 4 * c;
      int v = std::min(c, a);
      q[0] = uint8_t(v), q[1] = uint8_t(a - v), q[2] = uint8_t(v / 2), q[3] = uint8_t(a);
    }
  auto png = encodePNG(p);
  ASSERT_TRUE(png.ok()) << png.error().message();
  auto back = decodePNG(*png);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ((*back)->kind, PixelKind::NRGBA);  // PNG holds straight alpha
  Picture r = toRGBA(*back);
  for (int y = 0; y < 256; y++)
    for (int x = 0; x < 257 * 4; x++) ASSERT_EQ(r->row(y)[x], p->row(y)[x]) << "pixel " << x / 4 << "," << y;
}

TEST(PNG, FileCarriesStraightAlphaForOtherReaders) {
  TempDir d;
  ImagePtr p = newRaster(2, 1).value();
  uint8_t px[8] = {64, 32, 0, 128, 10, 20, 30, 255};  // premultiplied half-transparent, then opaque
  std::memcpy(p->row(0), px, 8);
  writeBytes(d.file("a.png"), encodePNG(p).value());
  // ImageMagick reads colour as stored: 64 over alpha 128 is straight 128.
  EXPECT_EQ(tool({"convert", d.file("a.png"), "-depth", "8", "txt:-"}).find("(128,64,0,128)") != std::string::npos,
            true);
  EXPECT_EQ(tool({"identify", "-format", "%[channels]", d.file("a.png")}), "srgba");

  // And a straight-alpha PNG made by ImageMagick comes in premultiplied.
  tool({"convert", "-size", "3x1", "xc:rgba(200,100,50,0.5)", d.file("b.png")});
  // Alpha 0.5 is about 128 of 255, so 200 becomes about 100; the tolerance of 1 below allows for
  // rounding.
  auto b = decodePNG(readFile(d.file("b.png")).value());
  ASSERT_TRUE(b.ok());
  Picture r = toRGBA(*b);
  EXPECT_NEAR(r->row(0)[0], 100, 1);
  EXPECT_NEAR(r->row(0)[1], 50, 1);
  EXPECT_NEAR(r->row(0)[2], 25, 1);
  EXPECT_NEAR(r->row(0)[3], 128, 1);
}

TEST(PNG, OpaqueAndGreyPicturesUseTheirColourTypes) {
  ImagePtr rgb = imgtest::photoLike(5, 4);
  ImagePtr grey = newImage(PixelKind::Gray, 5, 4).value();
  struct Case {
    Picture p;
    int colourType;
  } cases[] = {{rgb, 2}, {grey, 0}, {imgtest::randomRaster(5, 4, 3), 6}};
  for (const auto& c : cases) {
    auto png = encodePNG(c.p);
    ASSERT_TRUE(png.ok());
    // Offset 25 follows 8 bytes of signature, 8 of chunk length and type, 8 of width and height,
    // and 1 of bit depth.
    EXPECT_EQ(uint8_t((*png)[25]), c.colourType);  // IHDR colour type byte
    auto back = decodePNG(*png);
    ASSERT_TRUE(back.ok());
    Picture a = toRGBA(c.p), b = toRGBA(*back);
    // 20 bytes are the 5 RGBA pixels of a row.
    for (int y = 0; y < 4; y++) EXPECT_EQ(std::memcmp(a->row(y), b->row(y), 20), 0);
  }
  // With no translucent pixel, the decoder marks its result a raster instead of NRGBA.
  EXPECT_EQ((*decodePNG(*encodePNG(rgb)))->kind, PixelKind::RGBA);
}

TEST(PNG, DamagedInputFailsCleanly) {
  std::string good = encodePNG(imgtest::photoLike(30, 30)).value();
  // Input that is empty, stops after the signature, is cut halfway or belongs to another format.
  for (const std::string& bad : {std::string(), std::string("\x89PNG\r\n\x1a\n", 8), good.substr(0, good.size() / 2),
                                 std::string("GIF89a")}) {
    auto r = decodePNG(bad);
    EXPECT_FALSE(r.ok());
    if (!r.ok()) {
      EXPECT_NE(r.error().message().find("PNG"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace brindlex
