/*
 * Checks how a video's preview is chosen, worded and extracted, at two levels. The plain tests
 * hand made-up values to the pure functions, while the VideoFrames fixture builds real clips with
 * ffmpeg and runs extractions on them. The fixture points TMPDIR at an empty folder and demands it
 * empty again at the end, so each frame test also checks the cleanup. Tests that must see or
 * forbid a tool run put a shell script named ffmpeg where it could be found and read what it
 * recorded. They make their clip before changing PATH, because that step needs the real ffmpeg.
 */
#include "core/media/video_preview.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <thread>

#include "core/frame/tools_mode.h"
#include "core/imaging/jpeg_codec.h"
#include "core/media/formats.h"
#include "core/media/jpeg_preview.h"
#include "core/media/media_test_util.h"
#include "core/media/video_test_util.h"
#include "internal/base/runner.h"
#include "internal/base/scope.h"

namespace brindlex {
namespace {

using namespace testutil;
namespace fs = std::filesystem;

// The pictures differ only in width and height, so an expected index can come only from size and
// position.
vjpeg pic(int w, int h) { return vjpeg{0, 1, w, h, "X"}; }

TEST(VideoPreview, ChoiceAmongEmbeddedPictures) {
  std::vector<vjpeg> nikon = {pic(160, 120), pic(640, 424)};
  struct Case {
    std::vector<vjpeg> jpegs;
    int size;
    // An index into jpegs, or -1 when no picture is usable. With nikon, 160 is met exactly by the
    // long side of picture 0, while 161 needs picture 1; 1600 is met by neither, so the largest is
    // wanted, as it is for size 0.
    int want;
  } cases[] = {
      {nikon, 320, 1}, {nikon, 1600, 1}, {nikon, 0, 1}, {nikon, 100, 0}, {nikon, 160, 0}, {nikon, 161, 1},
      // equal long sides: the first
      {{pic(640, 424), pic(424, 640)}, 0, 0},
      {{pic(640, 424), pic(424, 640)}, 320, 0},
      {{pic(640, 424), pic(424, 640)}, 1600, 0},
      // an unreadable frame header is skipped, also when first
      {{pic(0, 0), pic(160, 120)}, 1600, 1},
      {{pic(0, 0)}, 320, -1},
      {{}, 320, -1},
      // the smallest that reaches the size, wherever it stands
      {{pic(4000, 3000), pic(160, 120), pic(1920, 1080), pic(640, 480)}, 320, 3},
      {{pic(160, 120), pic(4000, 3000), pic(1920, 1080)}, 1600, 2},
      {{pic(160, 120), pic(320, 240), pic(200, 100)}, 1600, 1},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(chooseVideoJPEG(cases[i].jpegs, cases[i].size), cases[i].want);
  }
}

// Seconds are rounded before they are split: 59.5 becomes 60 and so "1:00", while 3599.4 stays at
// 3599 and so "59:59". A positive length under half a second still has a text, but zero and
// negative lengths have none. The huge value must stop at 9e15 seconds, which is 2500000000000
// hours.
TEST(VideoPreview, DurationText) {
  struct Case {
    double x;
    const char* want;
  } cases[] = {{59.5, "1:00"}, {3599.4, "59:59"}, {3600, "1:00:00"}, {0, ""}, {-3, ""},
               {0.4, "0:00"}, {65.2, "1:05"}, {7322, "2:02:02"}, {1e300, "2500000000000:00:00"}};
  for (const Case& c : cases) EXPECT_EQ(durationText(c.x), c.want) << c.x;
}

TEST(VideoPreview, InformationRows) {
  videoInfo v;
  v.Make = "Apple";
  v.Model = "iPhone 15 Pro";
  v.Lens = "iPhone 15 Pro back camera";
  v.Codec = "H.265 Main 10";
  v.bitDepth = 10;
  v.chroma = "4:2:0";
  v.Mime = "video/mp4; codecs=\"hvc1.2.4.L150.B0\"";
  // 30000/1001 frames per second, which the size row must show with two decimals as 29.97.
  v.FPS = 29.97002997;
  v.Dur = 65.4;
  v.audioCodec = "AAC";
  v.TZ = "+09:00";
  Meta m;
  m.W = 1080;
  m.H = 1920;
  m.TS = "2024-05-06 10:11:12";
  std::vector<ExifField> want = {{"Camera", "Apple iPhone 15 Pro"},
                                 {"Lens", "iPhone 15 Pro back camera"},
                                 {"Video", "H.265 Main 10, 10-bit 4:2:0"},
                                 {"Codec string", "hvc1.2.4.L150.B0"},
                                 {"Size", "1080 × 1920 at 29.97 fps"},
                                 {"Length", "1:05"},
                                 {"Audio", "AAC"},
                                 {"Taken", "2024-05-06 10:11:12 (UTC+09:00)"},
                                 {"File size", "12.3 MB"}};
  // 12345678 bytes must read as 12.3 MB, so the units are decimal ones.
  auto rows = videoExifOf(v, m, 12345678);
  // Fatal on a mismatch, because the loop below indexes rows by the length of want.
  ASSERT_EQ(rows.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    EXPECT_EQ(rows[i].Label, want[i].Label);
    EXPECT_EQ(rows[i].Value, want[i].Value);
  }
  // A bare clip: the size row alone, also without a size.
  auto bare = videoExifOf(videoInfo{}, Meta{}, std::nullopt);
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_EQ(bare[0].Label, "Size");
  EXPECT_EQ(bare[0].Value, "0 × 0");

  // The make is put in front unless the model already starts with the maker's name: "NIKON
  // CORPORATION" and "NIKON Z 8" share their first word, so the model stands alone. Without a
  // model there is no text, even when the make is known.
  struct Cam {
    const char *make, *model, *want;
  } cams[] = {{"Apple", "iPhone 15 Pro", "Apple iPhone 15 Pro"},
              {"NIKON CORPORATION", "NIKON Z 8", "NIKON Z 8"},
              {"Canon", "Canon EOS R5", "Canon EOS R5"},
              {"NIKON", "", ""},
              {"", "Z 8", "Z 8"}};
  for (const Cam& c : cams) EXPECT_EQ(videoCameraText(c.make, c.model), c.want) << c.make << "/" << c.model;
  struct Rate {
    double fps;
    const char* want;
  } rates[] = {{30, "2 × 1 at 30 fps"}, {59.94005994, "2 × 1 at 59.94 fps"}, {0, "2 × 1"}};
  for (const Rate& r : rates) {
    videoInfo f;
    f.FPS = r.fps;
    Meta s;
    s.W = 2;
    s.H = 1;
    EXPECT_EQ(videoExifOf(f, s, std::nullopt)[0].Value, r.want);
  }
  // With no codecs parameter in the MIME type, the codec row must vanish rather than appear empty.
  v.Mime = "video/mp4";
  for (const ExifField& f : videoExifOf(v, m, 1)) EXPECT_NE(f.Label, "Codec string");
}

// Gives each test its own folder and temporary directory, and puts back the process-wide state
// that the tests change: TMPDIR, PATH and the tools mode. The helpers make clips with the real
// ffmpeg or write a script that takes its place.
class VideoFrames : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed (scripts/setup installs it)";
  }
  void SetUp() override {
    // Whether TMPDIR was set is kept apart from its value, so that TearDown can unset it instead
    // of leaving it empty.
    hadTmp_ = getenv("TMPDIR") != nullptr;
    oldTmp_ = hadTmp_ ? getenv("TMPDIR") : "";
    oldPath_ = getenv("PATH") ? getenv("PATH") : "";
    tmp_ = dir.file("tmp");
    fs::create_directories(tmp_);
    setenv("TMPDIR", tmp_.c_str(), 1);
  }
  // Restoring happens here and not in the tests, so that it also covers a test that left early at
  // a failed ASSERT.
  void TearDown() override {
    // Whatever happened, no extraction's folder is left behind.
    EXPECT_TRUE(fs::is_empty(tmp_)) << "a temporary folder survived";
    if (hadTmp_) setenv("TMPDIR", oldTmp_.c_str(), 1);
    else unsetenv("TMPDIR");
    setenv("PATH", oldPath_.c_str(), 1);
    setStoredToolsMode("auto");
  }
  std::string ff(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {lookPath("ffmpeg"), "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runTool(argv);
  }
  // Makes 0.3 seconds of test pattern. The extra options go in before the path, because ffmpeg
  // applies output options to the file that follows them. Width and height must be even for 4:2:0
  // video from libx264.
  std::string clip(const std::string& name, const std::string& size, std::vector<std::string> extra = {}) {
    std::string p = dir.file(name);
    std::vector<std::string> a = {"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=25:duration=0.3",
                                  "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
    a.insert(a.end(), extra.begin(), extra.end());
    a.push_back(p);
    ff(a);
    return p;
  }
  // A stand-in ffmpeg in folder: records its arguments and its output
  // folder's mode in <folder>/ran, then runs body.
  std::string standIn(const std::string& folder, const std::string& body) {
    fs::create_directories(folder);
    std::string p = folder + "/ffmpeg";
    std::string mark = folder + "/ran";
    // The loop leaves the last argument in $last, which is the output path, and stat then prints
    // the mode of its folder. stat and dirname are called by full path because PATH may hold
    // nothing but this script's folder. Appending keeps the records of several runs.
    spitFile(p, "#!/bin/sh\nfor a; do last=$a; done\n"
                "echo \"$@\" >> " + mark + "\n/usr/bin/stat -c %a \"$(/usr/bin/dirname \"$last\")\" >> " + mark +
                    "\n" + body + "\n");
    chmod(p.c_str(), 0755);
    return mark;
  }
  // The temporary stream is closed at the end of the statement, so a script written here is no
  // longer open for writing when it is run; Linux refuses to execute a file that is.
  static void spitFile(const std::string& p, const std::string& data) { std::ofstream(p, std::ios::binary) << data; }

  TempDir dir;
  std::string tmp_, oldTmp_, oldPath_;
  bool hadTmp_ = false;
};

// The long side is brought down to size and the shape kept: 640x480 at 320 gives 320x240, while at
// 1600 it stays 640x480.
TEST_F(VideoFrames, FirstFrameFitsAndNeverGrows) {
  std::string wide = clip("wide.mp4", "640x480");
  std::string turned = dir.file("turned.mov");
  // The stream is copied, so the coded frames remain 640x360 and only the metadata asks for a
  // turn. A result of 360x640, or 180x320 at size 320, shows that the turn was applied before
  // fitting.
  ff({"-i", clip("src.mov", "640x360"), "-c", "copy", "-metadata:s:v:0", "rotate=90", turned});
  struct Case {
    std::string path;
    int size, w, h;
  } cases[] = {{wide, 320, 320, 240}, {wide, 1600, 640, 480}, {wide, 0, 640, 480}, {turned, 320, 180, 320},
               {turned, 1600, 360, 640}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.size));
    auto r = c.size == 0 ? videoFull(c.path) : videoPreview(c.path, c.size);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->MIME, "image/jpeg");
    // djpeg reads the size of what ffmpeg wrote.
    std::string out = dir.write("frame.jpg", r->Data);
    std::string pnm = runTool({"djpeg", "-pnm", out});
    std::istringstream in(pnm);
    std::string magic;
    // Starting from zero makes an unreadable header fail the comparisons below.
    int w = 0, h = 0;
    in >> magic >> w >> h;
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
  }
}

