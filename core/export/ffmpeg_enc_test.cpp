/*
 * Checks the ffmpeg encoder against the ffmpeg really installed: first the encoder list, the
 * concat text and the arguments, then whole runs, the life of the temporary folder and the choices
 * of newSlideEncoder. Several expectations rest on the machine: the build must list exactly
 * hevc_nvenc, hevc_qsv and libx265, and the two hardware encoders must fail when run. Tests that
 * look at the recorded command lines exist only with BRINDLEX_TEST_HOOKS. The case without ffmpeg
 * needs a process of its own, because the lookup is cached.
 */
#include "core/export/ffmpeg_enc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "core/export/video_testutil.h"
#include "internal/base/files.h"

namespace brindlex {
namespace {

namespace fs = std::filesystem;
using videotest::TempDir;
using videotest::tool;

// Returns null after recording the failure, since gtest's ASSERT macros can't be used in a
// function that returns a value. Callers must therefore check the pointer before using it.
std::unique_ptr<ffmpegEnc> makeEnc(const std::string& out, int w, int h, const VideoOpts& o) {
  auto e = newFFmpegEnc(Context::background(), out, w, h, o);
  if (!e) {
    ADD_FAILURE() << e.error().message();
    return nullptr;
  }
  return std::move(*e);
}

TEST(FFmpegHEVC, DebiansFFmpegListsTheHardwareEncodersAndLibx265) {
  ASSERT_FALSE(ffmpegInfo().path.empty()) << "ffmpeg is not installed (scripts/setup installs it)";
  EXPECT_EQ(ffmpegHEVC(), (std::vector<std::string>{"hevc_nvenc", "hevc_qsv", "libx265"}));
  // libx265 stands first in this listing yet comes out last, and hevc_amfx must not count as
  // hevc_amf.
  EXPECT_EQ(hevcEncodersIn(" V....D libx265  x\n V..... hevc_amfx y\n V..... hevc_mf z\n"),
            (std::vector<std::string>{"hevc_mf", "libx265"}));
  Json j = videoEncoders();
  EXPECT_EQ(j["ffmpeg"], Json({"hevc_nvenc", "hevc_qsv", "libx265"}));
  EXPECT_EQ(j["native"], false);
  EXPECT_EQ(j["builtin"], true);
  EXPECT_TRUE(j["tools"].is_string());
  // Fixes the number of keys, so a new one has to be added here as well.
  EXPECT_EQ(j.size(), 4u);
}

TEST(FFmpegEnc, TwoPictureListWordForWord) {
  TempDir dir;
  auto e = makeEnc(dir / "v.mp4", 64, 64, {});
  ASSERT_TRUE(e);
  ASSERT_TRUE(e->add(videotest::pattern(64, 64, 1), 3000).ok());
  ASSERT_TRUE(e->add(videotest::pattern(64, 64, 2), 400).ok());
  // 400 ms becomes 0.400, and the second picture appears once more at the end without a duration.
  EXPECT_EQ(e->listText(),
            "ffconcat version 1.0\n"
            "file 'f00001.jpg'\nduration 3.000\n"
            "file 'f00002.jpg'\nduration 0.400\n"
            "file 'f00002.jpg'\n");
  std::string folder = e->folder();
  EXPECT_TRUE(fs::is_regular_file(folder + "/f00001.jpg"));
  EXPECT_TRUE(fs::is_regular_file(folder + "/f00002.jpg"));
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(baseName(folder).rfind("brindlex-video-", 0), 0u);
  // Destroyed without a close, so here it is the destructor that removes the folder.
  e.reset();
  EXPECT_FALSE(fs::exists(folder)) << "the folder outlived its encoder";
}

TEST(FFmpegEnc, BitRatesAndQualityArguments) {
  // Pixels are divided by 1000 first, dropping the remainder, then multiplied by factor and by 2:
  // 2073 * 4 * 2 is 16584, and 3840 x 2160 at factor 1 is 8294 * 2, or 16588. An empty or unknown
  // quality counts as standard.
  EXPECT_EQ(ffmpegBitRate(1920, 1080, "standard"), 8292);
  EXPECT_EQ(ffmpegBitRate(1920, 1080, ""), 8292);
  EXPECT_EQ(ffmpegBitRate(1920, 1080, "high"), 16584);
  EXPECT_EQ(ffmpegBitRate(1920, 1080, "weird"), 8292);
  EXPECT_EQ(ffmpegBitRate(640, 360, "small"), 1500);
  EXPECT_EQ(ffmpegBitRate(3840, 2160, "small"), 16588);
  TempDir dir;
  struct crfCase {
    std::string quality, crf;
  };
  for (const auto& c : std::vector<crfCase>{{"high", "20"}, {"standard", "24"}, {"", "24"}, {"small", "28"},
                                            {"weird", "24"}}) {
    VideoOpts o;
    o.Quality = c.quality;
    auto e = makeEnc(dir / "v.mp4", 640, 360, o);
    ASSERT_TRUE(e);
    // args only builds the list, so no picture has to be added and nothing is run.
    auto a = e->args("libx265");
    auto it = std::find(a.begin(), a.end(), "-crf");
    ASSERT_NE(it, a.end());
    EXPECT_EQ(*(it + 1), c.crf) << c.quality;
  }
}

#ifdef BRINDLEX_TEST_HOOKS
TEST(FFmpegEnc, HardwareRunsFailLibx265MakesTheFileWithTheseArguments) {
  TempDir dir;
  const std::string out = dir / "v.mp4";
  auto e = makeEnc(out, 1920, 1080, {});
  ASSERT_TRUE(e);
  ASSERT_TRUE(e->add(videotest::pattern(1920, 1080, 3), 1000).ok());
  // Copied before close, which empties the encoder's own dir.
  std::string folder = e->folder();
  // Comes after makeEnc because looking up ffmpeg also goes through runProgram; the calls counted
  // below are to be those of close alone.
  testRunnerReset();
  auto s = e->close();
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(e->name(), "ffmpeg libx265");
  EXPECT_FALSE(fs::exists(folder));
  auto calls = testRunnerCalls();
  // One call for each listed encoder: two hardware runs that fail, then libx265.
  ASSERT_EQ(calls.size(), 3u);
  const std::string ff = ffmpegInfo().path;
  const std::string list = folder + "/list.txt";
  EXPECT_EQ(calls[0], (std::vector<std::string>{ff, "-hide_banner", "-loglevel", "error", "-y", "-f", "concat",
                                                "-safe", "0", "-i", list, "-vf",
                                                "scale=1920:1080,format=yuv420p", "-r", "30", "-c:v", "hevc_nvenc",
                                                "-b:v", "8292k", "-tag:v", "hvc1", "-colorspace", "bt709",
                                                "-color_primaries", "bt709", "-color_trc", "bt709", "-movflags",
                                                "+faststart", "-f", "mp4", out}));
  // The encoder name sits at index 16 in each run; the arguments before it are the same for all
  // encoders.
  EXPECT_EQ(calls[1][16], "hevc_qsv");
  EXPECT_EQ(calls[2], (std::vector<std::string>{ff, "-hide_banner", "-loglevel", "error", "-y", "-f", "concat",
                                                "-safe", "0", "-i", list, "-vf",
                                                "scale=1920:1080,format=yuv420p", "-r", "30", "-c:v", "libx265",
                                                "-preset", "medium", "-crf", "24", "-tag:v", "hvc1", "-colorspace",
                                                "bt709", "-color_primaries", "bt709", "-color_trc", "bt709",
                                                "-movflags", "+faststart", "-f", "mp4", out}));
  // Asks ffprobe about the finished file, since an exit code of 0 alone says nothing about codec
  // or size.
  std::string probe = tool({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height", "-of",
                            "csv=p=0", out});
  EXPECT_EQ(probe, "hevc,1920,1080\n");
}

TEST(FFmpegEnc, SmallQualityAndOtherFrameRateOnASmallFrame) {
  TempDir dir;
  VideoOpts o;
  o.Quality = "small";
  o.FPS = 25;
  auto e = makeEnc(dir / "v.mp4", 640, 360, o);
  ASSERT_TRUE(e);
  ASSERT_TRUE(e->add(videotest::pattern(640, 360, 1), 500).ok());
  testRunnerReset();
  ASSERT_TRUE(e->close().ok());
  auto calls = testRunnerCalls();
  ASSERT_EQ(calls.size(), 3u);
  // Index 14 is the value after -r, where a positive FPS replaces the default of 30.
  EXPECT_EQ(calls[0][14], "25");
  EXPECT_EQ(calls[0][17], "-b:v");
  // 640 x 360 works out at 230 * 1 * 2 = 460, below the floor of 1500.
  EXPECT_EQ(calls[0][18], "1500k");
  // libx265 has -preset medium at 17 and 18, which puts the -crf value at 20.
  EXPECT_EQ(calls[2][20], "28");
}
#endif

TEST(FFmpegEnc, FolderGoneAfterEveryClose) {
  TempDir dir;
  {  // no picture
    auto e = makeEnc(dir / "a.mp4", 64, 64, {});
    ASSERT_TRUE(e);
    std::string folder = e->folder();
    auto s = e->close();
    ASSERT_FALSE(s.ok());
    // The cleanup guard in close is set up before the check for pictures, so even this refusal
    // removes the folder.
    EXPECT_EQ(s.error().message(), "no pictures");
    EXPECT_FALSE(fs::exists(folder));
  }
  {  // every encoder failing: the output's folder does not exist
    // Making the encoder succeeds because the output path is only made absolute, not opened; the
    // failure shows up when ffmpeg tries to write there.
    auto e = makeEnc(dir / "missing/a.mp4", 64, 64, {});
    ASSERT_TRUE(e);
    ASSERT_TRUE(e->add(videotest::pattern(64, 64, 0), 1000).ok());
    std::string folder = e->folder();
    auto s = e->close();
    ASSERT_FALSE(s.ok());
    // close reports the last encoder it tried, and the merged output of that run carries ffmpeg's
    // own message with the path.
    EXPECT_EQ(s.error().message().rfind("libx265: exit status ", 0), 0u) << s.error().message();
    EXPECT_NE(s.error().message().find("missing/a.mp4"), std::string::npos) << s.error().message();
    EXPECT_FALSE(fs::exists(folder));
  }
  {  // success
    auto e = makeEnc(dir / "b.mp4", 64, 64, {});
    ASSERT_TRUE(e);
    ASSERT_TRUE(e->add(videotest::pattern(64, 64, 0), 1000).ok());
    std::string folder = e->folder();
    ASSERT_TRUE(e->close().ok());
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::is_regular_file(dir / "b.mp4"));
  }
}

TEST(FFmpegEnc, ACancelledRunStopsAndLeavesNoFolder) {
  TempDir dir;
  std::stop_source stop;
  // Built directly, since makeEnc fixes the context to background and this test needs one it can
  // stop.
  auto e = newFFmpegEnc(Context::withStop(stop.get_token()), dir / "c.mp4", 64, 64, {});
  ASSERT_TRUE(e.ok());
  ASSERT_TRUE((*e)->add(videotest::pattern(64, 64, 0), 1000).ok());
  std::string folder = (*e)->folder();
  stop.request_stop();
  auto s = (*e)->close();
  ASSERT_FALSE(s.ok());
  // The stop comes before close, so the first run is already cancelled and the loop ends there. A
  // message starting with libx265 would mean the other encoders were still tried.
  EXPECT_EQ(s.error().message().rfind("hevc_nvenc: ", 0), 0u) << s.error().message();
  EXPECT_FALSE(fs::exists(dir / "c.mp4"));
  EXPECT_FALSE(fs::exists(folder));
}

TEST(NewSlideEncoder, ChoicesAndTheirMessages) {
  TempDir dir;
  VideoOpts o;
  o.Encoder = "native";
  auto n = newSlideEncoder(Context::background(), dir / "n.mp4", 64, 64, o);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().message(), "no system HEVC encoder in this build yet");
  o.Encoder = "builtin";
  auto b = newSlideEncoder(Context::background(), dir / "b.mp4", 64, 64, o);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ((*b)->name(), "built-in HEVC (x265)");
  o.Encoder = "ffmpeg";
  auto f = newSlideEncoder(Context::background(), dir / "f.mp4", 64, 64, o);
  ASSERT_TRUE(f.ok());
  // The trailing space is expected: the encoder's name is filled in only when a close succeeds.
  EXPECT_EQ((*f)->name(), "ffmpeg ");
}

