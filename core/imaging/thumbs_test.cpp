/*
 * Checks thumbnail shrinking from JPEG bytes to JPEG bytes, the box averaging beneath it, and the
 * search for an EXIF orientation. Streams are made by encoding synthetic pictures and then
 * altered, by cutting them, changing the declared frame size or adding EXIF, to reach the three
 * outcomes of shrinkThumb: new bytes, nothing, or an error. The averaging is compared byte for
 * byte with boxReference, which computes each output pixel separately. Some tests run the exiftool
 * and identify programs, so the results are also read by independent software.
 */
#include "core/imaging/thumbs.h"

#include <gtest/gtest.h>

#include "core/imaging/hostile_jpeg_testing.h"
#include "core/imaging/imaging_testing.h"
#include "core/imaging/jpeg_codec.h"

namespace brindlex {
namespace {

using imgtest::jpegMarkers;
using imgtest::photoLike;
using imgtest::TempDir;
using imgtest::testMediaHooks;
using imgtest::tool;
using imgtest::writeBytes;

std::string jpegOf(int w, int h) { return encodeJPEGBytes(photoLike(w, h), 90).value(); }

// The shrunk bytes, or nothing when the rendition stays; a refusal fails the test.
std::optional<std::string> shrunk(const std::string& mime, const std::string& data, const MediaHooks& hooks) {
  // Both a rendition left alone and a refusal come back as nothing, but the refusal also records a
  // test failure. The error text is read only when the expectation fails.
  auto r = shrinkThumb(mime, data, hooks);
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r.ok() ? *r : std::nullopt;
}

// A camera-like JPEG: EXIF with an orientation and other facts.
std::string withExif(const TempDir& d, const std::string& jpg, int orientation) {
  // The name is fixed, so a second call with the same directory overwrites the first source.
  std::string f = d.file("src.jpg");
  writeBytes(f, jpg);
  // -n lets the orientation be given as a number, and -overwrite_original keeps exiftool from
  // leaving a backup copy beside the file.
  tool({"exiftool", "-q", "-overwrite_original", "-n", "-Orientation=" + std::to_string(orientation),
        "-Make=TestCam", "-Artist=Someone", f});
  return readFile(f).value();
}

// The limit is exclusive, so 1200 stays and 1201 shrinks, with a height of 700 · 480 / 1201 =
// 279.8 truncated to 279. The PNG case holds JPEG bytes, which shows that the MIME type decides.
// The bare frame header passes the size check, fails to decode and must give nothing, not an
// error.
TEST(ShrinkThumb, WhichRenditionsShrink) {
  MediaHooks hooks = testMediaHooks();
  struct Case {
    std::string mime, data;
    int w, h;  // 0 when the rendition stays as it is
  } cases[] = {
      {"image/jpeg", jpegOf(1200, 800), 0, 0},
      {"image/jpeg", jpegOf(1201, 700), 480, 279},
      {"image/jpeg", jpegOf(800, 1620), 237, 480},
      {"image/png", jpegOf(1600, 900), 0, 0},
      {"image/jpeg", "not a jpeg", 0, 0},
      // A frame header of 2000 × 1000 with nothing decodable after it.
      {"image/jpeg", std::string("\xFF\xD8\xFF\xC0\x00\x0B\x08\x03\xE8\x07\xD0\x01\x01\x11\x00\xFF\xD9", 17), 0, 0},
  };
  for (const auto& c : cases) {
    auto out = shrunk(c.mime, c.data, hooks);
    // A width of 0 in the table means that no new bytes are expected.
    if (c.w == 0) {
      EXPECT_FALSE(out.has_value()) << c.mime << " " << c.data.size();
      continue;
    }
    ASSERT_TRUE(out.has_value());
    auto h = readJPEGHeader(*out);
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(h->width, c.w);
    EXPECT_EQ(h->height, c.h);
  }
}

TEST(ShrinkThumb, StreamsThatLieAboutTheirSizeAreRefused) {
  MediaHooks hooks = testMediaHooks();
  // Each altered stream must declare more than 1200 pixels on its long side, or shrinkThumb would
  // return nothing before decoding it.
  std::string small = jpegOf(16, 16), preview = jpegOf(1620, 1080);
  struct Case {
    const char* what;
    std::string data;
  } cases[] = {
      {"a 16x16 stream declaring 20000x20000", imgtest::withFrameSize(small, 20000, 20000)},
      {"a 16x16 stream declaring 1600x1200", imgtest::withFrameSize(small, 1600, 1200)},
      {"a preview cut in half", preview.substr(0, preview.size() / 2)},
  };
  for (const auto& c : cases) {
    auto out = shrinkThumb("image/jpeg", c.data, hooks);
    ASSERT_FALSE(out.ok()) << c.what;
    // Only an Invalid decoding error is passed on to the caller; other decoding failures turn into
    // nothing, so the kind matters as much as the failure.
    EXPECT_TRUE(out.error().is(ErrKind::Invalid)) << c.what;
    EXPECT_NE(out.error().message().find("ends before its declared size"), std::string::npos)
        << c.what << ": " << out.error().message();
  }
  // A whole preview that only lacks its end marker still shrinks.
  ASSERT_EQ(preview.substr(preview.size() - 2), "\xFF\xD9");
  auto cut = shrunk("image/jpeg", preview.substr(0, preview.size() - 2), hooks);
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(readJPEGHeader(*cut)->width, 480);
}

TEST(ShrinkThumb, KeepsOnlyTheOrientationOfTheSource) {
  TempDir d;
  std::string src = withExif(d, jpegOf(1620, 1080), 6);
  auto out = shrunk("image/jpeg", src, testMediaHooks());
  ASSERT_TRUE(out.has_value());
  writeBytes(d.file("thumb.jpg"), *out);

  // Exactly the 36-byte orientation segment right after SOI, and no other APPn.
  auto m = jpegMarkers(*out);
  // Guards the access to m[0] below.
  ASSERT_GE(m.size(), 2u);
  EXPECT_EQ(m[0], 0xE1);
  // The range covers APP0 to APP15, so a JFIF segment would also break the count.
  EXPECT_EQ(std::count_if(m.begin(), m.end(), [](int k) { return k >= 0xE0 && k <= 0xEF; }), 1);
  // The length 0x22 is 34, the 36 bytes less the two of the marker. A big-endian TIFF header
  // follows, whose directory at offset 8 has one entry: tag 0x0112, type 3 (SHORT), count 1, value
  // 6. The value fills the first two bytes of its four-byte field, and the last four zeros say
  // that no directory follows.
  const unsigned char want[] = {0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8,
                                0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(out->substr(2, 36), std::string(reinterpret_cast<const char*>(want), 36));

  // exiftool sees the orientation and nothing else of the source's EXIF.
  EXPECT_EQ(tool({"exiftool", "-s3", "-n", "-Orientation", d.file("thumb.jpg")}), "6\n");
  EXPECT_EQ(tool({"exiftool", "-s3", "-Make", "-Artist", d.file("thumb.jpg")}), "");
  // The stored size stays landscape, 1080 · 480 / 1620 = 320 rows: the orientation is recorded in
  // the file and not applied to the pixels.
  EXPECT_EQ(tool({"identify", "-format", "%w %h %Q", d.file("thumb.jpg")}), "480 320 85");
}

TEST(BoxDownscale, AveragesInTheSourcesOwnPlanes) {
  // 4×2 at 4:2:0: two chroma samples per plane, each covering a 2×2 block.
  ImagePtr y = newImage(PixelKind::YCbCr, 4, 2, true, Subsampling::S420).value();
  const uint8_t luma[8] = {10, 20, 30, 40, 50, 61, 70, 80};
  std::memcpy(y->row(0), luma, 4);
  std::memcpy(y->row(1), luma + 4, 4);
  // Cr values this low would not survive a detour through RGB, where red would be clamped at 0, so
  // getting them back unchanged shows that the planes were averaged directly.
  y->cb[0] = 100, y->cb[1] = 200, y->cr[0] = 7, y->cr[1] = 9;
  // A long side of 2 gives 2 × 1, so each output pixel covers one whole 2 × 2 block and its single
  // chroma sample.
  auto r = boxDownscale(y, 2);
  ASSERT_TRUE(r.ok());
  const Image& o = **r;
  ASSERT_EQ(o.kind, PixelKind::YCbCr);
  EXPECT_EQ(o.ratio, Subsampling::S444);
  ASSERT_EQ(o.width, 2);
  ASSERT_EQ(o.height, 1);
  EXPECT_EQ(o.row(0)[0], (10 + 20 + 50 + 61) / 4);  // 35, truncated
  EXPECT_EQ(o.row(0)[1], (30 + 40 + 70 + 80) / 4);
  EXPECT_EQ(o.cb[0], 100);
  EXPECT_EQ(o.cb[1], 200);
  EXPECT_EQ(o.cr[0], 7);
  EXPECT_EQ(o.cr[1], 9);
}

TEST(BoxDownscale, OtherSourcesGoThroughJFIF) {
  ImagePtr red = newRaster(6, 3).value();
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 6; x++) red->row(y)[4 * x] = 255, red->row(y)[4 * x + 3] = 255;
  auto r = boxDownscale(red, 4);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)->width, 4);
  EXPECT_EQ((*r)->height, 2);
  // Row 1, column 3 is the last pixel, so the final box in both directions is checked too.
  EXPECT_EQ((*r)->row(1)[3], 76);  // 0.299 · 255
  EXPECT_EQ((*r)->cb[0], 85);      // 128 − 0.1687 · 255
  // The formula gives 128 + 127.5 = 255.5, which has to be held at 255 and not wrap round.
  EXPECT_EQ((*r)->cr[0], 255);

