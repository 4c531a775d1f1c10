// Immutable libraries: copies into the piles, decisions in the shared state
// file, erasing Delete, and the input folders left exactly as they were.
#include "core/library/state_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <fmt/ranges.h>

#include <filesystem>

#include "core/library/actions.h"
#include "core/library/cull_test_util.h"
#include "core/library/erase.h"
#include "core/library/file_index.h"
#include "core/library/metadata_log.h"
#include "core/library/test_tree.h"
#include "core/library/undo.h"
#include "core/platform/settings_dir.h"
#include "internal/base/files.h"
#include "internal/base/log.h"
#include "internal/vfs/testhooks.h"

namespace brindlex {
namespace {

using testing::slurp;
using testing::TempDir;
using testing::touch;
namespace fs = std::filesystem;

constexpr const char* kDevice = "statetest";

// Sets access and modification time to a whole second. The assertion ends only this helper; the
// calling test goes on, marked as failed.
void setTime(const std::string& path, int64_t secs) {
  struct timespec ts[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, 0), 0) << path;
}

// A path that cannot be stat'ed gives a struct of zeros.
struct stat statOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st;
}

// Every file below folder with its mode, size, time and content; with
// keepOut, the metadata folder and the pile folders are left out (what a
// library without an output folder may write).
std::string snapshot(const std::string& folder, bool keepOut) {
  std::string out;
  std::error_code ec;
  std::vector<std::string> lines;
  for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Expects folder without a trailing slash, since one more character is cut off for the
    // separator.
    std::string rel = it->path().string().substr(folder.size() + 1);
    std::string top = rel.substr(0, rel.find('/'));
    if (keepOut && (top == ".brindlex" || top == "Good" || top == "OK" || top == "Bad" || top == "Delete" ||
                    top == "Public")) {
      // What lies below would be skipped by its first path part too; this saves walking it.
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    // Subfolders get a line too, but not folder itself, whose time changes when .brindlex or a
    // pile is created in it.
    struct stat st = statOf(it->path().string());
    std::string line = rel + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                       std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    if (it->is_regular_file()) {
      std::string data = slurp(it->path().string());
      Sha256Digest d = sha256(data);
      line += " " + hexEncode(d.data(), d.size());
    }
    lines.push_back(line);
  }
  // The iterator gives no fixed order, and two snapshots are compared as text.
  std::sort(lines.begin(), lines.end());
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

class Immutable : public ::testing::Test {
 public:
  void SetUp() override {
    setDataDirForTest(settings.path());
    setBackgroundOnSource([] { return false; });
    setIndexFlushDelay(std::chrono::hours(1));
    logCaptureForTest(&log);
  }
  void TearDown() override {
    // The library goes first, while its data folder and the captured log it may still write to are
    // in place.
    lib.reset();
    logCaptureForTest(nullptr);
    setBackgroundOnSource(nullptr);
    setDataDirForTest("");
  }
  std::unique_ptr<Library> opened(std::vector<std::string> in, const std::string& out, bool syncSel = false) {
    auto l = std::make_unique<Library>(kDevice);
    Status s = l->OpenOpts(in, out, true, syncSel, true, "");
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().message());
    return l;
  }
  // The new library is open before the assignment destroys the old one, so a reopening in a test
  // has both alive for a moment.
  void open(std::vector<std::string> in, const std::string& out) { lib = opened(in, out); }
  // The stems the root listing shows.
  std::vector<std::string> shown(const std::string& pile = "") {
    std::vector<std::string> out;
    for (const Item& it : lib->State().items)
      if (it.Folder == pile) out.push_back(it.Stem);
    std::sort(out.begin(), out.end());
    return out;
  }
  // A file that is missing or does not parse gives a null value instead of a failure, which the
  // comparison in the test then shows.
  Json stateJson(const std::string& base) {
    auto j = jsonDecode(slurp(base + "/.brindlex/state.json"));
    return j.ok() ? *j : Json();
  }
  void act(const std::string& pile, const std::string& stem, const std::string& action, int64_t rating = 0,
           const std::string& user = "") {
    auto r = ActAt(*lib, {pile, stem, 0}, action, rating, user);
    ASSERT_TRUE(r.ok()) << action << " " << stem << ": " << r.error().message();
  }
  // Returns "" for a complete undo, and otherwise the error or the text about what was left
  // undone, so that a test compares a single string.
  std::string undo() {
    auto r = Undo(*lib);
    if (!r.ok()) return r.error().message();
    return r->incomplete;
  }

  TempDir settings, t;
  std::string log;
  std::unique_ptr<Library> lib;
};

