// applyEdit against ImageMagick's -rotate and -crop on the same PNG.
#include "core/imaging/apply_edit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/imaging/png_codec.h"
#include "internal/base/runner.h"

namespace brindlex {
namespace {

namespace fs = std::filesystem;

std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class TempDir {
 public:
  TempDir() {
    std::string t = (fs::temp_directory_path() / "bdedit-XXXXXX").string();
    // mkdtemp writes the unique name over the Xs in t itself, so t is the finished path once the
    // call succeeds.
    path = ::mkdtemp(t.data()) ? t : "";
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string path;
};

// An opaque picture whose every pixel differs from its neighbours.
Picture pattern(int w, int h) {
  auto img = newRaster(w, h, false);
  EXPECT_TRUE(img.ok());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = (*img)->row(y) + 4 * x;
      // The casts wrap modulo 256. Red moves by 37 for a step right and by 11 for a step down, so
      // a result shifted by one pixel does not match.
      p[0] = uint8_t(x * 37 + y * 11);
      p[1] = uint8_t(y * 53 + 7);
      p[2] = uint8_t((x * y) * 29 + 3);
      p[3] = 255;
    }
  return *img;
}

// Gives the program two minutes and fails the test if it cannot run or exits non-zero. EXPECT does
// not stop the test, so the caller goes on after a failure, with an empty string if there was no
// run.
std::string run(const std::vector<std::string>& argv) {
  auto r = runProgram(argv, std::chrono::seconds(120));
  EXPECT_TRUE(r.ok() && r->exitCode == 0) << argv[0] << ": " << (r.ok() ? r->err : r.error().message());
  return r.ok() ? r->out : "";
}

TEST(ApplyEdit, EqualsImageMagick) {
  ASSERT_FALSE(lookPath("convert").empty()) << "ImageMagick is missing (scripts/setup installs it)";
  TempDir d;
  // The sides differ, so a quarter turn that kept the old width and height fails the size checks.
  Picture src = pattern(6, 4);
  std::string in = d.path + "/in.png";
  {
    auto png = encodePNG(src);
    ASSERT_TRUE(png.ok());
    // The temporary stream closes at the end of the statement, so the file is complete before
    // convert reads it.
    std::ofstream(in, std::ios::binary) << *png;
  }
  // In the 180 degree row with a crop, the right edge is 6 × 1.0001 = 6.0006, which rounds to 6:
  // columns 3 to 5, hence 3x2+3+2.
  struct Row {
    int rot;
    std::vector<double> crop;
    const char* geometry;  // ImageMagick's crop of the same pixels; "" for none
  } rows[] = {
      {0, {}, ""},
      {90, {}, ""},
      {180, {}, ""},
      {270, {}, ""},
      // 6 x 4: x from round(1.5) = 2 to round(4.5) = 5 (halves away from zero).
      {0, {0.25, 0.25, 0.5, 0.5}, "3x2+2+1"},
      // The crop counts in the turned 4 x 6 picture.
      {90, {0.25, 0, 0.5, 1}, "2x6+1+0"},
      {270, {0.1, 0.5, 0.9, 0.5}, "4x3+0+3"},
      {180, {0.5, 0.5, 0.5001, 0.5}, "3x2+3+2"},
      {90, {0, 0, 1, 1}, ""},
      // Rounds to nothing: the turned picture, uncut.
      {90, {0.5, 0.5, 0.0011, 0.5}, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.rot) + " " + r.geometry);
    std::string out = d.path + "/out.png";
    std::vector<std::string> argv{"convert", in, "-rotate", std::to_string(r.rot)};
    if (*r.geometry) argv.insert(argv.end(), {"-crop", r.geometry});
    // +repage drops the canvas offset that -crop leaves behind, and PNG32 makes convert write RGBA
    // with 8 bits a channel.
    argv.insert(argv.end(), {"+repage", "PNG32:" + out});
    run(argv);
    auto want = decodePNG(slurp(out));
    ASSERT_TRUE(want.ok());
    Picture w = toRGBA(*want);
    Picture got = applyEdit(src, r.rot, r.crop);
    ASSERT_TRUE(got);
    // The sizes must agree before the rows are compared, since memcmp reads w->width pixels from
    // both pictures.
    ASSERT_EQ(got->width, w->width);
    ASSERT_EQ(got->height, w->height);
    for (int y = 0; y < w->height; ++y)
      EXPECT_EQ(0, std::memcmp(got->row(y), w->row(y), size_t(w->width) * 4)) << "row " << y;
  }
}

// The size of a camera picture, turned and cut: 4000 x 3000 turned a
// quarter gives 3000 x 4000, and the middle half of its width is 1500 wide.
TEST(ApplyEdit, CameraSizeTurnedAndCut) {
  ASSERT_FALSE(lookPath("identify").empty()) << "ImageMagick is missing (scripts/setup installs it)";
  TempDir d;
  auto flat = newRaster(4000, 3000, true);
  ASSERT_TRUE(flat.ok());
  Picture got = applyEdit(*flat, 90, {0.25, 0, 0.5, 1});
  EXPECT_EQ(got->width, 1500);
  EXPECT_EQ(got->height, 4000);
  std::string in = d.path + "/big.png", out = d.path + "/big-out.png";
  run({"convert", "-size", "4000x3000", "xc:black", in});
  // The offset 750 is 0.25 × 3000, the left edge applyEdit cuts at.
  run({"convert", in, "-rotate", "90", "-crop", "1500x4000+750+0", "+repage", out});
  EXPECT_EQ(run({"identify", "-format", "%wx%h", out}), "1500x4000");
}

TEST(ApplyEdit, ValidCrops) {
  // Several rows sit on the two sides of a limit: x + w of 1.0001 passes and 1.0002 does not, and
  // a width of exactly 0.001 fails where 0.0011 passes, because that comparison is strict.
  struct Row {
    std::vector<double> c;
    bool ok;
  } rows[] = {
      {{0, 0, 1, 1}, true},          {{0.5, 0, 0.5001, 1}, true},  {{0.5, 0, 0.5002, 1}, false},
      {{}, false},                   {{0.1, 0.1, 0.5}, false},     {{-0.1, 0, 0.5, 0.5}, false},
      {{0, 0, 0.001, 0.5}, false},   {{0, 0, 0.0011, 0.5}, true},  {{0, 0, 0.5, 0.5, 0.5}, false},
      {{0, 0, std::nan(""), 1}, false},
  };
  for (const Row& r : rows) EXPECT_EQ(validCrop(r.c), r.ok) << ::testing::PrintToString(r.c);
}

}  // namespace
}  // namespace brindlex