  ImagePtr grey = newImage(PixelKind::Gray, 3, 1000).value();
  std::fill(grey->pix.get(), grey->pix.get() + 3000, 90);
  auto g = boxDownscale(grey, 480);
  ASSERT_TRUE(g.ok());
  EXPECT_EQ((*g)->width, 1);  // 3 · 480 / 1000, truncated
  EXPECT_EQ((*g)->height, 480);
  EXPECT_EQ((*g)->row(479)[0], 90);
  // Grey has no colour, which in YCbCr is the middle value 128.
  EXPECT_EQ((*g)->cb[479], 128);

  // The long side goes through the size check as well, so 0 is refused before anything is divided
  // by the output size.
  EXPECT_FALSE(boxDownscale(grey, 0).ok());
}

// Output pixel by output pixel, straight from the definition: the truncated
// mean of the covered source pixels' Y, Cb and Cr.
ImagePtr boxReference(const Image& s, int nw, int nh) {
  ImagePtr o = newImage(PixelKind::YCbCr, nw, nh, false, Subsampling::S444).value();
  std::vector<uint8_t> rgba(size_t(s.width) * 4);
  for (int oy = 0; oy < nh; oy++)
    for (int ox = 0; ox < nw; ox++) {
      int64_t w = s.width, h = s.height;
      // Boxes are half-open and meet without gaps: from 811 to 480 columns, box 0 covers column 0
      // and box 1 covers columns 1 and 2. The max keeps at least one column in a box when both
      // quotients are equal, as an enlargement can make them.
      int64_t x0 = ox * w / nw, x1 = std::max(x0 + 1, (ox + 1) * w / nw);
      int64_t y0 = oy * h / nh, y1 = std::max(y0 + 1, (oy + 1) * h / nh);
      uint64_t a = 0, b = 0, c = 0;
      for (int64_t y = y0; y < y1; y++) {
        if (s.kind != PixelKind::YCbCr) rowToRGBA(s, int(y), rgba.data());
        for (int64_t x = x0; x < x1; x++) {
          if (s.kind == PixelKind::YCbCr) {
            a += s.row(int(y))[x];
            // Looks up the chroma sample for each pixel through chromaX and chromaY, whereas
            // boxDownscale first spreads whole chroma rows to full width, so an error in the
            // spreading shows up as a difference.
            b += s.cb[size_t(s.chromaY(int(y))) * size_t(s.cstride) + size_t(s.chromaX(int(x)))];
            c += s.cr[size_t(s.chromaY(int(y))) * size_t(s.cstride) + size_t(s.chromaX(int(x)))];
          } else {
            uint8_t yy, u, v;
            rgbToYCbCr(rgba[size_t(4 * x)], rgba[size_t(4 * x + 1)], rgba[size_t(4 * x + 2)], &yy, &u, &v);
            a += yy, b += u, c += v;
          }
        }
      }
      uint64_t n = uint64_t((x1 - x0) * (y1 - y0));
      // Integer division truncates, and the floating-point division in boxDownscale has to give
      // the same byte.
      o->row(oy)[ox] = uint8_t(a / n);
      o->cb[size_t(oy) * size_t(o->cstride) + size_t(ox)] = uint8_t(b / n);
      o->cr[size_t(oy) * size_t(o->cstride) + size_t(ox)] = uint8_t(c / n);
    }
  return o;
}

