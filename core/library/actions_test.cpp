/*
 * Runs ActAt, ActMany, Undo and copyFile on real files in temporary folders and checks what is
 * left on disk, in the log and on the undo stack. Tests typically create files with touch, open a
 * library over them, act on a photo by pile and stem, then compare names or whole inventories.
 * Opening again on the same folder stands for a restart: the new Library rebuilds its undo steps
 * from the log. The fixture's helpers lock lib->mu themselves, so a test must not hold that mutex
 * when it calls them.
 */
#include "core/library/actions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/library/cull_test_util.h"
#include "core/library/file_index.h"
#include "core/library/metadata_log.h"
#include "core/library/test_tree.h"
#include "core/library/undo.h"
#include "core/platform/settings_dir.h"
#include "internal/base/log.h"
#include "internal/vfs/testhooks.h"

namespace brindlex {
namespace {

using testing::inventory;
using testing::inventoryProblems;
using testing::slurp;
using testing::TempDir;
using testing::touch;
namespace fs = std::filesystem;

// Used both to open the library and to read its logs back, so the two must stay the same.
constexpr const char* kDevice = "culltest";

// GoogleTest builds a new fixture for each test, so folders, captured log and undo stack start
// empty every time.
class Culling : public ::testing::Test {
 protected:
  void SetUp() override {
    // A temporary settings folder keeps tests away from the real settings of whoever runs them.
    setDataDirForTest(settings.path());
    setBackgroundOnSource([] { return false; });
    // An hour outlasts a test run, so no delayed index flush should come due halfway through a
    // comparison.
    setIndexFlushDelay(std::chrono::hours(1));
    logCaptureForTest(&log);
  }
  void TearDown() override {
    // The capture points at the fixture's own string, so it is detached before that member is
    // destroyed.
    logCaptureForTest(nullptr);
    setBackgroundOnSource(nullptr);
    setDataDirForTest("");
  }
  // Calling this again replaces the library: the new object is built first, then the old one is
  // destroyed, and only then are the folders opened. A failed ASSERT here returns from this helper
  // only, and the calling test runs on.
  void open(std::vector<std::string> in, const std::string& out = "", bool immutable = false) {
    lib = std::make_unique<Library>(kDevice);
    ASSERT_TRUE(lib->OpenOpts(in, out, immutable, false, false, "").ok());
  }
  // Sorted, so that expectations don't depend on the order in which scanGroups yields its groups.
  std::vector<std::string> stems(const std::string& pile) {
    std::lock_guard<std::mutex> lock(lib->mu);
    std::vector<std::string> out;
    for (auto& [stem, g] : lib->scanGroups(pile)) out.push_back(stem);
    std::sort(out.begin(), out.end());
    return out;
  }
  size_t steps() {
    std::lock_guard<std::mutex> lock(lib->mu);
    return lib->undo.size();
  }
  std::vector<logEntry> logOf(const std::string& folder) { return readLogs(folder, true, kDevice); }
  // Keeps log order and repeated actions, so callers can count how often one was recorded.
  static std::vector<std::string> actions(const std::vector<logEntry>& log) {
    std::vector<std::string> out;
    for (const logEntry& e : log) out.push_back(e.action);
    return out;
  }
  // Gives paths relative to folder: with "/x/in", the path "/x/in/Good/a.jpg" becomes
  // "Good/a.jpg". The extra 1 drops the slash, so folder must not end in one.
  std::vector<std::string> files(const std::string& folder) {
    std::vector<std::string> out;
    for (auto& [path, hash] : inventory({folder})) out.push_back(path.substr(folder.size() + 1));
    return out;
  }