TEST_F(Immutable, CullRateUndoAndEraseLeaveTheInputsAlone) {
  for (bool withOutput : {true, false}) {
    SCOPED_TRACE(withOutput ? "with an output folder" : "without an output folder");
    TempDir d;
    // Without an output folder the input folder is the base itself, so state.json and the piles
    // lie inside it, and snapshot has to leave them out.
    std::string in = d / "in", base = withOutput ? d / "out" : in;
    touch(in + "/IMG_1.jpg", std::string(5000, 'a'));
    touch(in + "/IMG_1.xmp", "<x/>");
    touch(in + "/IMG_2.jpg", std::string(7000, 'b'));
    ::chmod((in + "/IMG_1.jpg").c_str(), 0640);
    // The unusual mode and the odd second make the later checks mean something: a copy with
    // default mode or a rounded time would differ.
    setTime(in + "/IMG_1.jpg", 1000000001);
    open({in}, withOutput ? base : "");
    const std::string before = snapshot(in, !withOutput);

    act("", "IMG_1", "rate", 3);
    act("", "IMG_1", "rate", 2, "ann");
    EXPECT_FALSE(fs::exists(base + "/Good"));
    // The rating without a user goes to rating, and the one by ann to votes. No pile folder exists
    // yet, as ratings of a root photo are kept in the state file.
    Json rec = stateJson(base)["photos"][in + "/IMG_1"];
    EXPECT_EQ(jsonEncode(rec), R"({"rating":3,"edit":{},"votes":{"ann":2}})");

    act("", "IMG_1", "good");
    for (const char* ext : {".jpg", ".xmp"}) {
      // The rating and the vote are written into the copy's name, 3 and ann2, while the original
      // keeps its own name.
      std::string copy = base + "/Good/IMG_1__3__ann2" + ext, orig = in + "/IMG_1" + ext;
      ASSERT_TRUE(fs::exists(copy)) << copy;
      EXPECT_EQ(slurp(copy), slurp(orig));
      EXPECT_EQ(statOf(copy).st_mode, statOf(orig).st_mode);
      EXPECT_EQ(statOf(copy).st_mtim.tv_sec, statOf(orig).st_mtim.tv_sec);
      EXPECT_EQ(statOf(copy).st_mtim.tv_nsec, statOf(orig).st_mtim.tv_nsec);
    }
    EXPECT_EQ(shown(), std::vector<std::string>{"IMG_2"});
    EXPECT_EQ(shown("Good"), std::vector<std::string>{"IMG_1__3__ann2"});
    EXPECT_EQ(stateJson(base)["photos"][in + "/IMG_1"]["decided"], true);
    // The original stays in the input folder, so one photo can be copied into three piles in a
    // row, which makes three undo steps.
    act("", "IMG_2", "delete");
    act("", "IMG_2", "bad");
    act("", "IMG_2", "public");
    EXPECT_EQ(before, snapshot(in, !withOutput));

    // Six steps are on the stack: two ratings, the copy into Good and three copies of IMG_2. These
    // three undos take back the latter, so IMG_2 is listed again while IMG_1 stays hidden.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(undo(), "");
    EXPECT_EQ(shown(), (std::vector<std::string>{"IMG_2"}));
    EXPECT_EQ(undo(), "");  // the copy into Good
    EXPECT_FALSE(fs::exists(base + "/Good/IMG_1__3__ann2.jpg"));
    EXPECT_FALSE(fs::exists(base + "/Good/IMG_1__3__ann2.xmp"));
    EXPECT_EQ(shown(), (std::vector<std::string>{"IMG_1", "IMG_2"}));
    EXPECT_EQ(undo(), "");
    EXPECT_EQ(undo(), "");
    EXPECT_EQ(jsonEncode(stateJson(base)), R"({"photos":{}})") << "rating back to 0 removes the record";
    EXPECT_EQ(undo(), "nothing to undo");

    // The undo above removed the first copy from Delete, so the listing holds exactly this one
    // file.
    act("", "IMG_2", "delete");
    auto listing = EraseInfo(*lib);
    ASSERT_EQ(listing.files, 1);
    auto erased = EraseDeletes(*lib, 1, listing.token);
    ASSERT_TRUE(erased.ok()) << erased.error().message();
    EXPECT_EQ(erased->files, 1);
    // No copy is left to compare with; what hides IMG_2 now is the signature in the erased list of
    // state.json.
    EXPECT_EQ(shown(), (std::vector<std::string>{"IMG_1"})) << "the erased copy keeps its original hidden";
    EXPECT_EQ(before, snapshot(in, !withOutput));
    EXPECT_EQ(undo(), "nothing to undo");
  }
}