// The widths also reach each of the summing loops in boxDownscale: 811 to 480 has boxes of at most
// 2 columns, 333 to 120 of at most 3, and 640 to 100 of up to 7, which takes the general loop.
TEST(BoxDownscale, EveryPixelIsTheMeanOfWhatItCovers) {
  struct Case {
    PixelKind kind;
    Subsampling ratio;
    int w, h, longSide;
  } cases[] = {
      {PixelKind::YCbCr, Subsampling::S420, 811, 541, 480},  // a halved preview, odd sides
      {PixelKind::YCbCr, Subsampling::S422, 640, 427, 100},
      {PixelKind::YCbCr, Subsampling::S444, 300, 500, 77},
      {PixelKind::YCbCr, Subsampling::S411, 333, 200, 120},
      {PixelKind::YCbCr, Subsampling::S440, 250, 251, 250},
      {PixelKind::RGBA, Subsampling::S444, 517, 301, 480},
      {PixelKind::Gray, Subsampling::S444, 90, 1000, 480},
  };
  unsigned seed = 7;
  for (const auto& c : cases) {
    ImagePtr src;
    if (c.kind == PixelKind::RGBA) {
      src = imgtest::randomRaster(c.w, c.h, seed++, false);
    } else {
      src = newImage(c.kind, c.w, c.h, false, c.ratio).value();
      auto fill = [&](uint8_t* p, size_t n) {
        // A linear congruential generator whose unsigned overflow wraps by definition. Bits 23 to
        // 30 are used because the low bits of such a generator repeat after short periods.
        for (size_t i = 0; i < n; i++) p[i] = uint8_t((seed = seed * 1103515245u + 12345u) >> 23);
      };
      fill(src->pix.get(), size_t(src->stride) * size_t(c.h));
      if (c.kind == PixelKind::YCbCr) {
        // The row of the last luma line plus one gives the number of chroma rows with odd heights
        // rounded up: 541 lines at 4:2:0 have 271.
        size_t crows = size_t(src->chromaY(c.h - 1) + 1);
        fill(src->cb.get(), size_t(src->cstride) * crows);
        fill(src->cr.get(), size_t(src->cstride) * crows);
      }
    }
    auto got = boxDownscale(src, c.longSide);
    ASSERT_TRUE(got.ok());
    const Image& g = **got;
    // The reference takes its size from the result, so this test compares pixels and not the
    // choice of size.
    ImagePtr want = boxReference(*src, g.width, g.height);
    int mismatches = 0;
    for (int y = 0; y < g.height; y++)
      for (int x = 0; x < g.width; x++) {
        size_t ci = size_t(y) * size_t(g.cstride) + size_t(x);
        // One mismatch is counted per pixel, whichever of the three planes differs.
        mismatches += g.row(y)[x] != want->row(y)[x] || g.cb[ci] != want->cb[ci] || g.cr[ci] != want->cr[ci];
      }
    EXPECT_EQ(mismatches, 0) << c.w << "x" << c.h << " to " << c.longSide;
  }
}

