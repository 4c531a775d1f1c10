#include "core/media/jpeg_preview.h"

#include <chrono>

#include <gtest/gtest.h>

#include "core/media/formats.h"
#include "core/media/media_test_util.h"
#include "core/media/tiff.h"
#include "internal/base/json.h"

namespace brindlex {
namespace {

using namespace testutil;

Json exiftoolJSON(const std::string& path) {
  auto j = jsonDecode(runTool({"exiftool", "-j", "-n", "-G1", "-a", path}));
  if (!j || !j->is_array() || j->empty()) throw std::runtime_error("exiftool gave no JSON for " + path);
  return (*j)[0];
}

std::string realJPEG(const TempDir& dir, const std::string& name, const std::string& size,
                     const std::vector<std::string>& extra = {}) {
  std::vector<std::string> argv{"convert", "-size", size, "plasma:fractal", "-quality", "70"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(dir.file(name));
  runTool(argv);
  return readAll(dir.file(name));
}

TEST(JpegPreview, ChoosesLikeTheRuleAndMatchesExiftoolsCopies) {
  if (!haveTool("exiftool") || !haveTool("convert")) GTEST_SKIP() << "needs exiftool and ImageMagick's convert";
  TempDir dir;
  realJPEG(dir, "main.jpg", "800x533");
  runTool({"exiftool", "-q", "-overwrite_original", "-Orientation#=6", "-Make=NIKON CORPORATION",
           dir.file("main.jpg")});
  std::string big = realJPEG(dir, "big.jpg", "1620x1080");
  std::string thumb = realJPEG(dir, "thumb.jpg", "160x120");
  std::string path = dir.write("DSC_0001.JPG", withMPF(readAll(dir.file("main.jpg")), {big, thumb}));

  // exiftool's own reading of the index gives back the two copies we stored.
  // (exiftool names the first further picture of type "large thumbnail" PreviewImage.)
  std::string mp2 = runTool({"exiftool", "-b", "-PreviewImage", path});
  std::string mp3 = runTool({"exiftool", "-b", "-MPImage3", path});
  ASSERT_TRUE(mp2 == big) << "exiftool's MPImage2 has " << mp2.size() << " bytes, we stored " << big.size();
  ASSERT_TRUE(mp3 == thumb) << "exiftool's MPImage3 has " << mp3.size() << " bytes, we stored " << thumb.size();

  struct Case {
    int longSide;
    const std::string* want;
  };
  const Case cases[] = {{320, &mp2}, {100, &mp3}, {160, &mp3}, {161, &mp2}, {4000, &mp2}, {0, &mp2}};
  for (const Case& c : cases) {
    auto r = jpegPreview(path, c.longSide);
    ASSERT_TRUE(r.ok()) << c.longSide << ": " << r.error().message();
    EXPECT_EQ(r->MIME, "image/jpeg");
    EXPECT_TRUE(r->Data == withOrientation(*c.want, 6)) << c.longSide;
  }

  // The copy shows upright like its parent: one EXIF with orientation 6 only.
  auto r = jpegPreview(path, 320);
  ASSERT_TRUE(r.ok());
  std::string out = dir.write("preview.jpg", r->Data);
  Json j = exiftoolJSON(out);
  EXPECT_EQ(j["IFD0:Orientation"], 6);
  EXPECT_EQ(j["File:ImageWidth"], 1620);
  EXPECT_EQ(j["File:ImageHeight"], 1080);
  EXPECT_FALSE(j.contains("IFD0:Make"));
  // Through the registry row, as the picture route calls it.
  auto viaRow = formatOf(path)->Preview(path, 100);
  ASSERT_TRUE(viaRow.ok());
  EXPECT_TRUE(viaRow->Data == withOrientation(mp3, 6));
}

struct Pic {
  int w, h;
  size_t padding = 0;  // extra bytes, to tell copies of one size apart
};

std::string mpfFile(const std::vector<Pic>& pics, const std::string& parentSegments = {}) {
  std::vector<std::string> extras;
  for (const Pic& p : pics) extras.push_back(fakeJPEG(p.w, p.h, segment(0xE0, std::string(p.padding + 4, 'p'))));
  return withMPF(fakeJPEG(4000, 3000, parentSegments), extras);
}

TEST(JpegPreview, ChoiceAmongCandidates) {
  struct Case {
    std::vector<Pic> pics;
    int longSide;
    int wantIndex;  // into pics
  };
  const Case cases[] = {
      {{{1620, 1080}, {160, 120}}, 320, 0},
      {{{1620, 1080}, {160, 120}}, 100, 1},
      {{{1620, 1080}, {160, 120}}, 4000, 0},
      {{{640, 480}, {640, 480, 50}}, 1000, 1},  // equal long sides: more bytes
      {{{640, 480, 50}, {640, 480, 50}}, 1000, 0},  // all equal: the earliest
      {{{640, 480}, {480, 640}}, 500, 0},  // the earliest of equal long sides at least L
      {{{200, 100}, {300, 200}, {250, 100}}, 240, 2},
  };
  for (const Case& c : cases) {
    MemReader r(mpfFile(c.pics));
    auto got = jpegPreviewFrom(r, c.longSide);
    ASSERT_TRUE(got.ok()) << got.error().message();
    const Pic& p = c.pics[c.wantIndex];
    std::string want = fakeJPEG(p.w, p.h, segment(0xE0, std::string(p.padding + 4, 'p')));
    EXPECT_TRUE(got->Data == withOrientation(want, 1)) << c.longSide;
  }
}

TEST(JpegPreview, SkipsEmptyAndOversizedEntries) {
  std::string good = fakeJPEG(320, 240);
  std::string file = withMPF(fakeJPEG(4000, 3000), {good});
  MemReader ok(file);
  ASSERT_TRUE(jpegPreviewFrom(ok, 100).ok());
  // Rewrite entry 1 of the index in place: size 0, offset 0, size above 64 MiB.
  size_t table = afterAppSegments(fakeJPEG(4000, 3000)) + 8 + 50 + 16;
  auto withEntry = [&](uint32_t size, uint32_t off) {
    std::string f = file;
    for (int i = 0; i < 4; i++) {
      f[table + 4 + i] = char(size >> (24 - 8 * i));
      f[table + 8 + i] = char(off >> (24 - 8 * i));
    }
    return f;
  };
  uint32_t realOff = uint32_t(file.size() - good.size() - (afterAppSegments(fakeJPEG(4000, 3000)) + 8));
  for (auto [size, off] : {std::pair<uint32_t, uint32_t>{0, realOff}, {uint32_t(good.size()), 0},
                           {(64u << 20) + 1, realOff}, {uint32_t(good.size()), 0xFFFFFF00}}) {
    MemReader r(withEntry(size, off));
    auto got = jpegPreviewFrom(r, 100);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error().is(ErrKind::NoEmbeddedPreview)) << size << " " << off;
  }
}

// Counts what a reader is asked for, so that a test can bound the work done
// on a file by its size instead of by the clock.
class CountingReader final : public ReaderAt {
 public:
  explicit CountingReader(std::string data) : r_(std::move(data)) {}
  Result<size_t> readAt(void* buf, size_t n, int64_t off) override {
    calls++;
    auto got = r_.readAt(buf, n, off);
    if (got.ok()) bytes += *got;
    return got;
  }
  int64_t size() const override { return r_.size(); }
  int64_t calls = 0, bytes = 0;