  // Members are destroyed in reverse order, so lib goes first, while its folders and the log
  // string still exist. Keep lib last.
  TempDir settings, t;
  std::string log;
  std::unique_ptr<Library> lib;
};

TEST_F(Culling, MoveIntoAPileAndBack) {
  touch(t / "in/IMG_1.jpg", "jpeg");
  touch(t / "in/IMG_1.NEF", "raw");
  touch(t / "in/IMG_1.NEF.xmp", "side");
  // A developer output belongs to the photo though it lies in a sub-folder, and must keep that
  // sub-folder inside the pile: DxO/ becomes Good/DxO/.
  touch(t / "in/DxO/IMG_1_DxO.jpg", "developed");
  touch(t / "in/IMG_2.jpg", "other");
  // Another photo already bears this stem in the pile, which forces the second action below to
  // find a new name.
  touch(t / "in/Good/IMG_2.jpg", "already there");
  open({t / "in"});
  auto before = inventory({t / "in"});

  auto r = ActAt(*lib, {"", "IMG_1", 0}, "good", 0, "");
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_TRUE(r->item);
  EXPECT_EQ(r->item->Folder, "Good");
  EXPECT_EQ(r->item->Files, (std::vector<std::string>{"DxO/IMG_1_DxO.jpg", "IMG_1.NEF", "IMG_1.NEF.xmp", "IMG_1.jpg"}));
  // Counts are photos, not files: IMG_1 with its four files adds one to the IMG_2 that was already
  // in Good.
  EXPECT_EQ(r->counts, (Counts{{"good", 2}, {"bad", 0}, {"delete", 0}, {"public", 0}}));
  EXPECT_EQ(files(t / "in"), (std::vector<std::string>{"Good/DxO/IMG_1_DxO.jpg", "Good/IMG_1.NEF", "Good/IMG_1.NEF.xmp",
                                                        "Good/IMG_1.jpg", "Good/IMG_2.jpg", "IMG_2.jpg"}));
  // A stem taken in the pile becomes stem-1.
  r = ActAt(*lib, {"", "IMG_2", 0}, "good", 0, "");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->item->Stem, "IMG_2-1");
  // Already in the pile: no item, no error, yet a step.
  r = ActAt(*lib, {"Good", "IMG_1", 0}, "good", 0, "");
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->item);
  // Two moves and one action that moved nothing make three steps, hence the three undos below.
  EXPECT_EQ(steps(), 3u);
  auto log1 = logOf(t / "in");
  ASSERT_GE(log1.size(), 2u);
  EXPECT_EQ(log1[0].action, "good");
  // The log names the target as pile and stem, without an extension, since one entry covers
  // several files.
  EXPECT_EQ(log1[0].to, "Good/IMG_1");
  EXPECT_EQ(log1[0].files.size(), 3u);  // the developer output's move is logged in its own folder

  for (int i = 0; i < 3; i++) {
    auto u = Undo(*lib);
    ASSERT_TRUE(u.ok()) << u.error().message();
    EXPECT_FALSE(u->many);
  }
  EXPECT_EQ(inventoryProblems(before, inventory({t / "in"}), false), "");
  // Names and contents must match the snapshot exactly, so IMG_2-1 has its old stem back as well.
  EXPECT_EQ(inventory({t / "in"}), before);
  EXPECT_EQ(Undo(*lib).error().message(), "nothing to undo");
  auto all = actions(logOf(t / "in"));
  // Each undo leaves both an "undo" and an "undone" record, even for the step that had no file to
  // move back.
  EXPECT_EQ(std::count(all.begin(), all.end(), "undo"), 3);
  EXPECT_EQ(std::count(all.begin(), all.end(), "undone"), 3);

  // Undone steps do not come back with the next opening.
  open({t / "in"});
  EXPECT_EQ(steps(), 0u);
}

// A refused action must leave no trace: no undo step and no renamed file. All cases share one
// library, so a case that changed something would also disturb those after it.
TEST_F(Culling, Refusals) {
  touch(t / "in/IMG_1.jpg", "jpeg");
  open({t / "in"});
  struct Case {
    const char* pile;
    const char* stem;
    const char* action;
    int64_t rating;
    const char* user;
    const char* err;
  };
  // The bad values sit just past the limits: 13 letters where 12 are allowed, ratings 10 and -1
  // around 0-9. "OK" is a folder the "bad" action fills in another test, yet it is not accepted as
  // a pile here. Good with IMG_1 has a valid pile and an existing stem, but the photo is not in
  // that pile.
  std::vector<Case> cases = {
      {"", "IMG_1", "good", 0, "Ann", "user names are 1\u201312 lowercase letters: \"Ann\""},
      {"", "IMG_1", "rate", 2, "thirteenchars", "user names are 1\u201312 lowercase letters: \"thirteenchars\""},
      {"OK", "IMG_1", "good", 0, "", "bad folder \"OK\""},
      {"", "IMG_9", "good", 0, "", kPhotoNotFound},
      {"Good", "IMG_1", "good", 0, "", kPhotoNotFound},
      {"", "IMG_1", "rate", 10, "", "rating must be 0-9"},
      {"", "IMG_1", "rate", -1, "", "rating must be 0-9"},
      {"", "IMG_1", "promote", 0, "", "unknown action \"promote\""},
      {"", "IMG_1", "private", 0, "", "the private vault is not available in this build yet"},
  };
  for (const Case& c : cases) {
    auto r = ActAt(*lib, {c.pile, c.stem, 0}, c.action, c.rating, c.user);
    ASSERT_FALSE(r.ok()) << c.action;
    EXPECT_EQ(r.error().message(), c.err);
  }
  EXPECT_EQ(steps(), 0u);
  EXPECT_EQ(files(t / "in"), std::vector<std::string>{"IMG_1.jpg"});
}

