// The state reply written from the kept listings: byte for byte the reply of
// a fresh scan (pinned in golden files), and every change on disk or by the
// program shows in the next reply.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include "core/library/actions.h"
#include "core/library/app_settings.h"
#include "core/library/file_index.h"
#include "core/library/library.h"
#include "core/library/state_reply.h"
#include "core/library/test_tree.h"
#include "core/library/undo.h"
#include "core/media/clock.h"
#include "core/platform/settings_dir.h"

namespace brindlex {
namespace {

using testing::slurp;
using testing::TempDir;
using testing::touch;
namespace fs = std::filesystem;

std::string sourceDir() {
  const char* s = std::getenv("BRINDLEX_SOURCE_DIR");
  return s ? s : ".";
}

std::string demo(const std::string& name) { return slurp(sourceDir() + "/demo/" + name); }

// Sets a file's (or folder's) modification time to sec seconds and ns nanoseconds.
void setMtime(const std::string& path, int64_t sec, long ns = 0) {
  struct timespec ts[2] = {{sec, ns}, {sec, ns}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << path;
}

struct timespec mtimeOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mtim;
}

class StateListing : public ::testing::Test {
 protected:
  void SetUp() override {
    setDataDirForTest(settings.path());
    resetAppSettingsForTest();
    setBackgroundOnSource([] { return false; });
  }
  void TearDown() override { setDataDirForTest(""); }

  // Every file gets its own fixed time, so that the reply's `v` values are
  // the same in every run.
  void put(const std::string& rel, const std::string& content) {
    touch(t / rel, content);
    ++stamp;
    setMtime(t / rel, 1700000000 + int64_t(stamp) * 37, long(stamp) * 1000003);
  }

  // Two input folders: companions, piles, ratings and votes in names,
  // videos, files without EXIF, developer outputs, awkward names.
  void twoRoots() {
    put("in1/IMG_0001.jpg", demo("DSC_0101.jpg"));
    put("in1/IMG_0001.CR2", "raw bytes");
    put("in1/IMG_0001.CR2.xmp", "<x:xmpmeta/>");
    put("in1/IMG_0002__3.jpg", demo("DSC_0102.jpg"));
    put("in1/IMG_0002__3.NEF", "raw bytes");
    put("in1/IMG_0002__3.xmp", "<x:xmpmeta/>");
    put("in1/IMG_0010__2__ann1__bob5.jpg", demo("IMG_2041.jpg"));
    put("in1/clip.mp4", "not really a video");
    put("in1/clip.xmp", "<x:xmpmeta/>");
    put("in1/MVI_7.MOV", "not really a video either");
    put("in1/plain.png", "\x89PNG\r\n\x1a\n not much");
    put("in1/broken.jpg", "not a jpeg at all");
    put("in1/only.CR2", "raw bytes");
    put("in1/lonely.xmp", "<x:xmpmeta/>");
    put("in1/.hidden.jpg", demo("DSC_0105.jpg"));
    put("in1/notes.txt", "words");
    put("in1/IMG_2.jpg", demo("DSC_0106.jpg"));
    put("in1/IMG_10.jpg", demo("DSC_0107.jpg"));
    put("in1/img_2.JPG", demo("DSC_0108.jpg"));
    put("in1/f\xc3\xaate \xf0\x9f\x8e\x89 <b>&\"q\".jpg", demo("DSC_0111.jpg"));
    put("in1/bad\xff name.jpg", demo("DSC_0112.jpg"));
    put("in1/DxO/IMG_0001_DxO.jpg", demo("DSC_0103.jpg"));
    put("in1/DxO/IMG_0020_DxO.jpg", demo("DSC_0104.jpg"));
    put("in1/DxO/IMG_0021.jpg", demo("DSC_0104.jpg"));
    put("in1/.cache/IMG_0022_DxO.jpg", demo("DSC_0104.jpg"));
    put("in1/Good/IMG_0003.jpg", demo("IMG_2042.jpg"));
    put("in1/Good/IMG_0003.ARW", "raw bytes");
    put("in1/Good/IMG_0001__4.jpg", demo("DSC_0101.jpg"));
    put("in1/OK/IMG_0004__1.jpg", demo("DSC_0102.jpg"));
    put("in1/Delete/IMG_0005.jpg", demo("DSC_0103.jpg"));
    put("in1/Public/IMG_0006.jpg", demo("DSC_0104.jpg"));
    put("in1/Private/IMG_0007.jpg", demo("DSC_0104.jpg"));
    put("in2/IMG_0001.jpg", demo("DSC_0104.jpg"));
    put("in2/IMG_0100.jpg", demo("DSC_0105.jpg"));
    put("in2/IMG_0100.xmp", "<x:xmpmeta/>");
    put("in2/Good/IMG_0100__5.jpg", demo("DSC_0106.jpg"));
    put("in2/Bad/IMG_0101.jpg", demo("DSC_0107.jpg"));
    ASSERT_TRUE(lib.OpenOpts({t / "in1", t / "in2"}, "", false, false, false, "").ok());
  }

