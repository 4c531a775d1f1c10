// Clips in a photo folder through the real program: /api/state lists each
// with the facts read from its boxes, and a damaged clip with none.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "internal/base/json.h"
#include "internal/base/runner.h"
#include "tests/harness.h"

namespace brindlex::e2e {
namespace {

namespace fs = std::filesystem;
const std::string kCode = "24680";

void ffmpeg(std::vector<std::string> args) {
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = runProgram(argv, std::chrono::seconds(120));
  ASSERT_TRUE(r.ok() && r->exitCode == 0) << "ffmpeg failed (scripts/setup installs it): " << (r ? r->err : "");
}

TEST(VideoState, ClipsAreListedWithTheirFacts) {
  if (lookPath("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is needed (scripts/setup installs it)";
  TempDir photos, cfg, scratch;
  const std::string in = photos.path() + "/in";
  fs::create_directories(in);
  const std::string x264[] = {"-c:v", "libx264", "-preset", "veryfast"};
  auto src = [](const std::string& size, const std::string& rate) {
    return std::vector<std::string>{"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=" + rate + ":duration=0.4"};
  };
  auto cat = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  std::vector<std::string> h264(std::begin(x264), std::end(x264));
  ffmpeg(cat(cat(src("1920x1080", "30"), h264), {"-pix_fmt", "yuv420p", "-profile:v", "high",
                                                  "-metadata", "creation_time=2024-05-06T10:11:12Z",
                                                  scratch.path() + "/phone.mov"}));
  ffmpeg({"-i", scratch.path() + "/phone.mov", "-c", "copy", "-metadata", "creation_time=2024-05-06T10:11:12Z",
          "-metadata:s:v:0", "rotate=90", in + "/phone.mov"});
  ffmpeg(cat(cat(src("320x240", "30000/1001"), h264), {"-pix_fmt", "yuv420p", in + "/ntsc.mp4"}));
  ffmpeg(cat(src("320x240", "25"), {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error",
                                    "-tag:v", "hvc1", "-pix_fmt", "yuv420p10le", in + "/hevc10.mp4"}));
  ffmpeg(cat(cat(src("320x240", "25"), h264), {"-pix_fmt", "yuv422p10le", "-profile:v", "high422",
                                                in + "/pro.m4v"}));
  std::ofstream(in + "/damaged.mp4", std::ios::binary) << std::string("\0\0\0\x10" "ftypisom\0\0\0\0", 16)
                                                        << std::string(64, '\x7f');

  Program p({"-no-browser", "-keep-running", "-code", kCode, in}, {{"XDG_CONFIG_HOME", cfg.path()}});
  std::string url = waitForURL(p);
  ASSERT_FALSE(url.empty()) << p.err();
  auto reply = http("GET", url + "api/state?code=" + kCode);
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto state = jsonDecode(reply.body);
  ASSERT_TRUE(state.ok());
  std::map<std::string, Json> byStem;
  for (const Json& it : (*state)["items"]) byStem[it["stem"]] = it;
  ASSERT_EQ(byStem.size(), 5u) << state->dump();

  struct Want {
    const char* stem;
    int w, h;
    double fps;
    const char* codec;
    const char* mime;
  } wants[] = {
      {"phone", 1080, 1920, 30, "H.264 High, 8-bit 4:2:0", "video/mp4; codecs=\"avc1.640028\""},
      {"ntsc", 320, 240, 29.97, "H.264 High, 8-bit 4:2:0", "video/mp4; codecs=\"avc1.64000d\""},
      {"hevc10", 320, 240, 25, "H.265 Main 10, 10-bit 4:2:0", nullptr},
      {"pro", 320, 240, 25, "H.264 High 4:2:2, 10-bit", "video/mp4; codecs=\"avc1.7a000d\""},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.stem);
    const Json& it = byStem[w.stem];
    EXPECT_EQ(it.value("video", false), true) << it.dump();
    EXPECT_EQ(it.value("w", 0), w.w);
    EXPECT_EQ(it.value("h", 0), w.h);
    EXPECT_EQ(it.value("fps", 0.0), w.fps);
    EXPECT_NEAR(it.value("dur", 0.0), 0.4, 0.05);
    EXPECT_EQ(it.value("codec", ""), w.codec);
    if (w.mime) {
      EXPECT_EQ(it.value("mime", ""), w.mime);
    } else {
      EXPECT_EQ(it.value("mime", "").rfind("video/mp4; codecs=\"hvc1.2.4.L", 0), 0u) << it.dump();
    }
  }
  EXPECT_EQ(byStem["phone"].value("ts", ""), "2024-05-06 10:11:12");
  EXPECT_EQ(byStem["phone"].value("t", int64_t(0)), int64_t(1714990272000));
  const Json& bad = byStem["damaged"];
  for (const char* key : {"video", "w", "h", "dur", "fps", "codec", "mime", "t", "ts"})
    EXPECT_FALSE(bad.contains(key)) << key << " in " << bad.dump();
  p.signal(SIGTERM);
  p.wait();
}

}  // namespace
}  // namespace brindlex::e2e