TEST_F(VideoFrames, EmbeddedPictureIsServedAsStored) {
  std::string small = dir.file("t160.jpg"), large = dir.file("t640.jpg");
  ff({"-f", "lavfi", "-i", "testsrc=size=160x120", "-frames:v", "1", small});
  ff({"-f", "lavfi", "-i", "testsrc=size=640x424", "-frames:v", "1", large});
  std::string base = clip("base.mov", "320x240");
  std::string nikon =
      withUdta(readAll(base), nikonBoxes({{"NCTH", readAll(small)}, {"NCVW", readAll(large)}}));
  // withUdta gives an empty string when it finds no moov or when the box sizes do not end exactly
  // at the clip's end.
  ASSERT_FALSE(nikon.empty());
  std::string path = dir.write("nikon.mov", nikon);
#ifdef BRINDLEX_TEST_HOOKS
  // Reset after the ffmpeg calls above, so that the count at the end covers the previews alone.
  testRunnerReset();
#endif
  struct Case {
    int size;
    std::string want;
  } cases[] = {{320, readAll(large)}, {1600, readAll(large)}, {0, readAll(large)}, {100, readAll(small)}};
  for (const Case& c : cases) {
    auto r = videoPreview(path, c.size);
    ASSERT_TRUE(r.ok()) << r.error().message();
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print the bytes of both pictures on a
    // failure.
    EXPECT_TRUE(r->Data == c.want) << c.size;
  }
  // The registry's row gives the same.
  const Format* f = formatOf(path);
  ASSERT_TRUE(f && f->Full);
  auto full = f->Full(path);
  ASSERT_TRUE(full.ok());
  EXPECT_TRUE(full->Data == readAll(large));
#ifdef BRINDLEX_TEST_HOOKS
  EXPECT_EQ(testRunnerStarted(), 0);
#endif
}