// With immutable inputs a decision copies the photo into the output instead of moving it, so one
// photo can end up in several piles.
TEST_F(Culling, ImmutableLibrariesLeaveTheirInputsAlone) {
  touch(t / "in/IMG_1.jpg", "jpeg");
  touch(t / "out/Good/IMG_2.jpg", "decided");
  open({t / "in"}, t / "out", true);
  for (const char* action : {"rate", "good", "delete"}) {
    auto r = ActAt(*lib, {"", "IMG_1", 0}, action, 2, "");
    ASSERT_TRUE(r.ok()) << action << ": " << r.error().message();
  }
  // Even the rating may not rename the input; it shows only in the names of the copies, as
  // IMG_1__2.
  EXPECT_EQ(files(t / "in"), std::vector<std::string>{"IMG_1.jpg"});
  EXPECT_EQ(files(t / "out"),
            (std::vector<std::string>{"Delete/IMG_1__2.jpg", "Good/IMG_1__2.jpg", "Good/IMG_2.jpg"}));
  // A photo of a pile moves between piles as usual.
  auto r = ActAt(*lib, {"Good", "IMG_2", 1}, "bad", 0, "");
  ASSERT_TRUE(r.ok()) << r.error().message();
  // IMG_2 has left Good, while IMG_1 keeps its copies in both piles: only photos from the inputs
  // are copied.
  EXPECT_EQ(files(t / "out"),
            (std::vector<std::string>{"Delete/IMG_1__2.jpg", "Good/IMG_1__2.jpg", "OK/IMG_2.jpg"}));
}

// Ratings live in the file name: the base, then __ and the owner's rating, then __ with a user's
// name and vote. Every file of the photo must be renamed alike, or the group would fall apart.
TEST_F(Culling, RatingsAndVotesInNames) {
  touch(t / "in/IMG_1.jpg", "jpeg");
  touch(t / "in/IMG_1.CR2.xmp", "side");
  touch(t / "in/DxO/IMG_1_DxO.jpg", "dev");
  open({t / "in"});
  struct Step {
    const char* stem;
    int64_t rating;
    const char* user;
    const char* want;
  };
  // Each stem is the name the step before produced, so the order matters. Rating 0 removes a part:
  // ann's 0 takes off only __ann2 and leaves __3, and the owner's 0 then takes off __3.
  std::vector<Step> seq = {
      {"IMG_1", 3, "", "IMG_1__3"},
      {"IMG_1__3", 2, "ann", "IMG_1__3__ann2"},
      {"IMG_1__3__ann2", 0, "ann", "IMG_1__3"},
      {"IMG_1__3", 3, "", "IMG_1__3"},  // unchanged: logged, nothing renamed
      {"IMG_1__3", 0, "", "IMG_1"},
  };
  for (const Step& s : seq) {
    auto r = ActAt(*lib, {"", s.stem, 0}, "rate", s.rating, s.user);
    ASSERT_TRUE(r.ok()) << r.error().message();
    ASSERT_TRUE(r->item);
    EXPECT_EQ(r->item->Stem, s.want);
    // Exactly one stem may remain; a sidecar or developer output left under the old name could
    // show up as a second one.
    EXPECT_EQ(stems(""), std::vector<std::string>{s.want});
  }
  EXPECT_EQ(files(t / "in"), (std::vector<std::string>{"DxO/IMG_1_DxO.jpg", "IMG_1.CR2.xmp", "IMG_1.jpg"}));
  ASSERT_TRUE(ActAt(*lib, {"", "IMG_1", 0}, "rate", 3, "").ok());
  // The rating goes right after the base, before whatever follows it: IMG_1_DxO.jpg becomes
  // IMG_1__3_DxO.jpg and IMG_1.CR2.xmp becomes IMG_1__3.CR2.xmp.
  EXPECT_EQ(files(t / "in"), (std::vector<std::string>{"DxO/IMG_1__3_DxO.jpg", "IMG_1__3.CR2.xmp", "IMG_1__3.jpg"}));
  std::vector<logEntry> log1;
  for (logEntry& e : logOf(t / "in"))
    if (e.action == "rate") log1.push_back(e);
  // Five steps of the table plus the extra rating make six. Index 3 is the unchanged rating, so
  // its entry has a target but no files.
  ASSERT_EQ(log1.size(), 6u);
  EXPECT_EQ(log1[3].to, "IMG_1__3");
  EXPECT_TRUE(log1[3].files.empty());
  EXPECT_EQ(log1[1].user, "ann");
  EXPECT_EQ(log1[1].rating, 2);
  // Undo of the last rating renames back.
  auto u = Undo(*lib);
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->item->Stem, "IMG_1");
  EXPECT_EQ(stems(""), std::vector<std::string>{"IMG_1"});
}