TEST_F(Immutable, ABatchKeepsASignatureForEveryCreatedFile) {
  touch(t / "in/IMG_1.jpg", "one");
  touch(t / "in/IMG_1.xmp", "side");
  touch(t / "in/IMG_2.jpg", "two");
  open({t / "in"}, t / "out");
  // The unknown stem in the middle gives one error and does not stop the photos after it.
  auto r = ActMany(*lib, {{"", "IMG_1", 0}, {"", "nope", 0}, {"", "IMG_2", 0}}, "good", 0, "");
  EXPECT_EQ(r.errors.size(), 1u);
  {
    std::lock_guard<std::mutex> lock(lib->mu);
    const undoOp& step = lib->undo.back();
    // IMG_1 has a sidecar and IMG_2 has none, so the batch created 2 + 1 files. CreatedSig runs
    // parallel to Created, and undo compares by it.
    ASSERT_EQ(step.Created.size(), 3u);
    ASSERT_EQ(step.CreatedSig.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(step.CreatedSig[i], createdSig(step.Created[i]));
  }
  EXPECT_EQ(shown(), std::vector<std::string>{});
  // The whole batch is one step, so a single undo brings both photos back.
  EXPECT_EQ(undo(), "");
  EXPECT_EQ(shown(), (std::vector<std::string>{"IMG_1", "IMG_2"}));
  EXPECT_EQ(testing::inventory({t / "out"}).size(), 0u);
}

TEST_F(Immutable, TwoRootsShareTheOutputsStateFile) {
  touch(t / "a/IMG_1.jpg", "one");
  touch(t / "b/IMG_1.jpg", "two");
  open({t / "a", t / "b"}, t / "out");
  auto groups = [&] {
    // The lock ends with the lambda. The test takes lib->mu itself only after calling groups(),
    // because the mutex must not be locked twice by one thread.
    std::lock_guard<std::mutex> lock(lib->mu);
    return lib->scanGroups("");
  };
  // One stem in two roots is one photo; rating it keys the display file's root.
  act("", "IMG_1", "rate", 4);
  Json photos = stateJson(t / "out")["photos"];
  ASSERT_EQ(photos.size(), 1u);
  EXPECT_TRUE(photos.contains(t / "a/IMG_1"));
  group g = groups().at("IMG_1");
  // Moving the display file to the second root by hand shows that the key follows the root and not
  // just the stem.
  g.disp.Root = 1;
  std::lock_guard<std::mutex> lock(lib->mu);
  EXPECT_EQ(stateKey(*lib, g), t / "b/IMG_1");
  EXPECT_EQ(stateFor(*lib, 0).path, stateFor(*lib, 1).path);
  EXPECT_EQ(stateFor(*lib, 1).path, t / "out/.brindlex/state.json");
}

TEST_F(Immutable, CopiesAreRecognisedBySizeAndTwoSecondUnit) {
  touch(t / "in/IMG_1.jpg", "original bytes");
  setTime(t / "in/IMG_1.jpg", 10);
  open({t / "in"}, t / "out");
  act("", "IMG_1", "good");
  std::string copy = t / "out/Good/IMG_1.jpg";
  // One second later than the original, but in the same unit: 10 / 2 and 11 / 2 are both 5, so the
  // copy is still recognised and the original stays hidden.
  setTime(copy, 11);
  EXPECT_EQ(fileSig(copy), std::to_string(fs::file_size(copy)) + ":5");
  EXPECT_EQ(fileSig(copy), fileSig(t / "in/IMG_1.jpg"));
  EXPECT_EQ(fileSig(t / "in/none.jpg"), "");
  EXPECT_EQ(shown(), std::vector<std::string>{});

  // Another program saved the copy again: it is a photo of its own now.
  touch(copy, "reworked bytes, longer");
  // The signature goes from 14:5 to 22:250, so no pile file matches the original any more and it
  // is listed again.
  setTime(copy, 500);
  EXPECT_EQ(shown(), std::vector<std::string>{"IMG_1"});
  // The edited copy is kept because its createdSig differs from the one noted at the copy, but the
  // decision is still taken back, which leaves no record.
  EXPECT_EQ(undo(), "undo incomplete: IMG_1.jpg changed after it was copied, so it was kept");
  EXPECT_EQ(slurp(copy), "reworked bytes, longer");
  EXPECT_EQ(stateJson(t / "out")["photos"].size(), 0u);
  EXPECT_EQ(undo(), "nothing to undo");
}

TEST_F(Immutable, ErasingChecksWhatTheUserSaw) {
  touch(t / "in/IMG_1.jpg", "one");
  touch(t / "in/IMG_2.jpg", "two");
  touch(t / "in/IMG_3.jpg", "three");
  open({t / "in"}, t / "out");
  // Before the first delete there is no folder to list, and the answer is an empty listing, not an
  // error.
  EraseListing empty = EraseInfo(*lib);
  EXPECT_TRUE(empty.dirs.empty());
  EXPECT_EQ(empty.photos, 0);
  EXPECT_EQ(empty.files, 0);

  act("", "IMG_1", "delete");
  act("", "IMG_2", "delete");
  // A file that is no photo, a sidecar on its own and the metadata folder are not part of the
  // count, which stays at 2, and must outlive the erase.
  touch(t / "out/Delete/notes.txt", "keep me");
  touch(t / "out/Delete/IMG_9.xmp", "sidecar only");
  touch(t / "out/Delete/.brindlex/keep", "meta");
  EraseListing seen = EraseInfo(*lib);
  ASSERT_EQ(seen.dirs.size(), 1u);
  EXPECT_EQ(seen.dirs[0].dir, t / "out/Delete");
  EXPECT_EQ(seen.photos, 2);
  EXPECT_EQ(seen.files, 2);
  EXPECT_EQ(seen.token.size(), 64u);

  // The token is right and the count wrong, so this reaches the check of the number.
  auto stale = EraseDeletes(*lib, 3, seen.token);
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error().message(), "Delete now holds 2 files, not the 3 confirmed; check again");
  // The same number of files, one of them another.
  ASSERT_TRUE(Undo(*lib).ok());
  act("", "IMG_3", "delete");
  auto swapped = EraseDeletes(*lib, 2, seen.token);
  ASSERT_FALSE(swapped.ok());
  EXPECT_EQ(swapped.error().message(), "Delete changed since you checked it; check again");
  EXPECT_TRUE(fs::exists(t / "out/Delete/IMG_3.jpg"));

  // The refused attempts erased nothing, and a fresh listing gives a token that fits.
  seen = EraseInfo(*lib);
  auto done = EraseDeletes(*lib, seen.files, seen.token);
  ASSERT_TRUE(done.ok()) << done.error().message();
  EXPECT_EQ(done->photos, 2);
  EXPECT_EQ(done->files, 2);
  EXPECT_TRUE(done->errors.empty());
  EXPECT_FALSE(fs::exists(t / "out/Delete/IMG_1.jpg"));
  EXPECT_FALSE(fs::exists(t / "out/Delete/IMG_3.jpg"));
  for (const char* kept : {"notes.txt", "IMG_9.xmp", ".brindlex/keep"})
    EXPECT_TRUE(fs::exists(t / "out/Delete/" + kept)) << kept;
  int records = 0;
  std::set<std::string> ids;
  for (const char* folder : {"out", "out/Delete"})
    for (const logEntry& e : readLogs(t / folder, true, kDevice))
      if (e.action == "erase" && ids.insert(e.id).second) {
      ++records;
      EXPECT_EQ(e.mode, "erase");
      EXPECT_EQ(e.folder, "Delete");
    }
  EXPECT_EQ(records, 2);
  EXPECT_EQ(stateJson(t / "out")["erased"].size(), 2u);
  // IMG_2 is back because its delete was undone. IMG_1 and IMG_3 stay hidden by their erased
  // signatures.
  EXPECT_EQ(shown(), std::vector<std::string>{"IMG_2"});
  EXPECT_EQ(undo(), "nothing to undo");
  open({t / "in"}, t / "out");
  EXPECT_EQ(undo(), "nothing to undo") << "after a restart too";
  EXPECT_EQ(shown(), std::vector<std::string>{"IMG_2"});
}