// Goes through the ways of having no tool result: tools switched off, a tool that fails, a tool
// that succeeds without writing a file, and no tool to be found. Each must end in the same
// NoEmbeddedPreview error.
TEST_F(VideoFrames, NoToolNoPicture) {
  std::string path = clip("plain.mp4", "64x48");
  setStoredToolsMode("builtin");
#ifdef BRINDLEX_TEST_HOOKS
  testRunnerReset();
#endif
  auto r = videoPreview(path, 320);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is(ErrKind::NoEmbeddedPreview));
  EXPECT_EQ(r.error().message(), "no embedded preview");
#ifdef BRINDLEX_TEST_HOOKS
  EXPECT_EQ(testRunnerStarted(), 0);
#endif
  setStoredToolsMode("auto");
  // A failing tool and a tool that writes nothing.
  for (const char* body : {"exit 1", "exit 0"}) {
    // body[5] is the digit of the exit code, giving bin-1 and bin-0, so the two scripts keep
    // separate records.
    std::string bin = dir.file(std::string("bin-") + body[5]);
    std::string mark = standIn(bin, body);
    setenv("PATH", bin.c_str(), 1);
    auto f = videoFrameTool(path, 320);
    ASSERT_FALSE(f.ok());
    EXPECT_TRUE(f.error().is(ErrKind::NoEmbeddedPreview));
    // The tool ran, with the input form that fixes demuxer and protocol, into a folder only we may read.
    std::string ran = readAll(mark);
    // The single quotes are for ffmpeg's filter parser, which would otherwise take the commas
    // inside min() as separators between filters. min(320,iw) is what prevents growth: for this
    // 64x48 clip it yields 64.
    EXPECT_NE(ran.find("-v error -y -f mov -i file:" + path + " -frames:v 1 -vf "
                       "scale='min(320,iw)':'min(320,ih)':force_original_aspect_ratio=decrease -q:v 3 " +
                       tmp_ + "/brindlex-frame-"),
              std::string::npos)
        << ran;
    EXPECT_NE(ran.find("\n700\n"), std::string::npos) << ran;
  }
  // No ffmpeg on the search path.
  setenv("PATH", dir.file("nowhere").c_str(), 1);
  EXPECT_TRUE(videoFrameTool(path, 320).error().is(ErrKind::NoEmbeddedPreview));
}