// The same stem in two roots is one photo, and its files meet in a single output folder, where
// equal names clash. Clashing photos refuse the whole action; a clashing sidecar is only left
// behind.
TEST_F(Culling, TwoRootsIntoOneOutput) {
  for (const char* r : {"a", "b"}) {
    // The root's letter in the contents tells later which of two equally named files arrived.
    touch(t / r + "/IMG_1.jpg", std::string("jpeg ") + r);
    touch(t / r + "/IMG_1.xmp", std::string("side ") + r);
  }
  open({t / "a", t / "b"}, t / "out");
  auto r = ActAt(*lib, {"", "IMG_1", 0}, "good", 0, "");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "two versions would both become IMG_1.jpg");
  // The clash is found before the first rename, so not even the file from the first root has
  // moved.
  EXPECT_EQ(files(t / "out"), std::vector<std::string>{});

  // With only the sidecars clashing, the second one stays where it is.
  fs::remove(t / "b/IMG_1.jpg");
  touch(t / "b/IMG_1.NEF", "raw b");
  r = ActAt(*lib, {"", "IMG_1", 0}, "good", 0, "");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(files(t / "out"), (std::vector<std::string>{"Good/IMG_1.NEF", "Good/IMG_1.jpg", "Good/IMG_1.xmp"}));
  // The sidecar of the first root wins and the other keeps its place, with a "skip" entry in the
  // output's log to say why.
  EXPECT_EQ(files(t / "b"), std::vector<std::string>{"IMG_1.xmp"});
  EXPECT_EQ(slurp(t / "out/Good/IMG_1.xmp"), "side a");
  auto out = logOf(t / "out");
  auto skip = std::find_if(out.begin(), out.end(), [](const logEntry& e) { return e.action == "skip"; });
  ASSERT_NE(skip, out.end());
  EXPECT_EQ(skip->note, "sidecar " + (t / "b/IMG_1.xmp") + " not moved: IMG_1.xmp already comes from another folder");
}

// A batch reports on each photo separately but is undone as one step.
TEST_F(Culling, ManyPhotos) {
  for (int i = 1; i <= 20; i++) touch(t / "in/IMG_" + std::to_string(i) + ".jpg", "photo " + std::to_string(i));
  open({t / "in"}, t / "out");
  auto before = inventory({t / "in", t / "out"});
  std::vector<PhotoRef> refs;
  for (int i = 1; i <= 20; i++) refs.push_back({"", "IMG_" + std::to_string(i), 0});
  // The missing photo goes in second place, so that 19 good ones follow it and show that a failure
  // doesn't end the batch.
  refs.insert(refs.begin() + 1, PhotoRef{"", "IMG_99", 0});
  ActManyResult r = ActMany(*lib, refs, "delete", 0, "");
  // There is one result per reference, in the same order; a failed photo leaves an empty slot
  // instead of shifting the rest.
  ASSERT_EQ(r.items.size(), 21u);
  EXPECT_FALSE(r.items[1]);
  EXPECT_TRUE(r.items[0] && r.items[2]);
  EXPECT_EQ(r.errors, std::vector<std::string>{std::string("IMG_99: ") + kPhotoNotFound});
  EXPECT_EQ(r.counts.at("delete"), 20);
  {
    // The braces release the mutex before steps() below locks it again; std::mutex can't be locked
    // twice by one thread.
    std::lock_guard<std::mutex> lock(lib->mu);
    ASSERT_EQ(lib->undo.size(), 1u);
    EXPECT_TRUE(lib->undo[0].Batch);
    // A batch step bears the stem of its first photo, while its renames cover all 20 that moved,
    // one file each.
    EXPECT_EQ(lib->undo[0].Stem, "IMG_1");
    EXPECT_EQ(lib->undo[0].Renames.size(), 20u);
  }
  // Every photo failing still pushes a (batch) step.
  r = ActMany(*lib, {{"", "nope", 0}}, "good", 0, "");
  EXPECT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(steps(), 2u);
  ASSERT_TRUE(Undo(*lib).ok());
  // The first undo only took off the empty step of the failed batch; this one brings the 20 photos
  // back.
  auto u = Undo(*lib);
  ASSERT_TRUE(u.ok()) << u.error().message();
  EXPECT_TRUE(u->many);
  EXPECT_EQ(inventory({t / "in", t / "out"}), before);
}