  // One input folder and an output folder that holds the piles.
  void withOutput() {
    put("in3/DSC_1.jpg", demo("DSC_0101.jpg"));
    put("in3/DSC_1.NEF", "raw bytes");
    put("in3/DSC_2.jpg", demo("DSC_0102.jpg"));
    put("in3/DSC_9.png", "\x89PNG\r\n\x1a\n");
    put("out/Good/DSC_3.jpg", demo("DSC_0103.jpg"));
    put("out/OK/DSC_4.jpg", demo("DSC_0104.jpg"));
    put("out/Delete/DSC_5__2.jpg", demo("DSC_0105.jpg"));
    put("out/Public/DSC_1.jpg", demo("DSC_0106.jpg"));
    ASSERT_TRUE(lib.OpenOpts({t / "in3"}, t / "out", false, false, false, "").ok());
  }

  // Gives every folder of the tree a time long past, so that the next
  // listing of each is trusted and later changes are found by comparison.
  void settle() {
    setMtime(t.path(), 1700000000);
    for (const auto& e : fs::recursive_directory_iterator(t.path()))
      if (e.is_directory() && !e.is_symlink()) setMtime(e.path().string(), 1700000000);
  }

  std::string masked(std::string s) const {
    s = std::regex_replace(s, std::regex("\"scanMs\":[0-9]+"), "\"scanMs\":0");
    for (size_t at; (at = s.find(t.path())) != std::string::npos;) s.replace(at, t.path().size(), "@T@");
    return s;
  }
  std::string reply(int* status = nullptr) {
    std::string out;
    int st = writeStateReply(lib, in, [&](std::string_view piece) { out.append(piece); });
    if (status) *status = st;
    return masked(out);
  }
  // The reply built from a fresh scan, as writeJSON sends it.
  std::string fresh() {
    StateReply r = stateReply(lib, in);
    return masked(jsonEncode(r.body, {-1, true, true}));
  }

  void golden(const std::string& name) {
    std::string path = sourceDir() + "/tests/fixtures/state/" + name;
    std::string got = reply();
    if (std::getenv("BRINDLEX_UPDATE_GOLDEN")) {
      std::ofstream(path, std::ios::binary) << got;
      return;
    }
    EXPECT_EQ(got, slurp(path)) << "golden file " << path;
    EXPECT_EQ(reply(), got) << "a second, warm reply differs";
  }

