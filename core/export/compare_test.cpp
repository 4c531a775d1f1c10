/*
 * Checks the formatting, file gathering and picture measures behind the compare command against
 * fixed texts, ImageMagick and the built-in encoder. The format and table tests compare whole
 * strings, so a changed unit or a single space of padding fails them. The tests that touch the
 * disk each work in a TempDir of their own and share no state. The video test uses psnr to judge
 * the frame that firstFrameOf returns, so an error in psnr can surface there as well.
 */
#include "core/export/compare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "core/export/builtin_enc.h"
#include "core/export/video_testutil.h"
#include "core/imaging/jpeg_codec.h"
#include "core/imaging/png_codec.h"
#include "core/imaging/resize.h"

namespace brindlex {
namespace {

using videotest::TempDir;
using videotest::tool;

TEST(CompareFormats, TimesAndSizes) {
  struct msCase {
    int64_t ms;
    std::string want;
  };
  // Seconds start at exactly 10000 ms: 9999 stays in milliseconds, while 12345 becomes 12.3 with
  // one decimal.
  for (const auto& c : std::vector<msCase>{{0, "0 ms"}, {9999, "9999 ms"}, {10000, "10.0 s"}, {12345, "12.3 s"},
                                           {125000, "125.0 s"}})
    EXPECT_EQ(fmtMs(c.ms), c.want) << c.ms;
  struct bytesCase {
    int64_t n;
    std::string want;
  };
  // Zero and negative sizes give no text, which leaves the table cell blank. KB is floored, so
  // 2047 / 1024 shows as 1 KB and 1048575 as 1023 KB; only MB has a decimal.
  for (const auto& c : std::vector<bytesCase>{{0, ""},
                                              {-5, ""},
                                              {1, "1 B"},
                                              {1023, "1023 B"},
                                              {1024, "1 KB"},
                                              {2047, "1 KB"},
                                              {1048575, "1023 KB"},
                                              {1048576, "1.0 MB"},
                                              {5 * 1048576 + 524288, "5.5 MB"}})
    EXPECT_EQ(fmtBytes(c.n), c.want) << c.n;
}

TEST(CompareFormats, Slugs) {
  struct slugCase {
    std::string in, want;
  };
  // Runs of anything but ASCII letters and digits become one dash, and none is kept at either end.
  // In "Ünïcode x" the leading Ü vanishes and ï turns into the dash after n.
  for (const auto& c : std::vector<slugCase>{{"heif-convert", "heif-convert"},
                                             {"built-in (no outside code)", "built-in-no-outside-code"},
                                             {"  FFmpeg!!", "ffmpeg"},
                                             {"a__b--c", "a-b-c"},
                                             {"Ünïcode x", "n-code-x"},
                                             {"---", ""}})
    EXPECT_EQ(slug(c.in), c.want) << c.in;
}

// The arrow, × and ∞ take several bytes in UTF-8 but one column each, so padding by bytes would
// shift the cells after them. The last column is not padded, yet row a still ends in the padding
// of its PIXELS cell.
TEST(CompareRows, TableIsPaddedByCharactersAndJSONLeavesOutEmptyMembers) {
  compareRow a{"HEIC → JPEG", "a.heic", kBuiltinHEICWay, 12, 2048, "64×48", 0, "", ""};
  compareRow b{"HEIC → JPEG", "a.heic", "heif-convert", 12000, 1048576, "64×48",
               std::numeric_limits<double>::infinity(), "built-in", ""};
  compareRow c{"HEIC → JPEG", "a.heic", "ffmpeg", 3, 0, "", 0, "", "ffmpeg: exit status 1"};
  compareRow d{"video", "3×2 HEVC", "x", 1, 10, "3 frames", 41.26, "its source frame", ""};
  std::string table = compareTable({a, b, c, d});
  EXPECT_EQ(table,
            "JOB          FILE      WAY                         TIME    SIZE    PIXELS    PSNR\n"
            "HEIC → JPEG  a.heic    built-in (no outside code)  12 ms   2 KB    64×48     \n"
            "HEIC → JPEG  a.heic    heif-convert                12.0 s  1.0 MB  64×48     ∞ (identical) vs built-in\n"
            "HEIC → JPEG  a.heic    ffmpeg                      3 ms                      error: ffmpeg: exit status 1\n"
            "video        3×2 HEVC  x                           1 ms    10 B    3 frames  41.3 dB vs its source frame\n");
  EXPECT_EQ(compareTable({}),
            "JOB  FILE  WAY  TIME  SIZE  PIXELS  PSNR\n"
            "Nothing to compare: give HEIC files for heic, photos for video.\n");
  // JSON has no number for infinity, hence 999 where the table prints ∞.
  EXPECT_EQ(jsonCompact(compareRowJSON(b)),
            R"({"job":"HEIC → JPEG","file":"a.heic","way":"heif-convert","ms":12000,"bytes":1048576,"size":"64×48","psnr":999,"against":"built-in"})");
  // A bytes value of 0 is still written, although the table leaves that cell blank.
  EXPECT_EQ(jsonCompact(compareRowJSON(c)),
            R"({"job":"HEIC → JPEG","file":"a.heic","way":"ffmpeg","ms":3,"bytes":0,"error":"ffmpeg: exit status 1"})");
}

TEST(CompareFiles, FolderGivesItsVisibleFilesSortedByPath) {
  TempDir dir;
  namespace fs = std::filesystem;
  fs::create_directories(dir / "d/sub");
  for (std::string f : {"d/b.jpg", "d/a.heic", "d/.hidden.jpg", "d/sub/c.jpg", "z.jpg", "B.jpg"})
    std::ofstream(dir / f) << "x";
  // The arguments are deliberately out of order. The result is sorted bytewise, so "B.jpg" comes
  // before "d/", and the folder is read one level deep, so d/sub/c.jpg stays out. The missing path
  // is dropped without an error.
  auto got = compareFiles({dir / "z.jpg", dir / "missing.jpg", dir / "d", dir / "B.jpg"});
  EXPECT_EQ(got, (std::vector<std::string>{dir / "B.jpg", dir / "d/a.heic", dir / "d/b.jpg",
                                           dir / "z.jpg"}));
  EXPECT_TRUE(compareFiles({dir / "nothing"}).empty());
}

TEST(Psnr, AgreesWithImageMagick) {
  TempDir dir;
  Picture a = videotest::pattern(160, 120, 1), b = videotest::pattern(160, 120, 2);
  EXPECT_TRUE(std::isinf(psnr(a, a)));
  auto pa = encodePNG(a), pb = encodePNG(b);
  ASSERT_TRUE(pa.ok() && pb.ok());
  std::ofstream(dir / "a.png", std::ios::binary) << *pa;
  std::ofstream(dir / "b.png", std::ios::binary) << *pb;
  auto r = runProgram({"compare", "-metric", "PSNR", dir / "a.png", dir / "b.png", "null:"},
                      std::chrono::seconds(60));
  // Only the launch is checked, not the exit code, because ImageMagick's compare exits with 1 when
  // the pictures differ. It prints the metric on standard error, which is why r->err is parsed.
  ASSERT_TRUE(r.ok()) << r.error().message();
  double theirs = std::stod(r->err);
  double ours = psnr(a, b);
  EXPECT_NEAR(ours, theirs, 0.1) << r->err;
  EXPECT_GT(ours, 1);
  // A smaller other picture is scaled to the reference's size first.
  auto small = resizeImage(a, 80, 60);
  ASSERT_TRUE(small.ok());
  EXPECT_GT(psnr(a, *small), 25);
}

TEST(FirstFrameOf, ReadsBackTheBuiltInVideoCloseToItsSource) {
  TempDir dir;
  const std::string out = dir / "v.mp4";
  auto enc = newBuiltinEnc(out, 320, 240, VideoOpts{});
  ASSERT_TRUE(enc.ok());
  Picture src = videotest::pattern(320, 240, 4);
  ASSERT_TRUE((*enc)->add(src, 1000).ok());
  ASSERT_TRUE((*enc)->add(videotest::pattern(320, 240, 5), 1000).ok());
  // The encoder must be closed before the file is read back, since an MP4 is complete only once
  // its index is written.
  ASSERT_TRUE((*enc)->close().ok());
  auto back = firstFrameOf(out);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ((*back)->width, 320);
  // The encoding is lossy, so the frame is held to a minimum PSNR against the first source picture
  // instead of to equality.
  EXPECT_GT(psnr(src, *back), 30);
  EXPECT_FALSE(firstFrameOf(dir / "missing.mp4").has_value());
}

}  // namespace
}  // namespace brindlex
