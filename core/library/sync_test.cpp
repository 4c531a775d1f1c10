/*
 * Opens libraries on temporary trees and checks the sync report, the log and the files left on
 * disk. The fixture's tests lay out files and call open, which runs the sync and hands back its
 * report. Those under BRINDLEX_TEST_HOOKS step in between the sync's check and its rename, or make
 * a chosen operation fail, to reach outcomes that an undisturbed disk wouldn't give.
 */
#include "core/library/sync.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/library/app_settings.h"
#include "core/library/library.h"
#include "core/library/test_tree.h"
#include "core/platform/settings_dir.h"
#include "internal/base/log.h"
#include "internal/vfs/testhooks.h"

namespace brindlex {
namespace {

using testing::slurp;
using testing::TempDir;
using testing::touch;
namespace fs = std::filesystem;

TEST(SyncLabel, DescribesACopy) {
  struct Case {
    const char* folder;
    const char* stem;
    const char* label;
  };
  // The last row has three underscores in a run: the first still belongs to the tagged base, the
  // other two begin the rating.
  const Case cases[] = {
      {"", "IMG_1", "import folder"},
      {"Good", "IMG_1", "Good"},
      {"Good", "IMG_1__4__anna5", "Good, rated 4 anna5"},
      {"", "IMG_1__anna5__bo2", "import folder, rated anna5 bo2"},
      {"Delete", "IMG_1_beach_sunset_", "Delete, tagged"},
      {"", "IMG_1_beach___3", "import folder, rated 3, tagged"},
  };
  for (const Case& c : cases) {
    syncState s;
    s.folder = c.folder;
    s.stem = c.stem;
    EXPECT_EQ(s.label(), c.label) << c.stem;
    EXPECT_EQ(decided(s), std::string(c.folder) != "" || std::string(c.stem) != "IMG_1") << c.stem;
  }
}

// Gives each test its own settings folder, file tree and captured log, and takes the test settings
// back afterwards.
class Sync : public ::testing::Test {
 protected:
  void SetUp() override {
    setDataDirForTest(settings.path());
    resetAppSettingsForTest();
    logCaptureForTest(&log);
  }
  void TearDown() override {
#ifdef BRINDLEX_TEST_HOOKS
    // The callbacks refer to locals of the test body, which are gone by now.
    vfs::testOnOp(nullptr);
    vfs::testFailOp(0);
#endif
    logCaptureForTest(nullptr);
    setDataDirForTest("");
  }
  // Builds a new library each time. A failed open is recorded without stopping the test, since a
  // function that returns a value can't use ASSERT_TRUE.
  SyncReport open(const std::vector<std::string>& in, const std::string& out = "", bool immutable = false) {
    lib = std::make_unique<Library>("dev-sync");
    Status s = lib->OpenOpts(in, out, immutable, true, false, "");
    EXPECT_TRUE(s.ok()) << s.error().message();
    return lib->LastSync();
  }
  TempDir settings, t;
  std::string log;
  // Declared last, so it is destroyed before the log string and the folders above.
  std::unique_ptr<Library> lib;
};

// No output folder is given, so B's files go to B/Good although the decision lies in A/Good; both
// take the stem IMG_1__2.
TEST_F(Sync, RootsOfACopyAndTheLogLines) {
  touch(t / "A/Good/IMG_1__2.JPG", "A");
  touch(t / "B/IMG_1.JPG", "B");
  touch(t / "B/IMG_1.NEF", "B raw");
  SyncReport r = open({t / "A", t / "B"});
  EXPECT_EQ(r.moved, (std::vector<std::string>{"B/IMG_1.JPG → B/Good/IMG_1__2.JPG", "B/IMG_1.NEF → B/Good/IMG_1__2.NEF"}));
  EXPECT_TRUE(r.conflicts.empty());
  EXPECT_TRUE(r.skipped.empty());
  EXPECT_NE(log.find("sync: moved B/IMG_1.NEF → B/Good/IMG_1__2.NEF"), std::string::npos) << log;
  EXPECT_NE(log.find("sync: 2 files moved to match decisions made on their other copies, 0 conflicts resolved, 0 "
                     "skipped"),
            std::string::npos)
      << log;
  EXPECT_EQ(jsonCompact(syncReportJson(r)),
            "{\"moved\":[\"B/IMG_1.JPG → B/Good/IMG_1__2.JPG\",\"B/IMG_1.NEF → B/Good/IMG_1__2.NEF\"]}");

  std::lock_guard<std::mutex> lock(lib->mu);
  syncState copy;
  copy.folder = "Good";
  copy.stem = "IMG_1__2";
  copy.files = {{1, "Good", "IMG_1__2", "IMG_1__2.JPG", 0}, {0, "Good", "IMG_1__2", "IMG_1__2.JPG", 0},
                {1, "Good", "IMG_1__2", "IMG_1__2.NEF", 0}};
  EXPECT_EQ(lib->rootsOf(copy), "B, A");
  EXPECT_EQ(lib->captureTime(copy), 0);  // neither file holds a time
}

// The parent of A is the base for short paths, so A's file is shown relative to it, and paths
// under the other folder appear in full.
TEST_F(Sync, PathsOutsideTheFirstInputsParentAreShownInFull) {
  TempDir other;
  touch(t / "A/IMG_1.CR2", "A");
  touch(other / "out/Good/IMG_1__2.JPG", "A's copy");
  touch(other / "B/IMG_1.NEF", "B");
  SyncReport r = open({t / "A", other / "B"}, other / "out");
  EXPECT_EQ(r.moved, (std::vector<std::string>{"A/IMG_1.CR2 → " + other / "out/Good/IMG_1__2.CR2",
                                               other / "B/IMG_1.NEF" + " → " + other / "out/Good/IMG_1__2.NEF"}));
}

// The winner lies in the input folder, so the file in the output has nowhere to go: the conflict
// is reported, yet nothing moves.
TEST_F(Sync, ACopyInTheOutputIsPassedOverWhenTheLatestLiesInAnInputFolder) {
  touch(t / "A/IMG_1__4.JPG", "A rated in place");
  touch(t / "out/Delete/IMG_1.JPG", "decided earlier");
  // A day's difference makes the copy rated in place the latest decision, whatever the order in
  // which the files were written.
  fs::last_write_time(t / "out/Delete/IMG_1.JPG", fs::file_time_type::clock::now() - std::chrono::hours(24));
  SyncReport r = open({t / "A"}, t / "out");
  EXPECT_TRUE(r.moved.empty());
  EXPECT_EQ(r.conflicts.size(), 1u);
  EXPECT_EQ(slurp(t / "out/Delete/IMG_1.JPG"), "decided earlier");
}

#ifdef BRINDLEX_TEST_HOOKS
// Another program takes the target name between the check and the move: its
// file stays, and ours stays where it was.
TEST_F(Sync, ATargetThatAppearsAfterTheCheckSurvives) {
  touch(t / "A/Good/IMG_1__3.JPG", "A");
  touch(t / "B/IMG_1.JPG", "B");
  std::string source = t / "B/IMG_1.JPG", target = t / "B/Good/IMG_1__3.JPG";
  bool raced = false;
  vfs::testOnOp([&](int64_t, std::string_view op, std::string_view path) {
    // Acts once, on the rename of the source, which comes after the sync has found the target name
    // free.
    if (op != "rename" || path != source || raced) return;
    raced = true;
    touch(target, "another program's file");
  });
  SyncReport r = open({t / "A", t / "B"});
  ASSERT_TRUE(raced);
  EXPECT_TRUE(r.moved.empty());
  EXPECT_EQ(r.skipped,
            (std::vector<std::string>{"IMG_1: B/Good/IMG_1__3.JPG already exists; B/IMG_1.JPG left where it is"}));
  EXPECT_EQ(slurp(target), "another program's file");
  EXPECT_EQ(slurp(source), "B");
}

// A failure on the JPG must cost only that file: the NEF still moves, and the skipped line starts
// with the key.
TEST_F(Sync, AFailedMoveIsSkippedAndTheNextFileTaken) {
  touch(t / "A/Good/IMG_1__3.JPG", "A");
  touch(t / "B/IMG_1.JPG", "B");
  touch(t / "B/IMG_1.NEF", "B raw");
  std::string failing = t / "B/IMG_1.JPG";
  int64_t at = 0;
  // failing is captured by reference, so the dry run can point it at its own tree; the first match
  // gives the number.
  vfs::testOnOp([&](int64_t n, std::string_view op, std::string_view path) {
    if (op == "rename" && path == failing && !at) at = n;
  });
  // A dry run on a copy of the tree finds the move's operation number.
  {
    TempDir dry;
    fs::copy(t.path(), dry.path(), fs::copy_options::recursive);
    failing = dry / "B/IMG_1.JPG";
    vfs::testFailOp(0);
    open({dry / "A", dry / "B"});
    lib.reset();  // its indexing ends here, counting no operation of the run below
  }
  // Without a recorded number the run below would fail nothing and prove nothing.
  ASSERT_GT(at, 0);
  vfs::testOnOp(nullptr);
  vfs::testFailOp(at);
  SyncReport r = open({t / "A", t / "B"});
  EXPECT_EQ(r.moved, (std::vector<std::string>{"B/IMG_1.NEF → B/Good/IMG_1__3.NEF"}));
  ASSERT_EQ(r.skipped.size(), 1u);
  EXPECT_EQ(r.skipped[0].rfind("IMG_1: ", 0), 0u) << r.skipped[0];
  EXPECT_EQ(slurp(t / "B/IMG_1.JPG"), "B");
  EXPECT_FALSE(fs::exists(t / "B/Good/IMG_1__3.JPG"));
}

TEST_F(Sync, ACopyTargetThatAppearsAfterTheCheckSurvives) {
  touch(t / "A/IMG_1.JPG", "A");
  touch(t / "out/Good/IMG_1__3.JPG", "A");
  // The pile's copy kept the original's time, as a copy does.
  fs::last_write_time(t / "out/Good/IMG_1__3.JPG", fs::last_write_time(t / "A/IMG_1.JPG"));
  // Marks the photo as decided, so that the sync takes its group as copied and goes on to look for
  // members the pile lacks.
  touch(t / "out/.brindlex/state.json",
        "{\"photos\":{\"" + t / "A" + "/IMG_1\":{\"rating\":3,\"edit\":{},\"decided\":true}}}");
  touch(t / "A/IMG_1.NEF", "raw");
  std::string target = t / "out/Good/IMG_1__3.NEF";
  bool raced = false;
  vfs::testOnOp([&](int64_t, std::string_view op, std::string_view path) {
    if (raced || op != "rename" || std::string(path).find("/out/Good/") == std::string::npos) return;
    raced = true;
    touch(target, "another program's file");
  });
  SyncReport r = open({t / "A"}, t / "out", true);
  ASSERT_TRUE(raced);
  EXPECT_TRUE(r.moved.empty());
  EXPECT_EQ(r.skipped, (std::vector<std::string>{"IMG_1: " + target + " already exists"}));
  EXPECT_EQ(slurp(target), "another program's file");
}
#endif

}  // namespace
}  // namespace brindlex