TEST(JpegExif, FirstWholeExifSegmentAndItsOrientation) {
  MediaHooks hooks = testMediaHooks();
  auto seg = [](int marker, std::string body) {
    // A JPEG segment length counts its own two bytes but not the marker: the body "JFIF" is stored
    // with length 6.
    size_t n = body.size() + 2;
    return std::string{'\xFF', char(marker), char(n >> 8), char(n & 0xFF)} + body;
  };
  // A little-endian TIFF block with one directory entry, tag 0x0112 with value 3. The explicit
  // length of 26 is needed because the text contains zero bytes.
  std::string tiffLE("II\x2A\x00\x08\x00\x00\x00\x01\x00\x12\x01\x03\x00\x01\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00", 26);
  std::string exif = std::string("Exif\0\0", 6);
  struct Case {
    std::string data;
    bool found;
    int orientation;
  } cases[] = {
      {"\xFF\xD8" + seg(0xE1, exif + tiffLE) + "\xFF\xDA", true, 3},
      // a 6-byte body is too short; an XMP APP1 is not EXIF; the next one counts
      {"\xFF\xD8" + seg(0xE1, exif) + seg(0xE1, "http://ns.adobe.com/xap/1.0/") + seg(0xE1, exif + tiffLE), true, 3},
      {"\xFF\xD8" + seg(0xE0, "JFIF") + "\xFF\xDA", false, 1},
      {"\xFF\xD8" + seg(0xE1, exif + "XX not tiff"), true, 1},  // the TIFF reader refuses it
      {std::string("\xFF\xD8\xFF\xE1\x01\x00" "Exif\0\0MM", 14), false, 1},           // runs past the end
      {"", false, 1},
  };
  for (const auto& c : cases) {
    // Finding the segment and reading it are separate: the block starting with XX is found, yet
    // its orientation falls back to 1. The cut-off segment declares 256 bytes with only 8 left
    // after the length, so it is not found at all.
    auto t = jpegExifTIFFBytes(c.data, hooks);
    EXPECT_EQ(t.has_value(), c.found) << c.data.size();
    if (t) {
      // A view into the caller's bytes, not a copy.
      EXPECT_GE(t->data(), c.data.data());
      EXPECT_LE(t->data() + t->size(), c.data.data() + c.data.size());
    }
    EXPECT_EQ(jpegOrientation(c.data, hooks), c.orientation) << c.data.size();
  }
}

}  // namespace
}  // namespace brindlex