// Undo looks at each file's present state instead of trusting the step. An occupied former name
// stops it, a missing file is passed over, and the step is lost only when nothing of it can be
// brought back.
TEST_F(Culling, UndoDecidesFilePerFile) {
  touch(t / "in/IMG_1.jpg", "jpeg");
  touch(t / "in/IMG_1.NEF", "raw");
  touch(t / "in/IMG_1.xmp", "side");
  open({t / "in"});
  ASSERT_TRUE(ActAt(*lib, {"", "IMG_1", 0}, "good", 0, "").ok());

  // A new file under a moved file's former name: refused, the step stays.
  touch(t / "in/IMG_1.NEF", "a new raw");
  auto u = Undo(*lib);
  ASSERT_FALSE(u.ok());
  EXPECT_EQ(u.error().message(), "can't undo: IMG_1.NEF exists again");
  // The step must survive the refusal, because the same step is undone below once the obstacle is
  // gone.
  EXPECT_EQ(steps(), 1u);
  auto all = actions(logOf(t / "in"));
  EXPECT_EQ(std::count(all.begin(), all.end(), "undo"), 0) << "no record of an undo that did not happen";

  // The same bytes at both names (a move cut short): one copy goes.
  touch(t / "in/IMG_1.NEF", "raw");
  // One file already back by hand, one gone altogether.
  fs::rename(t / "in/Good/IMG_1.xmp", t / "in/IMG_1.xmp");
  fs::remove(t / "in/Good/IMG_1.jpg");
  touch(t / "in/other.jpg", "x");
  // Three files, three cases: the NEF lies under both names with equal bytes, the xmp is already
  // back, and the jpg is gone. The first two count as restored, and the loss of the third is only
  // logged.
  u = Undo(*lib);
  ASSERT_TRUE(u.ok()) << u.error().message();
  EXPECT_EQ(files(t / "in"), (std::vector<std::string>{"IMG_1.NEF", "IMG_1.xmp", "other.jpg"}));
  EXPECT_NE(log.find("is gone (moved outside Brindlex?)"), std::string::npos) << log;

  // A step whose files are all gone is dropped, and stays dropped.
  ASSERT_TRUE(ActAt(*lib, {"", "other", 0}, "good", 0, "").ok());
  fs::remove(t / "in/Good/other.jpg");
  u = Undo(*lib);
  ASSERT_FALSE(u.ok());
  EXPECT_EQ(u.error().message(), "can't undo: " + (t / "in/Good/other.jpg") + " is gone (moved outside Brindlex?)");
  // Unlike the refusal above, waiting can't help here, so the step goes; otherwise it would block
  // every older step beneath it.
  EXPECT_EQ(steps(), 0u);
  open({t / "in"});
  EXPECT_EQ(steps(), 0u);
}