// An empty PATH entry traditionally means the working folder, and "." names it outright. A script
// named ffmpeg waits there, and none of these values may lead to it.
TEST_F(VideoFrames, NeverFromTheWorkingFolder) {
  std::string path = clip("plain.mp4", "64x48");
  std::string here = dir.file("here");
  std::string mark = standIn(here, "exit 0");
  char old[4096];
  ASSERT_TRUE(getcwd(old, sizeof old));
  ASSERT_EQ(chdir(here.c_str()), 0);
  // Returns to the old folder even when a check ends the test early, since the working folder
  // belongs to the whole process.
  ScopeExit back([&] { (void)chdir(old); });
  for (const char* p : {"", ":", ".", "::/nonexistent", "bin"}) {
    setenv("PATH", p, 1);
    auto r = videoFrameTool(path, 320);
    EXPECT_TRUE(r.error().is(ErrKind::NoEmbeddedPreview)) << p;
  }
  EXPECT_FALSE(fs::exists(mark)) << "the working folder's ffmpeg ran";
}

#ifdef BRINDLEX_TEST_HOOKS
// Three extractions compete for two slots, and each is held up by a script that sleeps far beyond
// the limit. The test watches the queue form, then checks that all three ended with an error and
// left no process alive.
TEST_F(VideoFrames, TwoSlotsAndATimeLimit) {
  std::string path = clip("plain.mp4", "64x48");
  std::string bin = dir.file("slow");
  // The same file that standIn records in; it is named beforehand because the script body has to
  // mention it.
  std::string mark = dir.file("slow/ran");
  // exec replaces the shell with sleep under the same process id, so the recorded id is that of
  // the process which must be killed.
  standIn(bin, "echo pid:$$ >> " + mark + "\nexec /bin/sleep 60");
  setenv("PATH", bin.c_str(), 1);
  setenv("BRINDLEX_TEST_FRAME_LIMIT_MS", "3000", 1);
  ScopeExit unset([] { unsetenv("BRINDLEX_TEST_FRAME_LIMIT_MS"); });
  testFrameReset();
  testRunnerReset();
  // Declared after path and the guard above, so it is destroyed first. A future from std::async
  // waits in its destructor, so no run outlives the path it refers to or the limit set in the
  // environment, even after a failed ASSERT.
  std::vector<std::future<Result<Rendition>>> runs;
  for (int i = 0; i < 3; i++) runs.push_back(std::async(std::launch::async, [&] { return videoFrameTool(path, 320); }));
  // Two run while the third waits for a slot.
  while (!(testFrameRunning() == 2 && testFrameWaiting() == 1) && testFrameRunning() < 3) std::this_thread::yield();
  // The loop above also ends when three run at once, so a broken limit shows up here as a failure
  // and not as a hang.
  EXPECT_EQ(testFrameRunning(), 2);
  EXPECT_EQ(testFrameWaiting(), 1);
  EXPECT_LE(testRunnerStarted(), 2);
  for (auto& r : runs) {
    auto got = r.get();
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error().is(ErrKind::NoEmbeddedPreview));
  }
  EXPECT_EQ(testFramePeak(), 2);
  // The third run did start once a slot came free; waiting did not make it give up.
  EXPECT_EQ(testRunnerStarted(), 3);
  EXPECT_EQ(testFrameRunning(), 0);
  // Each run was killed at the limit, not left to sleep.
  std::istringstream in(readAll(mark));
  int pids = 0;
  for (std::string line; std::getline(in, line);) {
    // The same file also holds the arguments and folder modes written by standIn.
    if (line.rfind("pid:", 0) != 0) continue;
    ++pids;
    // Signal 0 sends nothing and only asks whether the process exists, so a nonzero result means
    // that it is gone.
    EXPECT_NE(kill(std::stoi(line.substr(4)), 0), 0) << line;
  }
  EXPECT_EQ(pids, 3);
}
#endif

}  // namespace
}  // namespace brindlex
