/*
 * Checks decodeBySignature on pictures made by command-line tools and by helpers in memory: that
 * the bytes choose the decoder, that an oversized declaration is refused, and that a JPEG comes
 * out at the reduced scale. Where the test hooks are compiled in, the decode counter also shows
 * that a JPEG or PNG was refused before its decoder was called.
 */
#include "core/media/picture_decode.h"

#include <gtest/gtest.h>

#include "core/imaging/jpeg_codec.h"
#include "core/media/media_test_util.h"

namespace brindlex {
namespace {

using testutil::TempDir;

TEST(DecodeBySignature, PicksTheDecoderByTheBytes) {
  TempDir d;
  std::string png = d.file("a.png"), heic = d.file("a.heic"), jpg = d.file("a.jpg");
  testutil::runTool({"convert", "-size", "64x48", "xc:red", "PNG24:" + png});
  testutil::runTool({"convert", "-size", "64x48", "xc:red", jpg});
  testutil::runTool({"heif-enc", "-q", "90", "-o", heic, png});
  for (const std::string& p : {png, jpg, heic}) {
    auto pic = decodeBySignature(testutil::readAll(p));
    ASSERT_TRUE(pic.ok()) << p << ": " << pic.error().message();
    EXPECT_EQ((*pic)->width, 64) << p;
    EXPECT_EQ((*pic)->height, 48) << p;
  }
  // Nothing at all, a GIF long enough to pass the length tests, and a JPEG marker one byte short:
  // each misses all three signatures.
  for (std::string junk : {std::string(), std::string("GIF89a........................"), std::string("\xFF\xD8", 2)}) {
    auto r = decodeBySignature(junk);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "not a JPEG, PNG or HEIF picture");
  }
}

TEST(DecodeBySignature, RefusesADeclaredSizeBeyondTheCapBeforeDecoding) {
  TempDir d;
  std::string big = d.file("big.png");
  testutil::runTool({"convert", "-size", "8000x6000", "xc:white", big});
  std::string bigHeic = d.file("big.heic");
  std::string small = d.file("small.png");
  testutil::runTool({"convert", "-size", "1200x1000", "xc:white", "PNG24:" + small});
  // The HEIF is made from a picture of 1.2 megapixels, so the caps of 1 and 2 million pixels below
  // fall on either side of it.
  testutil::runTool({"heif-enc", "-q", "50", "-o", bigHeic, small});
  struct {
    std::string bytes;
    int64_t cap;
    bool ok;
  } cases[] = {
      {testutil::fakeJPEG(8000, 6000), 40'000'000, false},  // 48 megapixels declared
      {testutil::readAll(big), 40'000'000, false},
      {testutil::readAll(bigHeic), 1'000'000, false},
      {testutil::readAll(bigHeic), 2'000'000, true},
  };
  for (const auto& c : cases) {
#ifdef BRINDLEX_TEST_HOOKS
    // The counter is shared by the whole process, so each case starts it from zero.
    testPictureDecodesReset();
#endif
    auto r = decodeBySignature(c.bytes, c.cap);
    EXPECT_EQ(r.ok(), c.ok) << c.cap << (r.ok() ? "" : r.error().message());
    if (!c.ok) {
      EXPECT_NE(r.error().message().find("beyond the limit"), std::string::npos) << r.error().message();
#ifdef BRINDLEX_TEST_HOOKS
      // JPEG and PNG are measured before a decoder is called; libheif reads its own header.
      if (c.bytes.substr(4, 4) != "ftyp") {
        EXPECT_EQ(testPictureDecodes(), 0);
      }
#endif
    }
  }
}

TEST(DecodeBySignature, AJPEGToFitDecodesAtTheScaleResizingWouldHalveTo) {
  auto big = encodeJPEGBytes(*newRaster(4000, 3000), 80);
  ASSERT_TRUE(big.ok());
  // In each case with a fit, the decoded width is still at least twice the fit, and one more
  // halving would go below that: 4000 stays for 1600 because 2000 is less than 3200, and 200 stops
  // at 500 because 250 is less than 400.
  struct {
    int fit, w, h;
  } cases[] = {{0, 4000, 3000}, {1600, 4000, 3000}, {1000, 2000, 1500}, {500, 1000, 750}, {200, 500, 375}};
  for (const auto& c : cases) {
    auto pic = decodeBySignature(*big, kMaxPixels, c.fit);
    ASSERT_TRUE(pic.ok()) << pic.error().message();
    EXPECT_EQ((*pic)->width, c.w) << c.fit;
    EXPECT_EQ((*pic)->height, c.h) << c.fit;
  }
}

}  // namespace
}  // namespace brindlex