// Steps are read back from log files, so their paths are checked when undone. A path outside the
// library's folders refuses the step and drops it for good.
TEST_F(Culling, StepsFromTheLogStayInsideTheLibrary) {
  touch(t / "in/IMG_1.jpg", "jpeg");
  touch(t / "elsewhere/secret.jpg", "not the library's");
  open({t / "in"});
  undoOp bad;
  bad.Stem = "IMG_1";
  // One name of the pair lies inside the library and the other outside; a single outside name is
  // enough to refuse the step.
  bad.Renames = {{t / "in/IMG_2.jpg", t / "elsewhere/secret.jpg"}};
  {
    std::lock_guard<std::mutex> lock(lib->mu);
    lib->pushUndo(bad);
  }
  undoOp sneaky;
  sneaky.Stem = "IMG_1";
  // As text this path begins with the library's folder, but ".." leads out of it, so a plain
  // prefix comparison would accept it.
  sneaky.Created = {t / "in/../elsewhere/secret.jpg"};
  {
    std::lock_guard<std::mutex> lock(lib->mu);
    lib->pushUndo(sneaky);
  }
  open({t / "in"});  // both come back from the log
  ASSERT_EQ(steps(), 2u);
  for (int i = 0; i < 2; i++) {
    auto u = Undo(*lib);
    ASSERT_FALSE(u.ok());
    EXPECT_NE(u.error().message().find("is outside the library's folders"), std::string::npos) << u.error().message();
  }
  // An error message alone would not prove that nothing moved, so both ends are checked on disk.
  EXPECT_EQ(slurp(t / "elsewhere/secret.jpg"), "not the library's");
  EXPECT_FALSE(fs::exists(t / "in/IMG_2.jpg"));
  open({t / "in"});
  EXPECT_EQ(steps(), 0u);
}

// Steps of kinds this build can't undo meet one of three fates: kept on the stack, dropped until
// the next opening, or marked in the log and gone for good.
TEST_F(Culling, KindsOfLaterFeatures) {
  struct Case {
    const char* name;
    undoOp step;
    const char* err;
    bool marked;  // taken off for good (not offered after reopening)
    bool stays;   // still on the stack now
  };
  undoOp vault, vaultHere, toggles, edit, editGone;
  // The count says two but Private is empty, which is how a step looks when its records did not
  // survive. The next one has a record to match its count of 1.
  vault.PrivateN = 2;  // its vault records were lost with a restart
  vaultHere.PrivateN = 1;
  vaultHere.Private = {privUndo{}};
  toggles.Toggles = {{"", "IMG_1", 0, true}};
  edit.Stem = "IMG_1";
  edit.edit = editUndo{Edit{90, {}}};
  editGone.Stem = "IMG_9";
  editGone.edit = editUndo{};
  // The two flags are independent. The date renames leave the stack now (stays false) but return
  // on reopening (marked false); only the vault step without records is marked and never returns.
  std::vector<Case> cases = {
      {"vault after restart", vault, "the private vault is not available in this build yet", true, false},
      {"vault", vaultHere, "the private vault is not available in this build yet", false, true},
      {"date renames", toggles,
       "undo incomplete: IMG_1: renaming by capture date is not available in this build yet", false, false},
      {"edit", edit, "editing photos is not available in this build yet", false, false},
      {"edit of a photo gone", editGone, kPhotoNotFound, false, false},
  };
  for (Case& c : cases) {
    // Each case needs its own folder, since unmarked steps stay in the log and would come back in
    // the next case's library.
    TempDir fresh;
    touch(fresh / "IMG_1.jpg", "jpeg");
    open({fresh.path()});
    {
      std::lock_guard<std::mutex> lock(lib->mu);
      lib->pushUndo(c.step);
    }
    auto u = Undo(*lib);
    ASSERT_FALSE(u.ok()) << c.name;
    EXPECT_EQ(u.error().message(), c.err) << c.name;
    EXPECT_EQ(steps(), c.stays ? 1u : 0u) << c.name;
    // Only a step that can never be undone is marked so in the log.
    open({fresh.path()});
    EXPECT_EQ(steps(), c.marked ? 0u : 1u) << c.name;
  }
}

// copyFile makes missing target folders, carries over mode and time, and never replaces an
// existing file.
TEST_F(Culling, ExclusiveCopy) {
  // 5 << 20 is 5,242,880 bytes; the four of "tail" make the length uneven, so a copy in large
  // blocks must also handle a short last one.
  touch(t / "a/IMG_1.jpg", std::string(5 << 20, 'x') + "tail");
  ::chmod((t / "a/IMG_1.jpg").c_str(), 0640);
  // Two days back, so a copy that merely got the current time would fail the comparison.
  fs::last_write_time(t / "a/IMG_1.jpg", fs::file_time_type::clock::now() - std::chrono::hours(48));
  ASSERT_TRUE(copyFile(t / "a/IMG_1.jpg", t / "b/deep/IMG_1.jpg").ok());
  EXPECT_EQ(slurp(t / "b/deep/IMG_1.jpg"), slurp(t / "a/IMG_1.jpg"));
  EXPECT_EQ(testing::modeOf(t / "b/deep/IMG_1.jpg"), 0640u);
  EXPECT_EQ(fs::last_write_time(t / "b/deep/IMG_1.jpg"), fs::last_write_time(t / "a/IMG_1.jpg"));
  touch(t / "b/IMG_2.jpg", "mine");
  Status s = copyFile(t / "a/IMG_1.jpg", t / "b/IMG_2.jpg");
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.error().is(ErrKind::Exist));
  EXPECT_EQ(slurp(t / "b/IMG_2.jpg"), "mine");
  // Neither the finished copy nor the refused one may leave a temporary file behind.
  EXPECT_TRUE(testing::partFiles({t.path()}).empty());
}

