#include "core/imaging/jpeg_codec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/imaging/decode_budget.h"
#include "core/imaging/hostile_jpeg_testing.h"
#include "core/imaging/imaging_testing.h"
#include "core/imaging/resize.h"

namespace brindlex {
namespace {

using imgtest::jpegMarkers;
using imgtest::photoLike;
using imgtest::TempDir;
using imgtest::tool;
using imgtest::writeBytes;

std::string mustEncode(const Picture& p, int q) {
  auto r = encodeJPEGBytes(p, q);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
  return r.ok() ? r.value() : std::string();
}

TEST(EncodeJPEG, OutsideDecodersReadItAndItHasNoApplicationSegment) {
  TempDir d;
  std::string jpg = mustEncode(photoLike(321, 203), 85);
  std::string f = d.file("out.jpg");
  writeBytes(f, jpg);

  // djpeg (libjpeg-turbo's own tool) and ImageMagick decode it.
  std::string ppm = tool({"djpeg", "-ppm", f});
  EXPECT_EQ(ppm.substr(0, 12), "P6\n321 203\n2");
  EXPECT_EQ(tool({"identify", "-format", "%m %w %h %[jpeg:sampling-factor] %Q", f}), "JPEG 321 203 2x2,1x1,1x1 85");
  std::string png = d.file("back.png");
  tool({"convert", f, png});
  EXPECT_TRUE(pathExists(png));

  // Baseline frame, standard tables, no restart interval, and no APPn at all.
  auto m = jpegMarkers(jpg);
  ASSERT_FALSE(m.empty());
  for (int k : m) {
    EXPECT_FALSE(k >= 0xE0 && k <= 0xEF) << "application segment " << std::hex << k;
    EXPECT_NE(k, 0xDD) << "restart interval";
    EXPECT_NE(k, 0xC2) << "progressive";
  }
  EXPECT_NE(std::find(m.begin(), m.end(), 0xC0), m.end());
  std::string v = tool({"exiftool", "-v1", f});
  EXPECT_EQ(v.find("APP"), std::string::npos) << v;
  EXPECT_EQ(v.find("JFIF"), std::string::npos) << v;
}

TEST(EncodeJPEG, GreyPictureHasOneComponent) {
  TempDir d;
  ImagePtr g = newImage(PixelKind::Gray, 64, 40).value();
  for (int y = 0; y < 40; y++)
    for (int x = 0; x < 64; x++) g->row(y)[x] = uint8_t(x * 4);
  std::string jpg = mustEncode(g, 90);
  auto h = readJPEGHeader(jpg);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->components, 1);
  writeBytes(d.file("g.jpg"), jpg);
  EXPECT_EQ(tool({"djpeg", d.file("g.jpg")}).substr(0, 2), "P5");  // PGM: grey
  auto back = decodeJPEG(jpg);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ((*back)->kind, PixelKind::Gray);
  EXPECT_NEAR((*back)->row(20)[32], 128, 3);
}

TEST(EncodeJPEG, EveryPictureFormEncodes) {
  // Straight alpha, YCbCr planes in two subsamplings, and a raster with
  // transparency (which encodes as over black).
  ImagePtr n = newImage(PixelKind::NRGBA, 16, 16).value();
  for (int i = 0; i < 256; i++) {
    uint8_t* q = n->pix.get() + 4 * i;
    q[0] = 200, q[1] = 100, q[2] = 50, q[3] = 128;
  }
  ImagePtr y420 = newImage(PixelKind::YCbCr, 17, 9, true, Subsampling::S420).value();
  ImagePtr y422 = newImage(PixelKind::YCbCr, 17, 9, true, Subsampling::S422).value();
  for (auto* y : {&y420, &y422}) {
    std::fill((*y)->pix.get(), (*y)->pix.get() + 17 * 9, 120);
    std::fill((*y)->cb.get(), (*y)->cb.get() + (*y)->cstride * (*y)->chromaHeight(), 128);
    std::fill((*y)->cr.get(), (*y)->cr.get() + (*y)->cstride * (*y)->chromaHeight(), 200);
  }
  for (const Picture& p : {Picture(n), Picture(y420), Picture(y422)}) {
    std::string jpg = mustEncode(p, 92);
    auto back = decodeJPEG(jpg);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ((*back)->width, p->width);
    std::vector<uint8_t> want(size_t(p->width) * 4);
    rowToRGBA(*p, 4, want.data());  // compare the first pixel of row 4
    const uint8_t* got = (*back)->row(4);
    for (int c = 0; c < 3; c++) EXPECT_NEAR(got[c], want[c], 6) << int(p->kind) << " channel " << c;
  }
}

TEST(EncodeJPEG, WriteErrorsAndRefusedPicturesReachTheCaller) {
  Picture p = photoLike(40, 30);
  Status s = encodeJPEG([](std::string_view) -> Status { return Error("disk full"); }, p, 80);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "disk full");