 private:
  MemReader r_;
};

// Damaged files are read at most a few times over, in few reads: no
// entry, fill byte or index count makes the reader loop over the same bytes.
void expectBoundedReads(const CountingReader& r, const std::string& what) {
  EXPECT_LE(r.bytes, 3 * r.size() + (1 << 20)) << what;
  EXPECT_LE(r.calls, r.size() / 1024 + 1000) << what;
}

TEST(JpegPreview, DamagedFilesEndAsTheRuleSays) {
  std::string file = mpfFile({{1620, 1080}, {160, 120}});
  struct Case {
    const char* what;
    std::string data;
    bool noPreview;  // else a read error
    int longSide = 320;
  };
  std::string fills = std::string("\xFF\xD8", 2) + std::string(10 << 20, '\xFF');
  std::vector<Case> cases = {
      {"no MPF", fakeJPEG(100, 100), true},
      {"not a JPEG", "GIF89a" + std::string(100, 0), true},
      {"endless fill bytes", fills, true},
      {"length below 2", std::string("\xFF\xD8\xFF\xE0\x00\x01", 6) + std::string(20, 0), true},
      {"huge MPF count", fakeJPEG(4000, 3000, mpfSegment({{0, 0}, {100, 1}}, 0xFFFFFFF0u)), true},
      {"index count without table", fakeJPEG(4000, 3000, mpfSegment({}, 0x10000000u)), true},
      {"truncated in the segments", file.substr(0, 40), false},
      {"truncated in the chosen copy", file.substr(0, file.size() - 3), true, 100},
      {"empty", "", false},
  };
  // An MPF index whose first IFD is out of range, or whose block is not TIFF.
  std::string badIFD = mpfSegment({{0, 0}, {10, 10}});
  badIFD[4 + 4 + 4 + 3] = char(0x70);
  cases.push_back({"MPF IFD out of range", fakeJPEG(10, 10, badIFD), true});
  cases.push_back({"MPF not TIFF", fakeJPEG(10, 10, segment(0xE2, std::string("MPF\0XXXXXXXX", 12))), true});
  for (const Case& c : cases) {
    CountingReader r(c.data);
    auto got = jpegPreviewFrom(r, c.longSide);
    expectBoundedReads(r, c.what);
    ASSERT_FALSE(got.ok()) << c.what;
    EXPECT_EQ(got.error().is(ErrKind::NoEmbeddedPreview), c.noPreview) << c.what << ": " << got.error().message();
    if (c.noPreview) {
      EXPECT_EQ(got.error().message(), "no embedded preview");
    }
  }
  // An index whose thousands of entries all name one stream of fill bytes.
  std::vector<MPEntry> many(4000, MPEntry{100, 8});
  std::string crowd = fakeJPEG(10, 10, mpfSegment(many)) + std::string(1000, '\xFF');
  CountingReader r(crowd);
  EXPECT_TRUE(jpegPreviewFrom(r, 320).error().is(ErrKind::NoEmbeddedPreview));
  expectBoundedReads(r, "one stream named by every entry");
}

TEST(JpegPreview, OrientationOfTheParent) {
  TiffBuilder t(false);
  std::string exif6 = exifSegment(t.build({t.shortv(0x112, 6)}));
  std::string exif9 = exifSegment(t.build({t.shortv(0x112, 9)}));
  for (auto [segs, want] : {std::pair<std::string, int>{exif6, 6}, {exif9, 1}, {"", 1},
                            {segment(0xE1, "http://ns.adobe.com/xap/1.0/") + exif6, 6}}) {
    MemReader r(mpfFile({{640, 480}}, segs));
    auto got = jpegPreviewFrom(r, 100);
    ASSERT_TRUE(got.ok());
    ASSERT_GE(got->Data.size(), 38u);
    EXPECT_EQ(uint8_t(got->Data[2 + 29]), want);
  }
}

TEST(WithOrientation, WritesTheOneSegmentAndKeepsTheRest) {
  const unsigned char want[38] = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0,
                                  8,    0,    1,    0x01, 0x12, 0,   3,   0,   0,   0, 1, 0, 3, 0, 0, 0, 0, 0, 0};
  std::string jfif = segment(0xE0, "JFIF\0\1\1");
  std::string icc = segment(0xE2, "ICC_PROFILE\0...");
  std::string exif = exifSegment("MM\0*\0\0\0\x08");
  std::string body = segment(0xDB, "quant") + "rest of the stream";
  std::string in = std::string("\xFF\xD8", 2) + jfif + exif + icc + exif + body;
  std::string out = withOrientation(in, 3);
  EXPECT_EQ(out.substr(0, 38), std::string(reinterpret_cast<const char*>(want), 38));
  EXPECT_EQ(out.substr(38), jfif + icc + body);
  // Out-of-range orientations become 1.
  EXPECT_EQ(uint8_t(withOrientation(in, 0)[31]), 1);
  EXPECT_EQ(uint8_t(withOrientation(in, 9)[31]), 1);
  // A stream that ends inside the application segments is copied to its end.
  std::string cut = in.substr(0, 2 + jfif.size() + 5);
  EXPECT_EQ(withOrientation(cut, 1).substr(38), jfif + cut.substr(2 + jfif.size()));
  // Odd inputs stay bounded.
  EXPECT_EQ(withOrientation("", 1).size(), 38u);
  EXPECT_EQ(withOrientation(std::string("\xFF\xD8\xFF\xE0\x00\x00xx", 8), 1).substr(38), "\xFF\xE0" + std::string("\0\0xx", 4));
}

TEST(WalkJPEG, FillBytesLimitsAndErrors) {
  // Each fill byte is one visit: 60 fills and then a segment is still walked,
  // 64 fills end the walk before it.
  for (auto [fills, visited] : {std::pair<int, int>{60, 1}, {63, 1}, {64, 0}}) {
    std::string data = std::string("\xFF\xD8", 2) + std::string(fills, '\xFF') + segment(0xE5, "abc") +
                       std::string("\xFF\xD9", 2) + std::string(8, 0);
    MemReader r(data);
    int n = 0;
    EXPECT_TRUE(walkJPEG(r, 0, [&](uint8_t m, int64_t, int64_t len) -> Result<bool> {
                  EXPECT_EQ(m, 0xE5);
                  EXPECT_EQ(len, 3);
                  n++;
                  return false;
                }).ok());
    EXPECT_EQ(n, visited) << fills;
  }
  // At most 64 segments are visited.
  std::string many = "\xFF\xD8";
  for (int i = 0; i < 100; i++) many += segment(0xE3, "x");
  MemReader r(many);
  int n = 0;
  EXPECT_TRUE(walkJPEG(r, 0, [&](uint8_t, int64_t, int64_t) -> Result<bool> { return ++n, false; }).ok());
  EXPECT_EQ(n, 64);
  // A visitor's error ends the walk with it; a read error passes on.
  MemReader r2(many);
  Status s = walkJPEG(r2, 0, [](uint8_t, int64_t, int64_t) -> Result<bool> { return Error("visitor says no"); });
  EXPECT_EQ(s.error().message(), "visitor says no");
  MemReader r3(many.substr(0, 9));
  s = walkJPEG(r3, 0, [](uint8_t, int64_t, int64_t) -> Result<bool> { return false; });
  ASSERT_FALSE(s.ok());
  EXPECT_FALSE(s.error().is(ErrKind::NoEmbeddedPreview));
  // A stream at an offset.
  MemReader r4(std::string(7, 'z') + fakeJPEG(30, 20));
  EXPECT_EQ(jpegSizeAt(r4, 7), std::make_pair(30, 20));
}

TEST(JpegSizeAt, FrameHeadersOnly) {
  std::string dht = segment(0xC4, std::string(20, 1)), jpg = segment(0xC8, "abcde"), dac = segment(0xCC, "abcde");
  struct Case {
    std::string data;
    std::pair<int, int> want;
  };
  const Case cases[] = {
      {fakeJPEG(1620, 1080), {1620, 1080}},
      {fakeJPEG(640, 480, dht + jpg + dac, 0xC2), {640, 480}},
      {fakeJPEG(65535, 1, "", 0xC1), {65535, 1}},
      {fakeJPEG(64, 64).substr(0, 9), {0, 0}},  // frame header cut short
      {"not a jpeg", {0, 0}},
  };
  for (const Case& c : cases) {
    MemReader r(c.data);
    EXPECT_EQ(jpegSizeAt(r, 0), c.want);
  }
}

TEST(JpegSizeAt, ProgressiveJPEGMatchesIdentify) {
  if (!haveTool("convert") || !haveTool("identify")) GTEST_SKIP() << "needs ImageMagick's convert and identify";
  TempDir dir;
  std::string data = realJPEG(dir, "p.jpg", "333x222", {"-interlace", "Plane"});
  std::string id = runTool({"identify", "-format", "%w %h %[interlace]", dir.file("p.jpg")});
  MemReader r(data);
  auto [w, h] = jpegSizeAt(r, 0);
  EXPECT_EQ(std::to_string(w) + " " + std::to_string(h) + " JPEG", id);
}

}  // namespace
}  // namespace brindlex