TEST_F(Immutable, AfterAnEraseNoStepComesBackWithARestart) {
  touch(t / "in/IMG_1.jpg", "one");
  touch(t / "in/IMG_2.jpg", "two");
  open({t / "in"}, t / "out");
  // More steps than an opening loads, so that the oldest is not on the stack.
  for (int i = 0; i < 201; ++i) act("", "IMG_1", "rate", 1 + i % 2);
  act("", "IMG_2", "delete");
  // The erase happens in a library that loaded only part of the steps; the older ones must not
  // return at the next opening either.
  open({t / "in"}, t / "out");
  auto seen = EraseInfo(*lib);
  ASSERT_TRUE(EraseDeletes(*lib, seen.files, seen.token).ok());
  open({t / "in"}, t / "out");
  EXPECT_EQ(undo(), "nothing to undo");
}

TEST_F(Immutable, UndoAfterARestartRestoresTheRecord) {
  touch(t / "in/IMG_1.jpg", "one");
  open({t / "in"}, t / "out");
  act("", "IMG_1", "rate", 5);
  act("", "IMG_1", "good");
  open({t / "in"}, t / "out");
  EXPECT_EQ(undo(), "");
  // The field is left out of the file when false, hence the default. The rating of 5 is still
  // there and needs the second undo.
  EXPECT_EQ(stateJson(t / "out")["photos"][t / "in/IMG_1"].value("decided", false), false);
  open({t / "in"}, t / "out");
  EXPECT_EQ(undo(), "");
  // The photo had no record before its first rating, so the undo removes the key instead of
  // storing a rating of 0.
  EXPECT_EQ(jsonEncode(stateJson(t / "out")), R"({"photos":{}})");
}