  // libjpeg refuses sides above 65,500 in both paths; the error says so.
  ImagePtr wide = newRaster(70000, 1).value();
  auto r = encodeJPEGBytes(wide, 80);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("65500"), std::string::npos) << r.error().message();

  // The writer sees the whole file in one write.
  int writes = 0;
  ASSERT_TRUE(encodeJPEG([&](std::string_view) -> Status { writes++; return {}; }, p, 80).ok());
  EXPECT_EQ(writes, 1);
}

#ifdef BRINDLEX_TEST_HOOKS
TEST(EncodeJPEG, FallbackEncoderGivesTheSameFile) {
  Picture p = imgtest::randomRaster(400, 300, 9, false);  // noise: several 64 KiB chunks at quality 100
  std::string fast = mustEncode(p, 100);
  setenv("BRINDLEX_TEST_JPEG_FAST_FAIL", "1", 1);
  int writes = 0;
  std::string slow;
  Status s = encodeJPEG([&](std::string_view b) -> Status { writes++; slow.append(b); return {}; }, p, 100);
  // A failing writer stops the fallback with its own error.
  Status bad = encodeJPEG([](std::string_view) -> Status { return Error("pipe closed"); }, p, 100);
  unsetenv("BRINDLEX_TEST_JPEG_FAST_FAIL");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(slow, fast);
  EXPECT_GT(writes, 1);  // streamed, not buffered
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "pipe closed");
}
#endif

