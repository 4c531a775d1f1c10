#include "core/export/builtin_enc.h"

#include <gtest/gtest.h>

#include "core/export/compare.h"
#include "core/export/video_testutil.h"
#include "core/frame/threads.h"
#include "internal/base/json.h"

namespace brindlex {
namespace {

using videotest::TempDir;
using videotest::tool;

TEST(RgbToYUV420, FlatColoursGiveTheBT709LimitedRangeValues) {
  struct flatCase {
    uint8_t r, g, b;
    int y, cb, cr;
  };
  const std::vector<flatCase> cases = {
      {255, 255, 255, 235, 128, 128},
      {0, 0, 0, 16, 128, 128},
      {255, 0, 0, 63, 102, 240},
      {0, 255, 0, 173, 42, 26},
      {0, 0, 255, 32, 240, 118},
  };
  const int w = 8, h = 6;
  for (const auto& c : cases) {
    Picture p = videotest::flatPicture(w, h, c.r, c.g, c.b);
    std::vector<uint8_t> y(w * h), cb(w * h / 4), cr(w * h / 4);
    rgbToYUV420(*p, w, h, y.data(), cb.data(), cr.data());
    for (uint8_t v : y) ASSERT_EQ(v, c.y) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    for (uint8_t v : cb) ASSERT_EQ(v, c.cb);
    for (uint8_t v : cr) ASSERT_EQ(v, c.cr);
  }
}

TEST(RgbToYUV420, BandsOfEvenRowsAndEveryRowFilled) {
  EXPECT_EQ(yuvBandRows(1080, 8), 134);
  EXPECT_EQ(yuvBandRows(100, 8), 12);
  EXPECT_EQ(yuvBandRows(10, 8), 2);
  EXPECT_EQ(yuvBandRows(2, 64), 2);
  EXPECT_EQ(yuvBandRows(7, 1), 6);
  // Heights around multiples of the band height: the last, shorter band is converted too.
  const int w = 6;
  for (int h = 2; h <= 8 * cpus() + 6; h += 2) {
    Picture p = videotest::flatPicture(w, h, 255, 0, 0);
    std::vector<uint8_t> y(w * h, 7), cb(w * h / 4, 7), cr(w * h / 4, 7);
    rgbToYUV420(*p, w, h, y.data(), cb.data(), cr.data());
    for (size_t i = 0; i < y.size(); i++) ASSERT_EQ(y[i], 63) << "h " << h << " sample " << i;
    for (size_t i = 0; i < cb.size(); i++) ASSERT_EQ(cb[i], 102) << "h " << h;
    for (size_t i = 0; i < cr.size(); i++) ASSERT_EQ(cr[i], 240) << "h " << h;
  }
}

TEST(BuiltinEnc, TenPicturesWithTheirDurationsAsFFprobeSeesThem) {
  TempDir dir;
  const std::string out = dir / "slides.mp4";
  const int w = 320, h = 240;
  VideoOpts o;
  o.Dwell = 3000;
  o.Changes = "3:400ms, 7:2s";
  auto times = slideTimes(10, o);
  ASSERT_TRUE(times.ok());
  auto enc = newBuiltinEnc(out, w, h, o);
  ASSERT_TRUE(enc.ok()) << enc.error().message();
  EXPECT_EQ((*enc)->name(), "built-in HEVC (x265)");
  for (int i = 0; i < 10; i++) {
    auto s = (*enc)->add(videotest::pattern(w, h, i), (*times)[i]);
    ASSERT_TRUE(s.ok()) << s.error().message();
  }
  auto closed = (*enc)->close();
  ASSERT_TRUE(closed.ok()) << closed.error().message();

  auto probe = jsonDecode(tool({"ffprobe", "-v", "error", "-of", "json", "-show_streams", "-show_frames", out}));
  ASSERT_TRUE(probe.ok());
  const Json& st = (*probe)["streams"][0];
  EXPECT_EQ(st["codec_name"], "hevc");
  EXPECT_EQ(st["codec_tag_string"], "hvc1");
  EXPECT_EQ(st["profile"], "Main");
  EXPECT_EQ(st["width"], w);
  EXPECT_EQ(st["height"], h);
  EXPECT_EQ(st["pix_fmt"], "yuv420p");
  EXPECT_EQ(st["color_primaries"], "bt709");
  EXPECT_EQ(st["color_transfer"], "bt709");
  EXPECT_EQ(st["color_space"], "bt709");
  EXPECT_EQ(st["color_range"], "tv");
  const Json& frames = (*probe)["frames"];
  ASSERT_EQ(frames.size(), 10u);
  std::vector<int64_t> durations;
  for (const Json& f : frames) {
    EXPECT_EQ(f["key_frame"], 1);
    std::string d = f.contains("duration_time") ? f["duration_time"].get<std::string>()
                                                : f["pkt_duration_time"].get<std::string>();
    durations.push_back(std::llround(std::stod(d) * 1000));
  }
  EXPECT_EQ(durations, *times);
  EXPECT_EQ(tool({"ffmpeg", "-v", "error", "-i", out, "-f", "null", "-"}), "");
  auto back = firstFrameOf(out);
  ASSERT_TRUE(back.has_value());
  EXPECT_GT(psnr(videotest::pattern(w, h, 0), *back), 30);
}

TEST(BuiltinEnc, FrameSizeLimitOfLevelSix) {
  struct sizeCase {
    int w, h;
    bool ok;
  };
  const std::vector<sizeCase> cases = {
      {8192, 4352, true},   // exactly 35,651,584 samples
      {8192, 4368, false},  // one more row of blocks
      {7680, 4320, true},   // the 8K frame
      {8190, 4338, true},   // rounded up to 8192 × 4352
      {8192, 4354, false},  // rounded up to 8192 × 4368
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto enc = newBuiltinEnc(dir / "big.mp4", c.w, c.h, VideoOpts{});
    if (!c.ok) {
      ASSERT_FALSE(enc.ok()) << c.w << "×" << c.h;
      EXPECT_EQ(enc.error().message(), std::to_string(c.w) + "×" + std::to_string(c.h) +
                                           " is too large for the built-in HEVC encoder (at most 35,651,584 pixels)");
      continue;
    }
    ASSERT_TRUE(enc.ok()) << c.w << "×" << c.h << ": " << enc.error().message();
    if (c.w % 16 || c.h % 16) continue;  // the limit is what this case shows; one big encode each is enough
    ASSERT_TRUE((*enc)->add(videotest::flatPicture(c.w, c.h, 90, 120, 200), 1000).ok());
    ASSERT_TRUE((*enc)->close().ok());
    auto probe = jsonDecode(tool({"ffprobe", "-v", "error", "-of", "json", "-show_streams", dir / "big.mp4"}));
    ASSERT_TRUE(probe.ok());
    EXPECT_EQ((*probe)["streams"][0]["width"], c.w);
    EXPECT_EQ((*probe)["streams"][0]["height"], c.h);
  }
}

TEST(BuiltinEnc, RefusesAPictureOfAnotherSizeAndAnEmptyVideo) {
  TempDir dir;
  auto enc = newBuiltinEnc(dir / "a.mp4", 128, 96, VideoOpts{});
  ASSERT_TRUE(enc.ok());
  EXPECT_FALSE((*enc)->add(videotest::flatPicture(96, 128, 1, 2, 3), 1000).ok());
  auto s = (*enc)->close();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "no pictures");
}

}  // namespace
}  // namespace brindlex