// Run by NoFFmpegOnThePath in a process whose search path has no ffmpeg.
TEST(DISABLED_NoFFmpegChild, Choices) {
  VideoOpts o;
  o.Encoder = "ffmpeg";
  auto f = newSlideEncoder(Context::background(), "/nonexistent/f.mp4", 64, 64, o);
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().message(),
            "ffmpeg with an HEVC encoder isn't installed (brindlex deps: how to get it; -tools auto uses Brindlex's "
            "own)");
  EXPECT_TRUE(ffmpegHEVC().empty());
  Json j = videoEncoders();
  // Without ffmpeg the value is null, not an empty array.
  EXPECT_TRUE(j["ffmpeg"].is_null());
  EXPECT_EQ(j["builtin"], true);
  TempDir dir;
  // With no ffmpeg to be found, auto settles on the built-in encoder instead of failing.
  o.Encoder = "auto";
  auto a = newSlideEncoder(Context::background(), dir / "a.mp4", 64, 64, o);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ((*a)->name(), "built-in HEVC (x265)");
}

TEST(NewSlideEncoder, NoFFmpegOnThePath) {
  // ffmpegInfo tries these two places whatever PATH says, so an ffmpeg there would defeat the
  // test.
  if (fs::exists("/usr/local/bin/ffmpeg") || fs::exists("/opt/homebrew/bin/ffmpeg"))
    GTEST_SKIP() << "an ffmpeg outside the search path would be found";
  std::string self = fs::read_symlink("/proc/self/exe").string();
  // Copied into a string, because the pointer from getenv may no longer hold after setenv.
  std::string path = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", "/nonexistent", 1);
  // A child is needed because ffmpegInfo keeps its first answer for the life of a process, and
  // earlier tests here may already have found ffmpeg.
  auto r = runProgram({self, "--gtest_also_run_disabled_tests", "--gtest_filter=DISABLED_NoFFmpegChild.*"},
                      std::chrono::seconds(120));
  // Put back before the first ASSERT, which could leave the test and let later ones run with the
  // wrong PATH.
  setenv("PATH", path.c_str(), 1);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->exitCode, 0) << r->out << r->err;
  // A filter that matches nothing can also exit with 0, so the output must show that one test
  // really passed.
  EXPECT_NE(r->out.find("[  PASSED  ] 1 test"), std::string::npos) << r->out;
}

}  // namespace
}  // namespace brindlex
