/*
 * Checks undo steps at two levels: undoOp against its exact JSON text, and the stack as it is
 * pushed, logged and rebuilt by a real Library over temporary folders. Calling OpenOpts again on
 * the same Library stands in for a restart, since it replaces the stack with what the logs hold.
 * The tests read lib.undo and call pushUndo or markUndone with lib.mu held, but release it before
 * opening again. Two Library objects with different device names share one folder to show that
 * logs merge while undo stays per device.
 */
#include "core/library/undo_steps.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/library/file_index.h"
#include "core/library/hybrid_clock.h"
#include "core/library/library.h"
#include "core/library/test_tree.h"
#include "core/platform/settings_dir.h"
#include "internal/base/gofmt.h"
#include "internal/base/log.h"

namespace brindlex {
namespace {

using testing::TempDir;
using testing::touch;
namespace fs = std::filesystem;

// Holds the temporary folders and the captured log text; SetUp installs process-wide hooks that
// refer to them.
class UndoLog : public ::testing::Test {
 protected:
  void SetUp() override {
    setDataDirForTest(settings.path());
    setBackgroundOnSource([] { return false; });
    logCaptureForTest(&log);
    for (const char* d : {"in1", "in2", "out1", "out2"}) fs::create_directories(t / d);
  }
  // The hooks outlive the fixture unless reset: the log capture points at the member log, which is
  // gone after the test.
  void TearDown() override {
    logCaptureForTest(nullptr);
    setBackgroundOnSource(nullptr);
    setDataDirForTest("");
  }
  static undoOp step(const std::string& stem, int root = 0) {
    undoOp u;
    u.Stem = stem;
    u.Root = root;
    return u;
  }
  static std::vector<std::string> stems(Library& lib) {
    std::lock_guard<std::mutex> lock(lib.mu);
    std::vector<std::string> out;
    for (const undoOp& u : lib.undo) out.push_back(u.Stem);
    return out;
  }
  // Takes the step by value, so the ID and RootDir that pushUndo fills in are not seen by the
  // caller. A test that needs the ID calls pushUndo itself.
  static void push(Library& lib, undoOp u) {
    std::lock_guard<std::mutex> lock(lib.mu);
    lib.pushUndo(u);
  }
  static Status open(Library& lib, std::vector<std::string> in, const std::string& out = "") {
    return lib.OpenOpts(in, out, false, false, false, "");
  }
  TempDir settings, t;
  std::string log;
};

TEST_F(UndoLog, StepJSON) {
  undoOp u;
  u.ID = "18f-dev";
  u.RootDir = "/in";
  u.Folder = "Good";
  u.Stem = "IMG_1__3";
  u.Root = 1;
  u.Renames = {{"/in/a.jpg", "/in/Good/a.jpg"}};
  u.Toggles = {{"", "IMG_1", 1, true}};
  u.Batch = true;
  u.edit = editUndo{Edit{90, {0.1, 0.2, 0.5, 0.25}}};
  u.Created = {"/out/Good/a.jpg"};
  stateRec rec;
  rec.Rating = 2;
  rec.votes["ann"] = 3;
  u.State = {{"/in/IMG_1", "/out", rec, true}};
  // The second tag record has no earlier tags, which pins the nested Prev to null rather than [].
  u.Tags = {{"", "IMG_1", 1, {"beach"}}, {"", "IMG_2", 1, {}}};
  // Set so that the expected text below shows Private being left out while PrivateN is written.
  u.Private = {privUndo{}};
  u.PrivateN = 1;
  EXPECT_EQ(jsonCompact(undoOpJson(u)),
            R"({"ID":"18f-dev","RootDir":"/in","Folder":"Good","Stem":"IMG_1__3","Root":1,)"
            R"("Renames":[{"From":"/in/a.jpg","To":"/in/Good/a.jpg"}],)"
            R"("Toggles":[{"Folder":"","Stem":"IMG_1","Root":1,"ToDate":true}],"Batch":true,)"
            R"("Edit":{"Prev":{"rot":90,"crop":[0.1,0.2,0.5,0.25]}},"Created":["/out/Good/a.jpg"],)"
            R"("State":[{"Key":"/in/IMG_1","Dir":"/out","Prev":{"rating":2,"edit":{},"votes":{"ann":3}},"Had":true}],)"
            R"("Tags":[{"Folder":"","Stem":"IMG_1","Root":1,"Prev":["beach"]},{"Folder":"","Stem":"IMG_2","Root":1,"Prev":null}],)"
            R"("PrivateN":1})");
  // A default step pins which keys are written even when empty and which are left out.
  EXPECT_EQ(jsonCompact(undoOpJson(undoOp{})),
            R"({"Folder":"","Stem":"","Root":0,"Renames":null,"Toggles":null,"Batch":false,"Edit":null,)"
            R"("Created":null,"State":null,"Tags":null})");
  // Read back, everything but the in-memory vault records comes again; keys in any case.
  auto back = undoOpFromJson(undoOpJson(u));
  ASSERT_TRUE(back);
  undoOp want = u;
  want.Private.clear();
  EXPECT_EQ(*back, want);
  auto lower = undoOpFromJson(*jsonDecode(R"({"stem":"x","renames":[{"from":"a","to":"b"}],"edit":{"prev":null}})"));
  ASSERT_TRUE(lower);
  EXPECT_EQ(lower->Stem, "x");
  EXPECT_EQ(lower->Renames, (std::vector<rename>{{"a", "b"}}));
  // An Edit object with a null Prev still yields an edit.
  EXPECT_TRUE(lower->edit);
  // The signatures of created files sit beside them, and only when there are any.
  undoOp c;
  c.Created = {"/out/Good/a.jpg", "/out/Good/a.xmp"};
  c.CreatedSig = {"12:1700000000123456789", ""};
  Json cj = undoOpJson(c);
  EXPECT_EQ(jsonCompact(cj["CreatedSig"]), R"(["12:1700000000123456789",""])");
  auto cback = undoOpFromJson(cj);
  ASSERT_TRUE(cback);
  EXPECT_EQ(*cback, c);
  // u has a created file but no signatures, so the key depends on CreatedSig alone, not on
  // Created.
  EXPECT_FALSE(undoOpJson(u).contains("CreatedSig"));
  // A list given as an object, or a number given as text, rejects the whole step instead of
  // falling back to a default.
  EXPECT_FALSE(undoOpFromJson(*jsonDecode(R"({"Renames":{}})")));
  EXPECT_FALSE(undoOpFromJson(*jsonDecode(R"({"Root":"1"})")));
}

TEST_F(UndoLog, StepsSurviveARestart) {
  Library lib("dev-a");
  ASSERT_TRUE(open(lib, {t / "in1"}).ok());
  // More than the 200 steps that an opening loads, so the cap is exercised.
  for (int i = 0; i < 250; ++i) push(lib, step("s" + std::to_string(i)));
  {
    std::lock_guard<std::mutex> lock(lib.mu);
    EXPECT_EQ(lib.undo.size(), 250u);
    EXPECT_EQ(lib.undo.back().RootDir, t / "in1");
    EXPECT_FALSE(lib.undo.back().ID.empty());
    // The newest step is undone: it is not offered again.
    lib.markUndone(lib.undo.back());
    lib.markUndone(undoOp{});  // without an id: nothing
  }
  ASSERT_TRUE(open(lib, {t / "in1"}).ok());
  auto s = stems(lib);
  ASSERT_EQ(s.size(), 200u);
  // Steps s0 to s249 were pushed and s249 marked undone, which leaves 249; the newest 200 of them
  // run from s49 to s248.
  EXPECT_EQ(s.front(), "s49");
  EXPECT_EQ(s.back(), "s248");
  // The log holds 250 steps and one undone mark.
  std::lock_guard<std::mutex> lock(lib.mu);
  EXPECT_EQ(readLogs(t / "in1", true, "dev-a").size(), 251u);
}

TEST_F(UndoLog, StepsBelongToTheirFolders) {
  Library lib("dev-a");
  ASSERT_TRUE(open(lib, {t / "in1", t / "in2"}, t / "out1").ok());
  // With two inputs, Root 2 is the output folder, so the step is stored under out1.
  push(lib, step("into-out1", 2));
  ASSERT_TRUE(open(lib, {t / "in1", t / "in2"}, t / "out2").ok());
  EXPECT_TRUE(stems(lib).empty());
  // Opening and loading must not create a log folder where nothing was pushed.
  EXPECT_FALSE(fs::exists(t / "out2/.brindlex"));

  // Without output each input folder keeps its own steps; both are loaded, by clock value.
  ASSERT_TRUE(open(lib, {t / "in1", t / "in2"}).ok());
  push(lib, step("a", 0));
  push(lib, step("b", 1));
  undoOp tagged = step("c", 1);
  tagged.Toggles = {{"", "c", 1, true}};
  tagged.Tags = {{"", "c", 1, {"x"}}};
  push(lib, tagged);
  push(lib, step("d", 0));
  // The inputs are swapped: in2's log is now read first, yet the order below still follows the
  // clock, not the folders.
  ASSERT_TRUE(open(lib, {t / "in2", t / "in1"}).ok());
  EXPECT_EQ(stems(lib), (std::vector<std::string>{"a", "b", "c", "d"}));
  {
    // Root indexes follow the folders' new places.
    std::lock_guard<std::mutex> lock(lib.mu);
    EXPECT_EQ(lib.undo[0].Root, 1);
    EXPECT_EQ(lib.undo[2].Root, 0);
    EXPECT_EQ(lib.undo[2].Toggles[0].Root, 0);
    EXPECT_EQ(lib.undo[2].Tags[0].Root, 0);
  }
  // The output folder's steps come back with the output folder; a folder left out drops its steps.
  ASSERT_TRUE(open(lib, {t / "in1", t / "in2"}, t / "out1").ok());
  // With an output set only its log is read, so a to d, stored in in1 and in2, do not show up.
  EXPECT_EQ(stems(lib), (std::vector<std::string>{"into-out1"}));
  ASSERT_TRUE(open(lib, {t / "in2"}).ok());
  // b and c were pushed with Root 1, which was in2 at that time.
  EXPECT_EQ(stems(lib), (std::vector<std::string>{"b", "c"}));

  // A make-private step keeps its count but not its vault records.
  undoOp priv = step("p", 0);
  priv.Private = {privUndo{}};
  priv.PrivateN = 1;
  push(lib, priv);
  ASSERT_TRUE(open(lib, {t / "in2"}).ok());
  std::lock_guard<std::mutex> lock(lib.mu);
  EXPECT_EQ(lib.undo.back().PrivateN, 1);
  EXPECT_TRUE(lib.undo.back().Private.empty());
}

TEST_F(UndoLog, TwoDevicesOverOneFolder) {
  touch(t / "in1/a.jpg", "a");
  Library a("dev-a"), b("dev-b");
  ASSERT_TRUE(open(a, {t / "in1"}).ok());
  ASSERT_TRUE(open(b, {t / "in1"}).ok());
  // Holds five ids in the end: a1, b1, the edit, b2 and a2. The undone mark and the far entry are
  // checked separately.
  std::vector<std::string> made;  // ids in the order the entries were made
  auto pushed = [&](Library& lib, const std::string& stem) {
    undoOp u = step(stem);
    std::lock_guard<std::mutex> lock(lib.mu);
    lib.pushUndo(u);
    made.push_back(u.ID);
    return u;
  };
  pushed(a, "a1");
  undoOp b1 = pushed(b, "b1");
  {
    std::lock_guard<std::mutex> lock(a.mu);
    // An ordinary action between the steps: it must appear in the merged log but never on an undo
    // stack.
    made.push_back(a.logAction(0, actionLog{"", "edit", "", "a", "", 0, "", "", {}, "rotate 90, crop []"}));
  }
  pushed(b, "b2");
  pushed(a, "a2");
  {
    std::lock_guard<std::mutex> lock(b.mu);
    b.markUndone(b1);
  }
  // A line of the other device's file that lies two days ahead.
  logEntry far = newEntry("rate", "dev-b");
  // The clock value keeps milliseconds above its low 16 bits, hence the shift.
  far.hlc = uint64_t(nowUnixMillis() + 2 * 24 * 3600 * 1000) << 16;
  far.id = "far-dev-b";
  ASSERT_TRUE(appendEntry(t / "in1", far, "dev-b").ok());

  // Passing false reads the logs of both devices, and each must see the same seven entries in the
  // same order: the five in made, the undone mark, then the far entry.
  for (const char* dev : {"dev-a", "dev-b"}) {
    auto merged = readLogs(t / "in1", false, dev);
    ASSERT_EQ(merged.size(), 7u) << dev;
    for (size_t i = 0; i < made.size(); ++i) EXPECT_EQ(merged[i].id, made[i]) << dev << i;
    EXPECT_EQ(merged[5].action, "undone");
    EXPECT_EQ(merged[5].undone, b1.ID);
    EXPECT_EQ(merged[6].id, "far-dev-b");
  }
  // The far value was refused: the clock stays near the wall clock.
  EXPECT_LT(logClock().now(), far.hlc);
  // Shifting back gives milliseconds; one minute of slack is far below the two days of the refused
  // value.
  EXPECT_LT(logClock().now() >> 16, uint64_t(nowUnixMillis() + 60'000));

  ASSERT_TRUE(open(a, {t / "in1"}).ok());
  ASSERT_TRUE(open(b, {t / "in1"}).ok());
  // Each device gets back only its own steps, and b1 stays away because of its undone mark.
  EXPECT_EQ(stems(a), (std::vector<std::string>{"a1", "a2"}));
  EXPECT_EQ(stems(b), (std::vector<std::string>{"b2"}));
  EXPECT_TRUE(std::filesystem::exists(t / "in1/.brindlex/log-dev-a.jsonl"));
  EXPECT_TRUE(std::filesystem::exists(t / "in1/.brindlex/log-dev-b.jsonl"));
}

}  // namespace
}  // namespace brindlex
