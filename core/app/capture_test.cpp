// The capture road: names, text chunks, saving, the pending set, and real
// grabs of a private X server with two screens.
#include "core/app/capture.h"

#include <gtest/gtest.h>
#include <algorithm>
#include "core/frame/version.h"
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "core/imaging/png_codec.h"
#include "core/library/test_tree.h"
#include "core/platform/x11_display.h"
#include "core/platform/xvfb_testing.h"
#include "internal/base/files.h"
#include "internal/base/runner.h"

namespace brindlex {
namespace {

namespace fs = std::filesystem;
using brindlex::testing::TempDir;

// HOME (and with it the settings and screenshots folders) in a temporary
// folder, in UTC.
class CaptureTest : public ::testing::Test {
 protected:
  // Each variable is kept before it is changed, so TearDown can put it back. UTC0 makes the times
  // in names and texts predictable, and tzset makes the C library take up the new TZ. DISPLAY is
  // removed so that a test sees no screen unless it sets one itself.
  void SetUp() override {
    keep("HOME");
    keep("XDG_CONFIG_HOME");
    keep("TZ");
    keep("DISPLAY");
    setenv("HOME", home.path().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    setenv("TZ", "UTC0", 1);
    tzset();
    unsetenv("DISPLAY");
  }
  // A variable that was not set before is removed again, not left empty. The second tzset brings
  // the C library back to the restored zone.
  void TearDown() override {
    for (auto& [k, v] : saved_) v ? (void)setenv(k.c_str(), v->c_str(), 1) : (void)unsetenv(k.c_str());
    tzset();
  }
  std::string shots() { return joinPath(home.path(), "Pictures/Screenshots"); }
  // The folder does not exist until something is saved, which counts as no files.
  std::set<std::string> files() {
    std::set<std::string> out;
    if (!fs::is_directory(shots())) return out;
    for (auto& e : fs::directory_iterator(shots())) out.insert(e.path().filename());
    return out;
  }
  TempDir home;

 private:
  // Copies the value, because the pointer from getenv may not survive a later setenv. No value
  // means the variable was not set.
  void keep(const char* k) {
    const char* v = getenv(k);
    saved_.emplace_back(k, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// 2024-05-01 14:03:22 UTC.
const captureClock::time_point kT = captureClock::from_time_t(1714572202);

// Checks the name built for a fixed time, then what saving does when that name is taken. The
// 40-byte cut must not split a character: after 39 letters the two-byte "é" would end at byte 41
// and is dropped whole, while after 38 it ends at byte 40 and stays.
TEST_F(CaptureTest, NamesAndFreeNames) {
  std::string cut40 = std::string(39, 'a') + "é";  // its 40th byte starts "é"
  struct {
    std::string app;
    int n;
    std::string want;
  } cases[] = {
      {"Firefox", 0, "2024-05-01 14.03.22 Firefox.png"},
      {"Fire/fox: Page!", 1, "2024-05-01 14.03.22 Firefoxx Page (2).png"},
      {"/*!?:", 0, "2024-05-01 14.03.22.png"},
      {"", 2, "2024-05-01 14.03.22 (3).png"},
      {"  Über_App-1.2  ", 0, "2024-05-01 14.03.22 Über_App-1.2.png"},
      {std::string(45, 'b'), 0, "2024-05-01 14.03.22 " + std::string(40, 'b') + ".png"},
      {cut40 + "zz", 0, "2024-05-01 14.03.22 " + std::string(39, 'a') + ".png"},
      {std::string(38, 'a') + "é" + "z", 0, "2024-05-01 14.03.22 " + std::string(38, 'a') + "é.png"},
  };
  // The second row is checked against this name: slash, colon and exclamation mark are dropped,
  // and n = 1 gives " (2)".
  cases[1].want = "2024-05-01 14.03.22 Firefox Page (2).png";
  for (auto& c : cases) EXPECT_EQ(shotName(kT, c.app, c.n), c.want) << c.app;

  // A name taken already: "-2", then "-3"; each file holds its own bytes.
  for (std::string want : {"2024-05-01 14.03.22 Firefox.png", "2024-05-01 14.03.22 Firefox-2.png",
                           "2024-05-01 14.03.22 Firefox-3.png"}) {
    // n stays 0, so the "-2" and "-3" come from finding the file there, apart from the " (2)" that
    // n adds.
    auto p = saveShot("bytes of " + want, "Firefox", kT, 0);
    ASSERT_TRUE(p.ok()) << p.error().message();
    EXPECT_EQ(*p, joinPath(shots(), want));
    EXPECT_EQ(*readFile(*p), "bytes of " + want);
    struct stat st {};
    ::stat(p->c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
  }
  // A link planted under the next name is neither followed nor replaced.
  std::string outside = joinPath(home.path(), "outside");
  // The link's target does not exist, so a check that follows links would take the name for free.
  // The save must move on to "-5" and create nothing at the target.
  fs::create_symlink(outside, joinPath(shots(), "2024-05-01 14.03.22 Firefox-4.png"));
  auto p = saveShot("x", "Firefox", kT, 0);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(baseName(*p), "2024-05-01 14.03.22 Firefox-5.png");
  EXPECT_FALSE(pathExists(outside));
}

// Input that is too short for a header, or has the wrong signature, comes back unchanged. A real
// PNG gets its chunks right behind IHDR.
TEST_F(CaptureTest, TextChunksFollowTheHeader) {
  std::string tiny(20, 'x');
  EXPECT_EQ(pngText(tiny, {{"Title", "t"}}), tiny);
  std::string notPng = "\x89XYZ" + std::string(40, 'x');
  EXPECT_EQ(pngText(notPng, {{"Title", "t"}}), notPng);
  screenGrab g;
  g.width = 5, g.height = 4;
  g.rgba.assign(5 * 4 * 4, 200);
  auto png = encodePNG(g, "", kT);
  ASSERT_TRUE(png.ok());
  // An empty title adds no chunk; the others follow IHDR in order.
  std::string after = png->substr(33, 200);
  // The text searched starts at byte 33, where IHDR ends: 8 bytes of signature, then 4 of length,
  // 4 of type, 13 of data and 4 of checksum.
  EXPECT_EQ(after.find("Title"), std::string::npos);
  // A missing Software would be npos, the largest value, and fail here; the date check below
  // covers Creation Time.
  EXPECT_LT(after.find("Software"), after.find("Creation Time"));
  EXPECT_NE(after.find("Wed, 01 May 2024 14:03:22 +0000"), std::string::npos);
  // POSIX zone strings count west as positive, so "-02:30" lies east of UTC: 14:03 becomes 16:33
  // and prints as +0230. "+05" below is five hours west and prints as -0500.
  setenv("TZ", "XXX-02:30", 1);
  tzset();
  EXPECT_EQ(rfc1123Z(kT), "Wed, 01 May 2024 16:33:22 +0230");
  setenv("TZ", "XXX+05", 1);
  tzset();
  EXPECT_EQ(rfc1123Z(kT), "Wed, 01 May 2024 09:03:22 -0500");
}

// Times are handed to put, so the test sets the clock itself. The first half checks the age limit,
// the second the count limit.
TEST_F(CaptureTest, ThePendingSetKeepsEightAndSweepsOnlyOnStore) {
  pendingSet set;
  auto shot = [](const std::string& png) {
    pendingShot p;
    p.png = png;
    return p;
  };
  auto t0 = captureClock::from_time_t(1714572202);
  set.put("old", shot("old png"), t0);
  std::string got;
  // Long past its ten minutes, it answers while nothing new was stored.
  auto later = t0 + std::chrono::minutes(11);
  EXPECT_TRUE(set.png("old", &got));
  EXPECT_EQ(got, "old png");
  EXPECT_TRUE(set.png("old", &got));  // looking leaves it there
  // Stored eleven minutes after "old", so the sweep drops that one. With two entries the limit of
  // eight plays no part.
  set.put("new", shot("new png"), later);
  EXPECT_FALSE(set.png("old", &got));
  EXPECT_TRUE(set.png("new", &got));

  // The ninth drops the first.
  pendingSet full;
  // All nine share one time, so age cannot choose between them and the order of storing decides:
  // id1 goes.
  for (int i = 1; i <= 9; i++) full.put("id" + std::to_string(i), shot("png" + std::to_string(i)), t0);
  EXPECT_EQ(full.size(), 8u);
  EXPECT_FALSE(full.png("id1", &got));
  for (int i = 2; i <= 9; i++) EXPECT_TRUE(full.png("id" + std::to_string(i), &got)) << i;
  pendingShot out;
  // Unlike png, take removes the entry, so the second take of id5 finds nothing.
  EXPECT_TRUE(full.take("id5", &out));
  EXPECT_EQ(out.png, "png5");
  EXPECT_FALSE(full.take("id5", &out));
}

// SetUp removed DISPLAY, so each kind of capture must answer with the same error, and no file may
// appear.
TEST_F(CaptureTest, NoDisplay) {
  EXPECT_EQ(grabDisplays().error().message(), kNoDisplayToCapture);
  EXPECT_EQ(captureFull().error().message(), kNoDisplayToCapture);
  EXPECT_EQ(captureArea().error().message(), kNoDisplayToCapture);
  EXPECT_EQ(activeDisplays(), 0);
  EXPECT_TRUE(files().empty());
}

// ---- Under a private X server with two screens ----

constexpr int kW0 = 320, kH0 = 200, kW1 = 160, kH1 = 120;

// A colour that depends on screen and position, so a picture from the wrong screen, a shifted crop
// or swapped channels do not match. Screen 1 at 10, 3 gives red 70 + 50 = 120, green 15 and blue
// 10 ^ 3 = 9; red and green wrap at 256.
uint32_t pattern(int screen, int x, int y) {
  return uint32_t(((x * 7 + screen * 50) & 0xff) << 16 | ((y * 5) & 0xff) << 8 | ((x ^ y) & 0xff));
}

// Runs the tests against one private X server shared by the whole suite. The patterns are drawn
// once, by the first test that finds the server running; without a server each test is skipped.
class CaptureX : public CaptureTest {
 protected:
  static void SetUpTestSuite() { x_ = new testing::xvfbSession(false, {"320x200x24", "160x120x24"}); }
  static void TearDownTestSuite() {
    // The connection is closed while the server still runs: Xlib talks to the server when closing,
    // and a lost server would end the process through its I/O error handler.
    if (d_) XCloseDisplay(d_);
    d_ = nullptr;
    delete x_;
    x_ = nullptr;
  }
  void SetUp() override {
    // Must come first, since it removes DISPLAY, which is then set to the private server.
    CaptureTest::SetUp();
    if (!x_->ok()) GTEST_SKIP() << "skipped: " << x_->why();
    setenv("DISPLAY", x_->display().c_str(), 1);
    // d_ stays open between tests because an X server destroys a client's windows when its
    // connection closes, and the patterns would go with them.
    if (!d_) draw();
  }
  // A window over each whole screen, filled with its pattern.
  static void draw() {
    d_ = x11::open(x_->display());
    ASSERT_NE(d_, nullptr);
    for (int s = 0; s < 2; s++) {
      int w = s ? kW1 : kW0, h = s ? kH1 : kH0;
      XSetWindowAttributes a{};
      // Keeps a window manager from moving or framing the window, so its pixel 0, 0 is that of the
      // screen.
      a.override_redirect = True;
      a.background_pixel = 0;
      Window win = XCreateWindow(d_, RootWindow(d_, s), 0, 0, unsigned(w), unsigned(h), 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
      XMapWindow(d_, win);
      // The window must be mapped before drawing: points drawn into an unmapped window are lost.
      XSync(d_, False);
      GC gc = XCreateGC(d_, win, 0, nullptr);
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
          XSetForeground(d_, gc, pattern(s, x, y));
          XDrawPoint(d_, win, gc, x, y);
        }
      XFreeGC(d_, gc);
      // Waits until the server has handled every point, since the captures may read the screen
      // over another connection.
      XSync(d_, False);
    }
  }
  // Whether png holds screen s's pattern at x0, y0 of size w × h.
  static ::testing::AssertionResult showsPattern(const std::string& png, int s, int x0, int y0, int w, int h) {
    auto pic = decodePNG(png);
    if (!pic) return ::testing::AssertionFailure() << pic.error().message();
    const Image& p = **pic;
    // Size comes first, because the loops below read w × h pixels and a smaller picture would be
    // read past its end.
    if (p.width != w || p.height != h) return ::testing::AssertionFailure() << p.width << "×" << p.height;
    std::vector<uint8_t> row(size_t(w) * 4);
    for (int y = 0; y < h; y++) {
      rowToRGBA(p, y, row.data());
      for (int x = 0; x < w; x++) {
        // x0, y0 is where the picture starts on the screen: for a crop at 80, 20 its pixel 0, 0
        // must equal the pattern at 80, 20. Alpha is not compared.
        uint32_t want = pattern(s, x0 + x, y0 + y);
        uint32_t got = uint32_t(row[4 * x]) << 16 | uint32_t(row[4 * x + 1]) << 8 | row[4 * x + 2];
        if (got != want)
          return ::testing::AssertionFailure() << "pixel " << x << "," << y << ": " << std::hex << got << " not " << want;
      }
    }
    return ::testing::AssertionSuccess();
  }
  // Static, because gtest makes a new fixture object for each test while the server and its
  // drawing must last.
  static testing::xvfbSession* x_;
  static Display* d_;
};
testing::xvfbSession* CaptureX::x_ = nullptr;
Display* CaptureX::d_ = nullptr;

// Checks names and pixels with the project's own decoder, then the texts with outside tools where
// they are installed.
TEST_F(CaptureX, AFullCaptureIsOnePNGPerScreenWithItsPixelsAndTexts) {
  EXPECT_EQ(activeDisplays(), 2);
  auto paths = captureFull();
  ASSERT_TRUE(paths.ok()) << paths.error().message();
  ASSERT_EQ(paths->size(), 2u);
  std::string first = baseName((*paths)[0]), second = baseName((*paths)[1]);
  ASSERT_GT(first.size(), 4u);
  // Both files come from one capture and share time and application; the second differs only by
  // the " (2)" before the extension.
  EXPECT_EQ(second, first.substr(0, first.size() - 4) + " (2).png");
  EXPECT_TRUE(showsPattern(*readFile((*paths)[0]), 0, 0, 0, kW0, kH0));
  EXPECT_TRUE(showsPattern(*readFile((*paths)[1]), 1, 0, 0, kW1, kH1));

  if (!lookPath("pngcheck").empty()) {
    auto r = runProgram({"pngcheck", "-v", (*paths)[0]}, std::chrono::seconds(20));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->exitCode, 0) << r->out;
    EXPECT_NE(r->out.find("tEXt"), std::string::npos) << r->out;
  }
  // Ends the test here without exiftool, so the title check at the bottom needs that tool too.
  if (lookPath("exiftool").empty()) GTEST_SKIP() << "skipped: exiftool is not installed";
  auto r = runProgram({"exiftool", "-s", "-Software", "-CreationTime", (*paths)[1]}, std::chrono::seconds(20));
  ASSERT_TRUE(r.ok());
  EXPECT_NE(r->out.find("Software                        : Brindlex " + versionText()), std::string::npos)
      << r->out;
  EXPECT_NE(r->out.find("CreationTime"), std::string::npos) << r->out;
  // The time in the name and in the chunk agree ("2024-05-01 14.03.22", read as "2024:05:01 14:03:22+00:00").
  std::string when = first.substr(0, 19);
  // The first 19 characters are the date and time. Dashes and dots become colons to match how the
  // tool prints them: "2024-05-01 14.03.22" turns into "2024:05:01 14:03:22", and UTC0 gives the
  // "+00:00".
  std::replace(when.begin(), when.end(), '-', ':');
  std::replace(when.begin(), when.end(), '.', ':');
  EXPECT_NE(r->out.find("CreationTime                    : " + when + "+00:00"), std::string::npos) << r->out;

  // A title when the front application is known.
  screenGrab g;
  g.width = 4, g.height = 4;
  g.rgba.assign(64, 9);
  auto png = encodePNG(g, "Gimp Ü", kT);
  ASSERT_TRUE(png.ok());
  std::string path = joinPath(home.path(), "t.png");
  ASSERT_TRUE(writeAtomic(path, *png, 0644).ok());
  r = runProgram({"exiftool", "-s", "-Title", path}, std::chrono::seconds(20));
  // Matches only as far as "Gimp", so it does not matter how the tool prints the "Ü".
  EXPECT_NE(r->out.find("Title                           : Gimp"), std::string::npos) << r->out;
}

// An area capture writes no file; only a crop that is accepted does. The table then tries
// rectangles inside, across and beyond the picture's edges.
TEST_F(CaptureX, CropsOfAPendingShot) {
  auto shot = captureArea();
  ASSERT_TRUE(shot.ok()) << shot.error().message();
  EXPECT_EQ(shot->id.size(), 16u);
  EXPECT_EQ(shot->w, kW0);
  EXPECT_EQ(shot->h, kH0);
  EXPECT_TRUE(files().empty());  // nothing saved yet
  std::string png;
  ASSERT_TRUE(pendingShots().png(shot->id, &png));
  EXPECT_TRUE(showsPattern(png, 0, 0, 0, kW0, kH0));

  // Fractions turn into pixels of a 320 × 200 picture: 0.25, 0.1, 0.5, 0.3 gives x 80, y 20, width
  // 160, height 60. A negative width runs leftwards, so 0.75 with -0.5 marks the same area. Parts
  // outside are cut off: y 0.9 with height 0.5 keeps rows 180 to 199, 20 pixels. Three pixels of
  // width are too few. The 1e300 rows need limiting before any conversion to int, which C++ leaves
  // undefined for values out of range.
  struct {
    const char* what;
    std::vector<double> rect;
    std::string err;  // empty: x, y, w, h in pixels
    // Compared only when err is empty; the refused rows just fill them with zeros.
    int x, y, w, h;
    bool again = false;  // the same id as the case before
  } cases[] = {
      {"a known rectangle", {0.25, 0.1, 0.5, 0.3}, "", 80, 20, 160, 60},
      {"negative width", {0.75, 0.1, -0.5, 0.3}, "", 80, 20, 160, 60},
      {"partly outside", {-0.5, 0.9, 1.0, 0.5}, "", 0, 180, 160, 20},
      {"wholly outside", {1.2, 0.2, 0.3, 0.3}, "mark a bigger area", 0, 0, 0, 0},
      {"3 pixels wide", {0.5, 0.5, 3.0 / kW0 + 1e-9, 0.2}, "mark a bigger area", 0, 0, 0, 0},
      {"a second crop of one id", {0, 0, 1, 1}, "that screenshot is gone: take it again", 0, 0, 0, 0, true},
      {"1e300", {-1e300, 0, 2e300, 1}, "", 0, 0, kW0, kH0},
      {"1e300 from the right edge", {1e300, 0, 1e300, 1}, "mark a bigger area", 0, 0, 0, 0},
      {"1e300 wide from the middle", {0.5, 0.5, 1e300, 1e300}, "", 160, 100, 160, 100},
      {"two numbers", {0.5, 0.5}, "mark a bigger area", 0, 0, 0, 0},
      {"no rect", {}, "mark a bigger area", 0, 0, 0, 0},
      {"extra numbers", {0, 0, 0.5, 0.5, 9, 9}, "", 0, 0, 160, 100},
  };
  std::string id;
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A crop uses up its picture even when refused, so each case takes a new one. The case marked
    // again reuses the id whose 3-pixel crop was just refused, and must find it gone.
    if (!c.again) {
      auto s = captureArea();
      ASSERT_TRUE(s.ok());
      id = s->id;
    }
    // A refused crop must leave the folder exactly as it was.
    auto before = files();
    auto p = cropPending(id, c.rect);
    if (!c.err.empty()) {
      ASSERT_FALSE(p.ok());
      EXPECT_EQ(p.error().message(), c.err);
      EXPECT_EQ(files(), before);
      continue;
    }
    ASSERT_TRUE(p.ok()) << p.error().message();
    EXPECT_TRUE(showsPattern(*readFile(*p), 0, c.x, c.y, c.w, c.h));
    std::string leftover;
    EXPECT_FALSE(pendingShots().png(id, &leftover));
  }
  // An id of the right length that was not handed out gets the same message as one used up.
  auto gone = cropPending("0123456789abcdef", {0, 0, 1, 1});
  EXPECT_EQ(gone.error().message(), "that screenshot is gone: take it again");
}

// Nine threads save at nearly the same time, so many want the same name; each must end up with a
// whole file of its own.
TEST_F(CaptureX, ShotsInParallelEachGetTheirOwnCompleteFile) {
  for (int round = 0; round < 3; round++) {
    std::vector<std::thread> ts;
    // Sized before the threads start and written by each in its own slot, so the results need no
    // lock.
    std::vector<Result<std::vector<std::string>>> got(6, Error("not run"));
    // i is captured by value, because the loop goes on changing it while the thread runs.
    for (int i = 0; i < 6; i++) ts.emplace_back([&, i] { got[size_t(i)] = captureFull(); });
    // Crops take no lock: they race the full captures for names.
    std::vector<Result<std::string>> crops(3, Error("not run"));
    for (int i = 0; i < 3; i++)
      ts.emplace_back([&, i] {
        // At most three area shots wait at once, so with room for eight they cannot push each
        // other out before their crops.
        auto s = captureArea();
        crops[size_t(i)] = s ? cropPending(s->id, {0, 0, 1, 1}) : Result<std::string>(s.error());
      });
    for (auto& t : ts) t.join();
    std::set<std::string> paths;
    for (auto& g : got) {
      ASSERT_TRUE(g.ok()) << g.error().message();
      ASSERT_EQ(g->size(), 2u);
      EXPECT_TRUE(showsPattern(*readFile((*g)[0]), 0, 0, 0, kW0, kH0));
      EXPECT_TRUE(showsPattern(*readFile((*g)[1]), 1, 0, 0, kW1, kH1));
      paths.insert(g->begin(), g->end());
    }
    for (auto& c : crops) {
      ASSERT_TRUE(c.ok()) << c.error().message();
      EXPECT_TRUE(showsPattern(*readFile(*c), 0, 0, 0, kW0, kH0));
      paths.insert(*c);
    }
    // Six captures of two screens and three crops make 15; two saves sharing a path would make the
    // set smaller.
    EXPECT_EQ(paths.size(), 15u);
    // Counts across rounds, 15, 30 and 45, so an overwritten earlier file or a leftover temporary
    // one would show.
    EXPECT_EQ(files().size(), size_t(15 * (round + 1)));
  }
}

// The limit of eight seen through real captures. Entries left by earlier tests do no harm, since
// the eight newest are kept.
TEST_F(CaptureX, TheNinthPendingShotDropsTheFirst) {
  std::vector<std::string> ids;
  for (int i = 0; i < 9; i++) {
    auto s = captureArea();
    ASSERT_TRUE(s.ok());
    ids.push_back(s->id);
  }
  std::string png;
  EXPECT_FALSE(pendingShots().png(ids[0], &png));
  EXPECT_EQ(cropPending(ids[0], {0, 0, 1, 1}).error().message(), "that screenshot is gone: take it again");
  for (size_t i = 1; i < 9; i++) EXPECT_TRUE(pendingShots().png(ids[i], &png)) << i;
}

// The server has screens 0 and 1 only, so index 5 must come back as an error result.
TEST_F(CaptureX, AFailedGrabIsReported) {
  // A screen picture beyond the screens.
  auto g = captureDisplay(5);
  ASSERT_FALSE(g.ok());
  EXPECT_EQ(g.error().message(), kScreenCaptureFailed);
}

}  // namespace
}  // namespace brindlex