TEST(EncodeJPEG, ConcurrentEncodingsShareNoBuffer) {
  Picture a = photoLike(300, 200), b = imgtest::randomRaster(250, 180, 5, false);
  std::string wa = mustEncode(a, 85), wb = mustEncode(b, 70);
  std::atomic<int> bad{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; t++)
    ts.emplace_back([&, t] {
      for (int k = 0; k < 20; k++) {
        auto r = encodeJPEGBytes(t % 2 ? a : b, t % 2 ? 85 : 70);
        if (!r.ok() || r.value() != (t % 2 ? wa : wb)) bad++;
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST(DecodeJPEG, FormsScalingAndPlanes) {
  TempDir d;
  std::string src = d.file("src.png");
  tool({"convert", "-size", "203x101", "gradient:red-blue", src});
  struct Case {
    std::vector<std::string> args;
    PixelKind plain;      // what decodeJPEG gives
    bool planar;          // whether decodeJPEGPlanes keeps planes
    Subsampling ratio;
  } cases[] = {
      {{"-sampling-factor", "2x2"}, PixelKind::RGBA, true, Subsampling::S420},
      {{"-sampling-factor", "2x1"}, PixelKind::RGBA, true, Subsampling::S422},
      {{"-sampling-factor", "1x1"}, PixelKind::RGBA, true, Subsampling::S444},
      {{"-sampling-factor", "1x2"}, PixelKind::RGBA, true, Subsampling::S440},
      {{"-interlace", "JPEG", "-sampling-factor", "2x2"}, PixelKind::RGBA, true, Subsampling::S420},
      {{"-colorspace", "Gray"}, PixelKind::Gray, false, Subsampling::S444},
      {{"-colorspace", "CMYK"}, PixelKind::RGBA, false, Subsampling::S444},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string f = d.file("c" + std::to_string(n++) + ".jpg");
    std::vector<std::string> argv{"convert", src};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.insert(argv.end(), {"-quality", "95", f});
    tool(argv);
    std::string data = readFile(f).value();
    auto whole = decodeJPEG(data);
    ASSERT_TRUE(whole.ok()) << c.args[0] << ": " << whole.error().message();
    EXPECT_EQ((*whole)->kind, c.plain) << c.args[1];
    EXPECT_EQ((*whole)->width, 203);
    EXPECT_EQ((*whole)->height, 101);
    // Red at the top, blue at the bottom, whatever the form.
    Picture rgba = toRGBA(*whole);
    if (c.plain != PixelKind::Gray) {
      EXPECT_GT(rgba->row(2)[4 * 100], 200) << c.args[1];
      EXPECT_GT(rgba->row(98)[4 * 100 + 2], 200) << c.args[1];
    }
    auto eighth = decodeJPEG(data, 3);
    ASSERT_TRUE(eighth.ok());
    EXPECT_EQ((*eighth)->width, 26);  // ⌈203 / 8⌉
    EXPECT_EQ((*eighth)->height, 13);

    // Scaled planes (libjpeg may decode their chroma finer than stored)
    // convert to what the scaled raster decode gives.
    for (int shift = 1; shift <= 3; shift++) {
      auto sp = decodeJPEGPlanes(data, shift);
      auto sr = decodeJPEG(data, shift);
      ASSERT_TRUE(sp.ok() && sr.ok()) << c.args[1] << " 1/" << (1 << shift);
      EXPECT_EQ((*sp)->kind == PixelKind::YCbCr, c.planar) << c.args[1];
      ASSERT_EQ((*sp)->width, (*sr)->width);
      ASSERT_EQ((*sp)->height, (*sr)->height);
      Picture a = toRGBA(*sp), b = toRGBA(*sr);
      int worst = 0;
      for (int y = 0; y < a->height; y++)
        for (int x = 0; x < a->width * 4; x++) worst = std::max(worst, std::abs(int(a->row(y)[x]) - int(b->row(y)[x])));
      EXPECT_LE(worst, 40) << c.args[1] << " 1/" << (1 << shift);
    }

    auto planes = decodeJPEGPlanes(data);
    ASSERT_TRUE(planes.ok());
    EXPECT_EQ((*planes)->kind == PixelKind::YCbCr, c.planar) << c.args[1];
    if (c.planar) {
      EXPECT_EQ((*planes)->ratio, c.ratio) << c.args[1];
      // The planes, converted, match the library's own conversion.
      Picture conv = toRGBA(*planes);
      int worst = 0;
      for (int y = 0; y < 101; y++)
        for (int x = 0; x < 203 * 4; x++)
          worst = std::max(worst, std::abs(int(conv->row(y)[x]) - int(rgba->row(y)[x])));
      EXPECT_LE(worst, 40) << c.args[1];  // fancy upsampling versus nearest chroma at the colour edges
    }
  }
}

TEST(DecodeJPEG, DamagedInputFailsCleanly) {
  std::string good = mustEncode(imgtest::randomRaster(200, 200, 4, false), 80);  // mostly scan data
  struct Case {
    std::string data;
    bool ok;
  } cases[] = {
      {"", false},
      {"not a jpeg at all", false},
      {good.substr(0, 20), false},
      {good.substr(0, good.size() / 2), false},  // a truncated scan is damaged, not padded
      {good.substr(0, good.size() - 2), true},   // only the end marker missing
      {std::string("\xFF\xD8\xFF\xC0\x00\x0B\x08\xFF\xFF\xFF\xFF\x01\x01\x11\x00", 15), false},
  };
  for (const auto& c : cases) {
    auto r = decodeJPEG(c.data);
    EXPECT_EQ(r.ok(), c.ok) << c.data.size() << (r.ok() ? "" : r.error().message());
    auto p = decodeJPEGPlanes(c.data);
    EXPECT_EQ(p.ok(), c.ok) << c.data.size();
    if (!r.ok()) {
      EXPECT_NE(r.error().message().find("JPEG"), std::string::npos);
    }
  }
}

// Resizing while decoding must give exactly what decoding whole and then
// resizing gives, on every path: banded (large colour streams, a last band
// of a few rows), and whole (grey, halvings first, small, the same size).
TEST(DecodeJPEG, ResizedWhileDecodingIsTheSameAsAfter) {
  auto grey = [](int w, int h) {
    ImagePtr g = newImage(PixelKind::Gray, w, h).value();
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) g->row(y)[x] = uint8_t((x * 7 + y * 3) & 0xFF);
    return Picture(g);
  };
  std::string big = mustEncode(photoLike(2900, 1470), 85);  // 1470 = 22 bands of 64 and 62 rows
  struct Case {
    std::string name, data;
    int shift, w, h;
  } cases[] = {
      {"banded reduction", big, 0, 800, 406},
      {"banded enlargement of one side", big, 0, 3000, 1000},
      {"half scale, small then", big, 1, 1000, 507},
      {"halvings first", big, 0, 300, 152},
      {"same size", big, 0, 2900, 1470},
      {"small", mustEncode(photoLike(300, 200), 85), 0, 120, 80},
      {"grey", mustEncode(grey(2400, 1800), 85), 0, 640, 480},
      {"progressive", imgtest::tool({"convert", "-size", "2300x1900", "gradient:red-blue", "-interlace", "JPEG",
                                     "jpg:-"}),
       0, 900, 743},
  };
  for (const auto& c : cases) {
    auto want = decodeJPEG(c.data, c.shift);
    ASSERT_TRUE(want.ok()) << c.name;
    auto wantR = resizeImage(want.value(), c.w, c.h);
    ASSERT_TRUE(wantR.ok()) << c.name;
    auto got = decodeJPEGResized(c.data, c.shift, c.w, c.h);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
    const Image &g = **got, &e = **wantR;
    ASSERT_EQ(g.width, e.width) << c.name;
    ASSERT_EQ(g.height, e.height) << c.name;
    ASSERT_EQ(g.kind, e.kind) << c.name;
    int rows = 0;
    for (int y = 0; y < g.height; y++)
      rows += std::memcmp(g.row(y), e.row(y), size_t(g.width) * size_t(g.bytesPerPixel())) != 0;
    EXPECT_EQ(rows, 0) << c.name << ": rows that differ";
  }
  // A damaged stream fails as the whole decode does, with the bands under way ended.
  auto cut = decodeJPEGResized(big.substr(0, big.size() / 2), 0, 800, 406);
  ASSERT_FALSE(cut.ok());
  EXPECT_NE(cut.error().message().find("JPEG"), std::string::npos);
}

TEST(DecodeJPEG, CoveringScale) {
  struct Case {
    int w, h, longSide, shift;
  } cases[] = {
      {1620, 1080, 480, 1},  // 810 covers 480, 405 would not
      {6000, 4000, 480, 3},  {20000, 20000, 480, 3}, {1201, 700, 480, 1},
      {959, 10, 480, 1},     // ⌈959 / 2⌉ = 480
      {10, 958, 480, 0},     {400, 300, 480, 0},     {6000, 4000, 1600, 1},
      {6000, 4000, 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(coveringShift(c.w, c.h, c.longSide), c.shift) << c.w << "x" << c.h;

  std::string data = mustEncode(photoLike(1620, 1080), 90);
  auto p = decodeJPEGToCover(data, 480);
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_EQ((*p)->kind, PixelKind::YCbCr);
  EXPECT_EQ((*p)->width, 810);
  EXPECT_EQ((*p)->height, 540);
}

// Streams whose frame header promises far more than their data holds, as a
// hostile file would send them: refused as damaged, or as too large to
// decode, before they take the memory they ask for.
TEST(DecodeJPEG, StreamsThatLieAboutTheirSize) {
  TempDir d;
  std::string src = d.file("small.png"), prog = d.file("prog.jpg");
  tool({"convert", "-size", "16x16", "gradient:red-blue", src});
  tool({"convert", src, "-interlace", "JPEG", "-quality", "90", prog});
  std::string baseline = mustEncode(photoLike(16, 16), 90), progressive = readFile(prog).value();
  ASSERT_TRUE(readJPEGHeader(progressive)->progressive);
  using imgtest::withFrameSize;
  struct Case {
    const char* what;
    std::string data;
    const char* refusal;  // in the message of decodeJPEGToCover's error
  } cases[] = {
      {"baseline 20000x20000", withFrameSize(baseline, 20000, 20000), "ends before its declared size"},
      {"baseline 8000x6000", withFrameSize(baseline, 8000, 6000), "ends before its declared size"},
      {"baseline 20000x20000 without its end", withFrameSize(baseline, 20000, 20000).substr(0, baseline.size() - 2),
       "ends before its declared size"},
      {"progressive 4000x3000", withFrameSize(progressive, 4000, 3000), "ends before its declared size"},
      // Its coefficients alone would take 1.2 GB, whatever the scale.
      {"progressive 20000x20000", withFrameSize(progressive, 20000, 20000), "too large to decode"},
      {"baseline 20001x20000", withFrameSize(baseline, 20001, 20000), "beyond the limit"},
  };
  for (const Case& c : cases) {
    auto r = decodeJPEGToCover(c.data, 480);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_NE(r.error().message().find(c.refusal), std::string::npos) << c.what << ": " << r.error().message();
  }
  // The whole-picture decodes refuse the damaged ones alike.
  for (int i : {0, 1, 3}) {
    auto r = decodeJPEG(cases[i].data);
    ASSERT_FALSE(r.ok()) << cases[i].what;
    EXPECT_TRUE(r.error().is(ErrKind::Invalid)) << cases[i].what;
    EXPECT_FALSE(decodeJPEGPlanes(cases[i].data).ok()) << cases[i].what;
  }
  EXPECT_EQ(pictureDecodeBudget().inFlight(), 0) << "every refusal gives its share back";
}

}  // namespace
}  // namespace brindlex