// Opening removes temporaries of copies that were cut short, judged by the time in their names, in
// roots and piles alike.
TEST_F(Culling, OpeningSweepsOldCopyTemporaries) {
  touch(t / "in/IMG_1.jpg", "jpeg");
  auto since = std::chrono::system_clock::now().time_since_epoch();
  int64_t now = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // The number is the start in seconds since the epoch. Two hours old counts as abandoned; one
  // minute old may belong to a copy still running in another program and must stay.
  std::string old = ".brindlex-part-" + std::to_string(now - 7200) + "-00aa11bb22cc";
  std::string fresh = ".brindlex-part-" + std::to_string(now - 60) + "-00aa11bb22cc";
  for (const std::string& dir : {t / "in", t / "in/Good", t / "in/Good/DxO", t / "out/OK"}) {
    touch(dir + "/" + old, "half");
    touch(dir + "/" + fresh, "busy");
  }
  // The prefix alone doesn't make it a temporary: without a number after it the file belongs to
  // someone else.
  touch(t / "in/.brindlex-part-notes", "not ours");
  open({t / "in"}, t / "out");
  for (const std::string& dir : {t / "in", t / "in/Good", t / "in/Good/DxO", t / "out/OK"}) {
    EXPECT_FALSE(fs::exists(dir + "/" + old)) << dir;
    EXPECT_TRUE(fs::exists(dir + "/" + fresh)) << dir;
  }
  EXPECT_TRUE(fs::exists(t / "in/.brindlex-part-notes"));
  EXPECT_TRUE(isPartName(old));
  // Both the number and the part after the second dash are required.
  EXPECT_FALSE(isPartName(".brindlex-part--ab"));
  EXPECT_FALSE(isPartName(".brindlex-part-12-"));
}

#ifdef BRINDLEX_TEST_HOOKS
// Two programs move the same photo: the one that comes second learns that
// the photo changed meanwhile, and nothing of it is lost.
TEST_F(Culling, LosingARaceForAPhoto) {
  // Two files, so that the test also covers the one whose rename never gets its turn.
  touch(t / "in/IMG_1.jpg", "jpeg");
  touch(t / "in/IMG_1.NEF", "raw");
  open({t / "in"});
  std::string first = t / "in/IMG_1.NEF";
  bool raced = false;
  // The other program takes the photo into Delete just before our first rename.
  vfs::testOnOp([&](int64_t, std::string_view op, std::string_view path) {
    // Acts once, on the rename of the NEF. The flag is set before the files move, and
    // ASSERT_TRUE(raced) later proves that the race took place at all.
    if (op != "rename" || path != first || raced) return;
    raced = true;
    fs::create_directories(t / "in/Delete");
    for (std::string f : {"IMG_1.jpg", "IMG_1.NEF"}) fs::rename(t / ("in/" + f), t / ("in/Delete/" + f));
  });
  auto r = ActAt(*lib, {"", "IMG_1", 0}, "good", 0, "");
  // The hook holds references to locals of this test, so it must be gone before they are.
  vfs::testOnOp(nullptr);
  ASSERT_TRUE(raced);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            first + " was moved or removed meanwhile, perhaps by another program: reload and try again");
  EXPECT_TRUE(r.error().is(ErrKind::NotExist));
  // Both files stay where the other program put them, and Good holds nothing.
  EXPECT_EQ(files(t / "in"), (std::vector<std::string>{"Delete/IMG_1.NEF", "Delete/IMG_1.jpg"}));
  EXPECT_EQ(steps(), 0u);
}
#endif

}  // namespace
}  // namespace brindlex