  TempDir settings, t;
  Library lib;
  StateInputs in{"s1", 2, "none (built without LibRaw)", "Default"};
  int stamp = 0;
};

TEST_F(StateListing, TwoRootsMatchGolden) {
  twoRoots();
  golden("two_roots.json");
}

TEST_F(StateListing, OutputFolderMatchesGolden) {
  withOutput();
  golden("output_folder.json");
}

TEST_F(StateListing, EmptyLibraryMatchesGolden) {
  fs::create_directories(t / "empty");
  ASSERT_TRUE(lib.OpenOpts({t / "empty"}, "", false, false, false, "").ok());
  golden("empty.json");
}

// Each change is made between two replies of one library; the second must
// differ from the first and equal the reply of a fresh scan.
TEST_F(StateListing, ChangesShowInTheNextReply) {
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  std::string in1 = t / "in1";
  std::vector<Case> cases = {
      {"a photo added", [&] { touch(in1 + "/IMG_0500.jpg", demo("DSC_0101.jpg")); }},
      {"a companion added", [&] { touch(in1 + "/IMG_0500.NEF", "raw bytes"); }},
      {"a photo removed", [&] { fs::remove(in1 + "/IMG_0010__2__ann1__bob5.jpg"); }},
      {"a companion removed", [&] { fs::remove(in1 + "/IMG_0001.CR2"); }},
      {"a photo renamed (rated)", [&] { fs::rename(in1 + "/IMG_2.jpg", in1 + "/IMG_2__5.jpg"); }},
      {"a file rewritten, same size, new time",
       [&] {
         std::string p = in1 + "/IMG_10.jpg", s = slurp(p);
         size_t at = s.find("2026:");
         ASSERT_NE(at, std::string::npos);
         s[at + 3] = '5';  // the capture year becomes 2025
         struct timespec old = mtimeOf(p);
         touch(p, s);
         setMtime(p, old.tv_sec + 3, old.tv_nsec);
       }},
      {"a file rewritten, new size, same time",
       [&] {
         std::string p = in1 + "/IMG_0002__3.jpg";
         struct timespec old = mtimeOf(p);
         touch(p, demo("IMG_2042.jpg"));
         setMtime(p, old.tv_sec, old.tv_nsec);
       }},
      {"only the time of a display file", [&] {
         std::string p = in1 + "/IMG_0500.jpg";
         struct timespec old = mtimeOf(p);
         setMtime(p, old.tv_sec - 100, old.tv_nsec);
       }},
      {"a developer output added one level down",
       [&] {
         struct timespec old = mtimeOf(in1);
         touch(in1 + "/DxO/IMG_0030_DxO.jpg", demo("DSC_0102.jpg"));
         setMtime(in1, old.tv_sec, old.tv_nsec);
       }},
      {"a photo added to a pile", [&] { touch(in1 + "/Public/IMG_0600.jpg", demo("DSC_0103.jpg")); }},
      {"a photo of the second root joins one of the first",
       [&] { touch(t / "in2/IMG_0002__3.jpg", demo("DSC_0104.jpg")); }},
      {"a file replaced by a folder of its name",
       [&] {
         fs::remove(in1 + "/IMG_0500.NEF");
         fs::create_directories(in1 + "/IMG_0500.NEF");
       }},
      {"a pile folder removed", [&] { fs::remove_all(in1 + "/Public"); }},
  };
  twoRoots();
  settle();
  std::string before = reply();
  ASSERT_EQ(before, fresh());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    std::string after = reply();
    EXPECT_NE(after, before);
    EXPECT_EQ(after, fresh());
    settle();
    EXPECT_EQ(reply(), after) << "the reply after the change is not stable";
    before = after;
  }
}

// A clock correction changes no file, yet the kept items show its corrected
// times at the next reply, as a fresh listing does.
TEST_F(StateListing, ClockCorrectionsShowInTheNextReply) {
  resetClocksForTest();
  twoRoots();
  settle();
  std::string before = reply();
  EXPECT_EQ(before.find("\"ct\":"), std::string::npos);
  ASSERT_TRUE(addClock("Z7ii", 0, 150000, std::chrono::system_clock::now(), "set by hand").ok());
  std::string corrected = reply();
  EXPECT_NE(corrected.find("\"ct\":"), std::string::npos);
  EXPECT_EQ(corrected, fresh());
  ASSERT_TRUE(removeClock("Z7ii", 0).ok());
  EXPECT_EQ(reply(), before);
  resetClocksForTest();
}

// A file added in the same clock tick as the listing leaves the folder's time
// as it was; a listing that young is not trusted.
TEST_F(StateListing, FolderTimeOfTheListingsOwnMoment) {
  fs::create_directories(t / "in");
  touch(t / "in/A.jpg", demo("DSC_0101.jpg"));
  ASSERT_TRUE(lib.OpenOpts({t / "in"}, "", false, false, false, "").ok());
  std::string before = reply();
  struct timespec listed = mtimeOf(t / "in");
  touch(t / "in/B.jpg", demo("DSC_0102.jpg"));
  setMtime(t / "in", listed.tv_sec, listed.tv_nsec);
  std::string after = reply();
  EXPECT_NE(after, before);
  EXPECT_NE(after.find("\"stem\":\"B\""), std::string::npos);
  EXPECT_EQ(after, fresh());
}

// Culling and undo show at once, however quickly they follow a reply: each
// step below puts every folder's time back as it was (a file system whose
// times move coarsely), so only the program's own note of its moves shows them.
TEST_F(StateListing, ActionsAndUndoShowAtOnce) {
  twoRoots();
  settle();
  std::string before = reply();
  auto r = ActAt(lib, PhotoRef{"", "IMG_10", 0}, "good", 0, "");
  ASSERT_TRUE(r.ok()) << r.error().message();
  settle();
  std::string moved = reply();
  EXPECT_NE(moved, before);
  EXPECT_EQ(moved, fresh());
  auto rated = ActAt(lib, PhotoRef{"Good", "IMG_10", 0}, "rate", 4, "");
  ASSERT_TRUE(rated.ok()) << rated.error().message();
  settle();
  std::string after = reply();
  EXPECT_NE(after, moved);
  EXPECT_EQ(after, fresh());
  auto many = ActMany(lib, {PhotoRef{"", "IMG_0100", 1}, PhotoRef{"", "IMG_0002__3", 0}}, "delete", 0, "");
  EXPECT_TRUE(many.errors.empty());
  settle();
  std::string deleted = reply();
  EXPECT_NE(deleted, after);
  EXPECT_EQ(deleted, fresh());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(Undo(lib).ok());
    settle();
    EXPECT_EQ(reply(), fresh()) << "after undo " << i + 1;
  }
  EXPECT_EQ(reply(), before);
}

TEST_F(StateListing, RootGoneIsAnError) {
  twoRoots();
  (void)reply();
  fs::remove_all(t / "in2");
  int status = 0;
  std::string got = reply(&status);
  EXPECT_EQ(status, 500);
  EXPECT_EQ(got, fresh());
  EXPECT_NE(got.find("\"error\":"), std::string::npos);
}

// Opening other folders in the same library lists only those.
TEST_F(StateListing, ReopeningListsTheNewFolders) {
  twoRoots();
  (void)reply();
  withOutput();
  EXPECT_EQ(reply(), fresh());
  EXPECT_EQ(reply().find("IMG_0001"), std::string::npos);
}

}  // namespace
}  // namespace brindlex