TEST_F(Immutable, LibrariesOverOneOutputKeepEachOthersDecisions) {
  for (int i = 1; i <= 4; ++i) touch(t / ("in/IMG_" + std::to_string(i) + ".jpg"), std::to_string(i));
  auto a = opened({t / "in"}, t / "out", false);
  auto b = opened({t / "in"}, t / "out", true);
  // The two libraries take turns, so from the second rating on the last save was by the other one.
  // A save from its own memory would lose records, and fewer than 4 would be left.
  std::vector<Library*> libs = {a.get(), b.get(), a.get(), b.get()};
  for (int i = 1; i <= 4; ++i) {
    // Each reads the file first, so the other's next save must read it again.
    (void)libs[size_t(i - 1)]->State();
    auto r = ActAt(*libs[size_t(i - 1)], {"", "IMG_" + std::to_string(i), 0}, "rate", i, "");
    ASSERT_TRUE(r.ok()) << r.error().message();
  }
  Json photos = stateJson(t / "out")["photos"];
  ASSERT_EQ(photos.size(), 4u) << jsonEncode(photos);
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(photos[t / ("in/IMG_" + std::to_string(i))]["rating"], i);
}

TEST_F(Immutable, ASaveReadsTheFileAgain) {
  touch(t / "in/IMG_1.jpg", "one");
  std::string path = t / "out/.brindlex/state.json";
  // Ratings 1 and 2 take one digit each, so both versions have the same size, and setTime gives
  // them the same time.
  auto with = [&](int rating) {
    return R"({"photos":{")" + t / "in/IMG_2" + R"(":{"rating":)" + std::to_string(rating) + R"(,"edit":{}}}})";
  };
  touch(path, with(1));
  setTime(path, 1000);
  open({t / "in"}, t / "out");
  (void)lib->State();
  // Another device saved meanwhile, in a way a stat cannot tell.
  touch(path, with(2));
  setTime(path, 1000);
  // stateAt sees no difference and keeps the old records. Only the read inside save finds the
  // rating of 2; without it the 1 from memory would be written back.
  act("", "IMG_1", "rate", 3);
  Json photos = stateJson(t / "out")["photos"];
  EXPECT_EQ(photos[t / "in/IMG_2"]["rating"], 2) << jsonEncode(photos);
  EXPECT_EQ(photos[t / "in/IMG_1"]["rating"], 3);
}

