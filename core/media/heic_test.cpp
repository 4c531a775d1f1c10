/*
 * Runs HEIC files made by heif-enc through the outside-tool path and the built-in path, and checks
 * that both show the same upright picture in the size Meta reports. The files come from one shared
 * Fixtures object, built on first use, so each test checks haveTools before asking for it. A
 * missing tool fails a test instead of skipping it. Comparisons decode the JPEG and apply its
 * orientation tag first, because the renditions may carry their turn in the tag and not in the
 * pixels. The tools mode is process-wide state, so tests that depend on it set it themselves.
 */
#include "core/media/heic.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <thread>

#include "core/frame/tools_mode.h"
#include "core/imaging/jpeg_codec.h"
#include "core/imaging/orient.h"
#include "core/imaging/resize.h"
#include "core/media/media_test_util.h"
#include "core/media/tiff.h"
#include "internal/base/json.h"
#include "internal/base/runner.h"

namespace brindlex {
namespace {

using testutil::TempDir;

// Four quadrants of different colours with a gradient, so that a turn or a
// mirror shows in any comparison.
std::string quadrantJPEG(int w, int h) {
  auto img = newRaster(w, h, false);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint8_t* p = (*img)->row(y) + 4 * x;
      bool right = x >= w / 2, low = y >= h / 2;
      // The gradients stay within a byte and away from the other quadrants' values: at width 640
      // red runs from 20 to 49 on the left against 230 on the right.
      p[0] = uint8_t(right ? 230 : 20 + x * 60 / w);
      p[1] = uint8_t(low ? 210 : 30);
      p[2] = uint8_t(right && low ? 40 : 200 - y * 60 / h);
      p[3] = 255;
    }
  return *encodeJPEGBytes(Picture(std::move(*img)), 95);
}

struct Fixtures {
  TempDir dir;
  std::string src, oriented, thumbed, twoPics;
  Fixtures() {
    src = dir.write("src.jpg", quadrantJPEG(640, 480));
    std::string second = dir.write("second.jpg", quadrantJPEG(320, 200));
    // The tags must be in src before heif-enc runs, since it carries them into the HEIC files.
    // Orientation 6 asks for a quarter turn, so the 640x480 pixels are shown as 480x640. The
    // second picture gets no tags, which leaves thumbed without an EXIF item.
    testutil::runTool({"exiftool", "-q", "-overwrite_original", "-n", "-Orientation=6",
                       "-DateTimeOriginal=2024:05:06 10:11:12", "-SubSecTimeOriginal=25", "-Make=Canon",
                       "-Model=Canon EOS R5", src});
    oriented = dir.file("oriented.heic");
    thumbed = dir.file("thumbed.heic");
    twoPics = dir.file("two.heic");
    testutil::runTool({"heif-enc", "-q", "90", "-o", oriented, src});
    // The embedded thumbnail gives the file a smaller picture that must not be taken for the
    // primary one.
    testutil::runTool({"heif-enc", "-q", "90", "-t", "96", "-o", thumbed, second});
    // The first input becomes the primary picture, so this file must look like src.
    testutil::runTool({"heif-enc", "-q", "90", "-o", twoPics, src, second});
  }
};

// Made once and shared by the tests, because running the encoders is slow; the files must not be
// altered.
const Fixtures& fixtures() {
  static Fixtures f;
  return f;
}

bool haveTools() {
  for (const char* t : {"heif-enc", "heif-convert", "heif-info", "exiftool", "djpeg"})
    if (!testutil::haveTool(t)) return false;
  return true;
}

// The orientation in the first EXIF block found, or 1 when there is none or it cannot be read.
int tagOf(const std::string& jpeg) {
  auto seg = jpeg.find(std::string("Exif\0\0", 6));
  if (seg == std::string::npos) return 1;
  auto r = newTIFFReader(std::string_view(jpeg).substr(seg + 6));
  return r ? int(r->orientation()) : 1;
}

// The picture as a viewer shows it: decoded and turned by its tag.
Picture shown(const std::string& jpeg) {
  auto p = decodeJPEG(jpeg);
  EXPECT_TRUE(p.ok());
  return toRGBA(orient(*p, tagOf(jpeg)));
}

// Mean absolute difference per channel, from 0 to 255, after scaling b to the size of a. Alpha
// counts in the divisor but adds nothing for opaque pictures: a difference of 8 in red, green and
// blue comes out as 6.
double meanDiff(const Picture& a, const Picture& b) {
  auto rb = resizeImage(b, a->width, a->height);
  EXPECT_TRUE(rb.ok());
  auto ra = toRGBA(a), rbb = toRGBA(*rb);
  double sum = 0;
  for (int y = 0; y < a->height; y++)
    for (int x = 0; x < a->width * 4; x++) sum += std::abs(int(ra->row(y)[x]) - int(rbb->row(y)[x]));
  return sum / (double(a->width) * a->height * 4);
}

std::pair<int, int> heifInfoSize(const std::string& path) {
  std::string info = testutil::runTool({"heif-info", path});
  auto at = info.find("primary");
  // Searches backwards from the word "primary" to the nearest "image: " before it, so that the
  // size is not taken from another picture in the listing.
  auto line = info.rfind("image: ", at);
  int w = 0, h = 0;
  sscanf(info.c_str() + line, "image: %dx%d", &w, &h);
  return {w, h};
}

TEST(Heic, BothPathsGiveTheUprightPrimaryPictureInTheShapeOfItsMeta) {
  if (!haveTools()) GTEST_FAIL() << "heif tools, exiftool or djpeg are missing (scripts/setup installs them)";
  const Fixtures& f = fixtures();
  Picture truth = shown(testutil::readAll(f.src));
  setStoredToolsMode("auto");
  for (const std::string& path : {f.oriented, f.thumbed, f.twoPics}) {
    auto [iw, ih] = heifInfoSize(path);
    auto meta = heicMeta(path);
    ASSERT_TRUE(meta.ok()) << path << ": " << meta.error().message();
    // heif-convert writes a file per top-level picture for the two-picture
    // file; mode auto then serves the primary one through the built-in path.
    auto ext = path == f.twoPics ? heicFull(path) : heicExternal(path, 0, lookPath("heif-convert"), {"heif-convert"});
    ASSERT_TRUE(ext.ok()) << path << ": " << ext.error().message();
    // With a limit of 480 the stored 640x480 becomes 480x360, while the 320x200 picture is not
    // enlarged.
    auto in = heicBuiltin(path, 480);
    ASSERT_TRUE(in.ok()) << path << ": " << in.error().message();
    EXPECT_EQ(ext->MIME, "image/jpeg");
    auto extPic = decodeJPEG(ext->Data), inPic = decodeJPEG(in->Data);
    ASSERT_TRUE(extPic.ok() && inPic.ok());
    // These are the sizes of the pixels before the tag is applied, so they follow the stored shape
    // even for a turned picture.
    EXPECT_EQ((*extPic)->width, iw) << path;
    EXPECT_EQ((*extPic)->height, ih) << path;
    auto [fw, fh] = fitSize(iw, ih, 480, 480);
    EXPECT_EQ((*inPic)->width, fw) << path;
    EXPECT_EQ((*inPic)->height, fh) << path;
    Picture a = shown(ext->Data), b = shown(in->Data);
    EXPECT_EQ(a->width, meta->W) << path;
    EXPECT_EQ(a->height, meta->H) << path;
    // Cross-multiplied to compare shapes without rounding: 360x480 against 480x640 gives 360 * 640
    // = 480 * 480.
    EXPECT_EQ(b->width * meta->H, b->height * meta->W) << path;
    // The tolerance leaves room for separate lossy encodes and for scaling; a wrong turn or mirror
    // would swap whole quadrants and go far beyond it.
    EXPECT_LT(meanDiff(b, a), 4.0) << path;
    // The thumbed file was made from the second picture, so src says nothing about it.
    if (path != f.thumbed) {
      EXPECT_LT(meanDiff(b, truth), 6.0) << path << " is not upright";
    }
    // djpeg, an outside decoder, reads both.
    for (const std::string& j : {ext->Data, in->Data}) {
      TempDir d;
      std::string out = testutil::runTool({"djpeg", "-pnm", "-outfile", d.file("x.pnm"), d.write("x.jpg", j)});
      EXPECT_FALSE(testutil::readAll(d.file("x.pnm")).empty());
    }
  }
}

TEST(Heic, PreviewSizesAndModes) {
  if (!haveTools()) GTEST_FAIL() << "heif tools, exiftool or djpeg are missing (scripts/setup installs them)";
  const Fixtures& f = fixtures();
  setStoredToolsMode("builtin");
  // Counting starts here: both builtin calls must leave the count at 0, and the single auto call
  // below brings it to 1.
  testRunnerReset();
  auto small = heicPreview(f.oriented, 320);
  ASSERT_TRUE(small.ok()) << small.error().message();
  EXPECT_EQ(testRunnerStarted(), 0) << "mode builtin ran an outside program";
  auto pic = decodeJPEG(small->Data);
  ASSERT_TRUE(pic.ok());
  // The requested 320 is raised to the smallest preview size, 480.
  EXPECT_EQ(std::max((*pic)->width, (*pic)->height), 480);
  auto full = heicFull(f.oriented);
  ASSERT_TRUE(full.ok());
  EXPECT_EQ((*decodeJPEG(full->Data))->width, 640);
  setStoredToolsMode("auto");
  auto viaTool = heicPreview(f.oriented, 320);
  ASSERT_TRUE(viaTool.ok());
  EXPECT_EQ(testRunnerStarted(), 1);
  EXPECT_EQ((*decodeJPEG(viaTool->Data))->width, 640) << "heif-convert is given no size";
}

// A tool that writes one file per top-level picture, or fails, leaves nothing behind.
TEST(Heic, OutsideConversionLeavesNothingBehind) {
  if (!haveTools()) GTEST_FAIL() << "heif tools, exiftool or djpeg are missing (scripts/setup installs them)";
  const Fixtures& f = fixtures();
  TempDir tmp;
  std::string old = getenv("TMPDIR") ? getenv("TMPDIR") : "";
  // heicExternal makes its folder under the system's temporary directory, which follows TMPDIR, so
  // whatever it leaves behind would show up in this empty folder.
  setenv("TMPDIR", tmp.path().c_str(), 1);
  auto two = heicExternal(f.twoPics, 0, lookPath("heif-convert"), {"heif-convert"});
  // A JPEG handed over as HEIF, to make the tool itself fail.
  auto bad = heicExternal(f.src, 0, lookPath("heif-convert"), {"heif-convert"});
  std::string ffmpeg = lookPath("ffmpeg");
  auto viaFF = ffmpeg.empty() ? Result<Rendition>(Error("none")) : heicExternal(f.oriented, 0, ffmpeg, {"ffmpeg"});
  // Restored before the first ASSERT, because a failing one returns at once and would leave later
  // tests with the changed TMPDIR.
  if (old.empty()) unsetenv("TMPDIR");
  else setenv("TMPDIR", old.c_str(), 1);
  ASSERT_FALSE(two.ok()) << "a picture nobody wrote was served";
  EXPECT_EQ(two.error().message(), "heif-convert: wrote no picture");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message().rfind("heif-convert: ", 0), 0u) << bad.error().message();
  // Some ffmpeg builds cannot read HEIC, so both outcomes are accepted; a failure only has to name
  // the tool.
  if (!ffmpeg.empty() && !viaFF.ok()) {
    EXPECT_EQ(viaFF.error().message().rfind("ffmpeg: ", 0), 0u);
  }
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

TEST(Heic, ConversionsShareTheSlots) {
  if (!haveTools()) GTEST_FAIL() << "heif tools, exiftool or djpeg are missing (scripts/setup installs them)";
  const Fixtures& f = fixtures();
  testHeicReset();
  std::vector<std::thread> ts;
  // More threads than slots, so some may have to wait: 4 slots give 14 threads. The upper bound
  // below is the real check, the lower one shows that the counter ran.
  for (int i = 0; i < 3 * heicSlots() + 2; i++)
    ts.emplace_back([&] { EXPECT_TRUE(heicBuiltin(f.oriented, 0).ok()); });
  for (auto& t : ts) t.join();
  EXPECT_GE(testHeicPeak(), 1);
  EXPECT_LE(testHeicPeak(), heicSlots());
}

TEST(Heic, MetaAgreesWithExiftool) {
  if (!haveTools()) GTEST_FAIL() << "heif tools, exiftool or djpeg are missing (scripts/setup installs them)";
  const Fixtures& f = fixtures();
  auto j = jsonDecode(testutil::runTool({"exiftool", "-j", "-n", "-ImageWidth", "-ImageHeight", "-Orientation",
                                          "-DateTimeOriginal", "-Model", f.oriented}));
  ASSERT_TRUE(j.ok());
  const Json& e = (*j)[0];
  auto m = heicMeta(f.oriented);
  ASSERT_TRUE(m.ok()) << m.error().message();
  // The swapped sizes below hold only for a quarter turn: exiftool reports the stored 640x480,
  // Meta the shown 480x640.
  ASSERT_EQ(e["Orientation"], 6);
  EXPECT_EQ(m->W, e["ImageHeight"].get<int>());
  EXPECT_EQ(m->H, e["ImageWidth"].get<int>());
  EXPECT_EQ(m->TS, "2024-05-06 10:11:12.25");
  // SubSecTimeOriginal is a decimal fraction, so "25" means 250 ms, not 25. The capture time has
  // no zone and is counted as if it were UTC.
  EXPECT_EQ(m->T, 1714990272250);
  EXPECT_EQ(m->Cam, "R5");
  // No EXIF item: the size alone.
  auto plain = heicMeta(f.thumbed);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->W, 320);
  EXPECT_EQ(plain->H, 200);
  EXPECT_EQ(plain->T, 0);
}