#ifdef BRINDLEX_TEST_HOOKS
// Another process takes state.lock before it reads and saves: the lock is
// held while the new file takes its name, so an attempt of another
// descriptor to take it then fails.
TEST_F(Immutable, TheSaveHoldsTheLockAtItsRename) {
  touch(t / "in/IMG_1.jpg", "one");
  open({t / "in"}, t / "out");
  std::string state = t / "out/.brindlex/state.json", lock = t / "out/.brindlex/state.lock";
  int renames = 0, refused = 0;
  vfs::testOnOp([&](int64_t, std::string_view op, std::string_view path) {
    // Only the rename that puts a new state.json in place counts. The copy into Good may rename
    // files too.
    if (op != "rename" || std::string(path).rfind(state + ".tmp-", 0) != 0) return;
    renames++;
    // flock belongs to the open file, not to the process, so a second descriptor is refused here
    // just as another process would be.
    int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    // LOCK_NB makes the attempt return at once with EWOULDBLOCK; a waiting one would hang, since
    // the holder is the save that is calling this hook.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) refused++;
    ::close(fd);
  });
  act("", "IMG_1", "rate", 3);
  act("", "IMG_1", "good");
  // The hook refers to local variables of this test, so it is removed before they go.
  vfs::testOnOp(nullptr);
  EXPECT_EQ(renames, 2) << "each action saves the state file once";
  EXPECT_EQ(refused, renames) << "state.json took its new name without state.lock held";
}
#endif

TEST_F(Immutable, AStateFileThatDoesNotParseIsMovedAside) {
  touch(t / "in/IMG_1.jpg", "one");
  touch(t / "out/.brindlex/state.json", "{not json");
  open({t / "in"}, t / "out");
  act("", "IMG_1", "rate", 2);
  EXPECT_EQ(slurp(t / "out/.brindlex/state.json.bad"), "{not json");
  EXPECT_EQ(stateJson(t / "out")["photos"].size(), 1u);
  auto w = lib->Warnings();
  // One warning in all: after the move the file counts as missing, and the next one read is the
  // one written by the rating.
  ASSERT_EQ(w.size(), 1u);
  EXPECT_NE(w[0].find("moved aside"), std::string::npos) << w[0];
}

TEST_F(Immutable, NamesFromTheStateFileStayInsideThePile) {
  touch(t / "in/IMG_1.jpg", "one");
  touch(t / "out/.brindlex/state.json",
        R"({"photos":{")" + t / "in/IMG_1" +
            R"(":{"tags":["../x","a/b","", "beach"],"votes":{"Ann":3,"../y":1,"bob":2},"edit":{}}}})");
  open({t / "in"}, t / "out");
  act("", "IMG_1", "good");
  // Besides the two expected folders the parent is listed, where a name such as ../x would have
  // put a file. The original and its copy make 2.
  EXPECT_EQ(testing::inventory({t / "out", t / "in", t.path()}).size(), 2u);
  EXPECT_TRUE(fs::exists(t / "out/Good/IMG_1_beach___bob2.jpg"));
  auto w = lib->Warnings();
  ASSERT_EQ(w.size(), 1u) << fmt::format("{}", fmt::join(w, "\n"));
  // Three tags (../x, a/b and the empty one) and two votes (Ann and ../y) are left out. The file
  // is read several times, but warnedDropped keeps it at one warning.
  EXPECT_NE(w[0].find("left out 5"), std::string::npos) << w[0];
}

#ifdef BRINDLEX_TEST_HOOKS
// Whichever file operation of a copy, a state-file rating or their undo
// fails, the inputs stay as they were, no partial file bears a photo's name,
// and state.json parses and holds the decision from before or after.
TEST_F(Immutable, AFailingFileOperationLeavesAConsistentState) {
  struct Scenario {
    const char* name;
    std::function<void(Immutable&)> setup;
    std::function<Status(Immutable&)> run;
  };
  auto actStatus = [](Immutable& x, const char* action, int64_t rating) {
    auto r = ActAt(*x.lib, {"", "IMG_1", 0}, action, rating, "");
    return r.ok() ? Status() : Status(r.error());
  };
  auto undoStatus = [](Immutable& x) {
    auto r = Undo(*x.lib);
    return r.ok() ? Status() : Status(r.error());
  };
  std::vector<Scenario> scenarios = {
      {"copy", [](Immutable&) {}, [&](Immutable& x) { return actStatus(x, "good", 0); }},
      {"rating", [](Immutable&) {}, [&](Immutable& x) { return actStatus(x, "rate", 4); }},
      {"undo of a copy", [&](Immutable& x) { ASSERT_TRUE(actStatus(x, "good", 0).ok()); }, undoStatus},
      {"undo of a rating", [&](Immutable& x) { ASSERT_TRUE(actStatus(x, "rate", 4).ok()); }, undoStatus},
  };
  for (const Scenario& sc : scenarios) {
    int64_t ops = -1;
    // The round with k = 0 lets nothing fail and counts the operations in ops. The next rounds let
    // operation 1, 2 and so on fail, and the last, ops + 1, lies beyond the counted ones.
    for (int64_t k = 0; k == 0 || k <= ops + 1; ++k) {
      SCOPED_TRACE(fmt::format("{}, operation {} failing", sc.name, k));
      TempDir d;
      std::string in = d / "in", out = d / "out";
      touch(in + "/IMG_1.jpg", std::string(9000, 'p'));
      touch(in + "/IMG_1.xmp", "<x/>");
      // A record of another photo is in the file from the start, so that a save which drops the
      // rest is noticed.
      touch(out + "/.brindlex/state.json", R"({"photos":{")" + in + R"(/IMG_2":{"rating":1,"edit":{}}}})");
      open({in}, out);
      // Runs before the snapshot, the inventory and the failure are set up, so an undo scenario
      // starts from a finished action.
      sc.setup(*this);
      const std::string before = snapshot(in, false);
      auto inv = testing::inventory({in});
      auto stateBefore = jsonDecode(slurp(out + "/.brindlex/state.json"));
      vfs::testFailOp(k);
      Status s = sc.run(*this);
      // The count is read before testFailOp is called again below.
      if (k == 0) ops = vfs::testOpCount();
      vfs::testFailOp(0);
      if (k == 0) {
        ASSERT_TRUE(s.ok()) << s.error().message();
      }
      EXPECT_EQ(before, snapshot(in, false));
      std::string problems = testing::inventoryProblems(inv, testing::inventory({in, out}), true);
      EXPECT_EQ(problems, "");
      auto now = jsonDecode(slurp(out + "/.brindlex/state.json"));
      ASSERT_TRUE(now.ok()) << slurp(out + "/.brindlex/state.json");
      EXPECT_EQ((*now)["photos"][in + "/IMG_2"]["rating"], 1) << "another photo's record stays";
      // A missing record reads as an empty object on both sides, so none before and none after
      // compare as equal.
      Json rec = (*now)["photos"].value(in + "/IMG_1", Json::object());
      Json was = stateBefore.ok() ? (*stateBefore)["photos"].value(in + "/IMG_1", Json::object()) : Json::object();
      bool changed = rec != was;
      if (!s.ok()) {
        EXPECT_FALSE(changed) << "a failed action leaves the record: " << s.error().message();
      }
      // Both undo scenarios begin with a record made by the setup, so a successful undo has to
      // change it.
      if (s.ok() && std::string(sc.name).rfind("undo", 0) == 0) {
        EXPECT_TRUE(changed) << "an undo that answers success put the record back";
      }
      bool copied = fs::exists(out + "/Good/IMG_1.jpg");
      if (std::string(sc.name) == "copy") {
        // Holds in both directions: success needs the copy in Good, and after a failure none may
        // be left there.
        EXPECT_EQ(copied, s.ok()) << "copies stand exactly when it worked";
        if (s.ok()) {
          EXPECT_EQ(rec.value("decided", false), true);
        }
      }
    }
    // If the hooks counted nothing, the rounds above would pass without a failure ever being
    // tried.
    EXPECT_GT(ops, 0) << sc.name;
  }
}
#endif

TEST(StateRecords, EmptyAndCleaned) {
  stateRec r;
  EXPECT_TRUE(emptyRec(r));
  r.edit.Crop = {0.1, 0.1};
  EXPECT_TRUE(emptyRec(r)) << "a crop of other than 4 numbers is none";
  r.edit.Crop = {0.1, 0.1, 0.5, 0.5};
  EXPECT_FALSE(emptyRec(r));
  stateRec t;
  // Two of the six go: 41 bytes is one over the limit, and a space is not allowed. The letter
  // outside ASCII and the hyphen are.
  t.Tags = {"ok", std::string(41, 'a'), std::string(40, 'a'), "sch\u00f6n", "two words", "x-1"};
  int dropped = 0;
  t = cleanRec(t, &dropped);
  EXPECT_EQ(t.Tags, (std::vector<std::string>{"ok", std::string(40, 'a'), "sch\u00f6n", "x-1"}));
  EXPECT_EQ(dropped, 2);
}

}  // namespace
}  // namespace brindlex