// A file declaring a huge picture is refused before its decoder runs.
TEST(Heic, DeclaredSizeBeyondTheCapIsRefused) {
  if (!haveTools()) GTEST_FAIL() << "heif tools, exiftool or djpeg are missing (scripts/setup installs them)";
  std::string data = testutil::readAll(fixtures().thumbed);
  size_t at = 0;
  int patched = 0;
  // Patches every ispe property, because the bytes alone do not tell which one belongs to the
  // primary picture.
  while ((at = data.find("ispe", at)) != std::string::npos) {
    // Version and flags, then 32-bit width and height.
    for (int k = 0; k < 2; k++) {
      uint32_t v = 30000;
      // Eight bytes past the start of the type lies the width, then the height, both big-endian:
      // 30000 is written as 00 00 75 30.
      for (int b = 0; b < 4; b++) data[at + 8 + 4 * k + b] = char(v >> (24 - 8 * b));
    }
    // Steps past this match; otherwise find would return it again and the loop would not end.
    at += 4;
    patched++;
  }
  ASSERT_GT(patched, 0);
  auto p = decodeHEIF(data);
  ASSERT_FALSE(p.ok());
  // An error alone would not prove the point, since damaged bytes fail too; the message must show
  // that the size was the reason.
  EXPECT_NE(p.error().message().find("beyond the limit"), std::string::npos) << p.error().message();
}

}  // namespace
}  // namespace brindlex
