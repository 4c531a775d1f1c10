/*
 * Checks the metadata log against what lies on disk: files are moved or copied, the change is
 * recorded through a Library, and the resulting lines are compared as text or JSON, while
 * hand-written and damaged lines go to the readers. The LogTest fixture gives each test its own
 * folders and swaps process-wide settings in and out around it. Calls to logAction and historyOf
 * are made with lib.mu held. Index files are written apart from the log, so a test that looks at
 * one calls flushIndexes first. The last test needs no fixture and drives the line reader and
 * appender directly.
 */
#include "core/library/metadata_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "core/library/file_index.h"
#include "core/library/hybrid_clock.h"
#include "core/library/json_lines.h"
#include "core/library/library.h"
#include "core/library/test_tree.h"
#include "core/platform/settings_dir.h"
#include "internal/base/gofmt.h"
#include "internal/base/log.h"

namespace brindlex {
namespace {

using testing::slurp;
using testing::TempDir;
using testing::touch;
namespace fs = std::filesystem;

// getline drops the line feed and also returns a last line that has none, so the count does not
// show whether the file ended properly; tests that care compare the slurped text.
std::vector<std::string> linesOf(const std::string& path) {
  std::vector<std::string> out;
  std::istringstream in(slurp(path));
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Each decode result is dereferenced unchecked, so this is only for files in which every line is
// valid JSON. Tests with broken lines go through readLogFile instead.
std::vector<Json> entriesIn(const std::string& path) {
  std::vector<Json> out;
  for (const std::string& l : linesOf(path)) out.push_back(*jsonDecode(l));
  return out;
}

// SetUp changes settings that outlive the fixture object, so whatever is added there needs its
// counterpart in TearDown, or it leaks into the next test.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setDataDirForTest(settings.path());
    setBackgroundOnSource([] { return false; });
    // An hour is far longer than a test runs, which keeps the timed index write from happening
    // before a test has checked that index.json is still absent.
    setIndexFlushDelay(std::chrono::hours(1));
    logCaptureForTest(&log);
  }
  void TearDown() override {
    // The capture points at the member log, so it has to be detached before the fixture is
    // destroyed.
    logCaptureForTest(nullptr);
    setBackgroundOnSource(nullptr);
    setIndexFlushDelay(std::chrono::seconds(2));
    setDataDirForTest("");
  }
  // Spells the path out instead of calling logFileName, so that a changed file name fails the
  // tests rather than changing along with them.
  std::string logOf(const std::string& folder, const std::string& dev = "dev-a") {
    return folder + "/.brindlex/log-" + dev + ".jsonl";
  }
  // Moves files as an action would and records it.
  std::string moveAndLog(Library& lib, int root, actionLog act) {
    // A pair with an empty side stands for a file that appears or disappears, so there is nothing
    // to rename. The renames come before logAction because the entry describes files already at
    // their new place, hashes included.
    for (const auto& [from, to] : act.files)
      if (!from.empty() && !to.empty()) {
        fs::create_directories(fs::path(to).parent_path());
        fs::rename(from, to);
      }
    // Taken here and not by the caller: std::mutex is not recursive, so a test that already holds
    // lib.mu must not call moveAndLog.
    std::lock_guard<std::mutex> lock(lib.mu);
    return lib.logAction(root, act);
  }
  TempDir settings, t;
  std::string log;
};

TEST_F(LogTest, AMoveIsRecordedInBothFolders) {
  // f[5] is the first letter of the extension, so the three files hold 5000 bytes of 'j', 'C' and
  // 'x'. Equal sizes with different content keep their hashes apart.
  for (const char* f : {"in/a.jpg", "in/a.CR2", "in/a.xmp"}) touch(t / f, std::string(5000, f[5]));
  Library lib("dev-a");
  ASSERT_TRUE(lib.OpenOpts({t / "in"}, "", false, false, false, "").ok());
  actionLog act{"", "good", "", "a", "Good/a", 0, "", "", {}, ""};
  for (const char* ext : {".CR2", ".jpg", ".xmp"})
    act.files.emplace_back(t / ("in/a" + std::string(ext)), t / ("in/Good/a" + std::string(ext)));
  std::string id = moveAndLog(lib, 0, act);

  // The source log is read as raw text to check member order and omissions, the destination log as
  // JSON to check the paths and hashes.
  auto src = linesOf(logOf(t / "in"));
  auto dst = entriesIn(logOf(t / "in/Good"));
  ASSERT_EQ(src.size(), 1u);
  ASSERT_EQ(dst.size(), 1u);
  Json s = *jsonDecode(src[0]);
  EXPECT_EQ(s["id"], id);
  // Only id, time, zone and hlc are taken from the line itself, as they differ on each run. All
  // the rest is fixed text, which also proves that empty members such as folder and rating are
  // left out and that the source side carries no hashes.
  EXPECT_EQ(src[0], "{\"id\":\"" + id + "\",\"time\":\"" + s["time"].get<std::string>() + "\",\"zone\":\"" +
                        s["zone"].get<std::string>() + "\",\"hlc\":" + std::to_string(s["hlc"].get<uint64_t>()) +
                        ",\"device\":\"dev-a\",\"action\":\"good\",\"stem\":\"a\",\"to\":\"Good/a\",\"files\":[[\"a."
                        "CR2\",\"Good/a.CR2\"],[\"a.jpg\",\"Good/a.jpg\"],[\"a.xmp\",\"Good/a.xmp\"]]}");
  // The id is the clock value in hex without padding, then a dash and the device.
  EXPECT_EQ(id, fmt::format("{:x}-dev-a", s["hlc"].get<uint64_t>()));
  // 24 characters is the length of "2024-05-01T07:30:00.250Z": 10 for the date, 12 for the time
  // with milliseconds, plus "T" and "Z".
  EXPECT_EQ(s["time"].get<std::string>().size(), 24u);
  // Both lines describe one change, so they carry one identity and one clock value.
  for (const char* k : {"id", "time", "zone", "hlc"}) EXPECT_EQ(dst[0][k], s[k]) << k;
  // Paths are relative to the folder that holds the log: seen from in/Good, the old place of a.jpg
  // is one level up.
  EXPECT_EQ(dst[0]["files"], Json::parse(R"([["../a.CR2","a.CR2"],["../a.jpg","a.jpg"],["../a.xmp","a.xmp"]])"));
  ASSERT_EQ(dst[0]["hashes"].size(), 3u);
  auto facts = lib.factsOf(t / "in/Good/a.jpg");
  ASSERT_TRUE(facts);
  EXPECT_EQ(dst[0]["hashes"]["a.jpg"], factsJson(*facts));
  // The comparison above would also pass if both sides were wrong in the same way; the known size
  // rules that out.
  EXPECT_EQ(dst[0]["hashes"]["a.jpg"]["size"], 5000);

  // The folder's index is written in a batch, not by the log write itself.
  EXPECT_FALSE(fs::exists(t / "in/Good/.brindlex/index.json"));
  flushIndexes();
  auto idx = jsonDecode(slurp(t / "in/Good/.brindlex/index.json"));
  ASSERT_TRUE(idx.ok());
  EXPECT_EQ((*idx)["files"]["a.jpg"], factsJson(*facts));

  // A removed photo's entry goes at the next write of the index.
  fs::remove(t / "in/Good/a.jpg");
  touch(t / "in/b.jpg", "b");
  // Moving b.jpg into the same folder gives its index a reason to be written again. That write
  // drops a.jpg, which is gone from disk, and must keep a.CR2, which is still there.
  moveAndLog(lib, 0, actionLog{"", "good", "", "b", "Good/b", 0, "", "", {{t / "in/b.jpg", t / "in/Good/b.jpg"}}, ""});
  flushIndexes();
  idx = jsonDecode(slurp(t / "in/Good/.brindlex/index.json"));
  EXPECT_FALSE((*idx)["files"].contains("a.jpg"));
  EXPECT_TRUE((*idx)["files"].contains("a.CR2"));
  EXPECT_TRUE((*idx)["files"].contains("b.jpg"));
}

TEST_F(LogTest, ImmutableCopiesLeaveTheInputUntouched) {
  touch(t / "in/a.jpg", "jpeg");
  Library lib("dev-a");
  ASSERT_TRUE(lib.OpenOpts({t / "in"}, t / "out", true, false, false, "").ok());
  // The copy is made by hand because moveAndLog renames, which would take a.jpg out of the input
  // folder.
  fs::create_directories(t / "out/Good");
  fs::copy_file(t / "in/a.jpg", t / "out/Good/a.jpg");
  actionLog act{"", "good", "", "a", "Good/a", 0, "", "copy", {{t / "in/a.jpg", t / "out/Good/a.jpg"}}, ""};
  std::lock_guard<std::mutex> lock(lib.mu);
  lib.logAction(0, act);
  EXPECT_FALSE(fs::exists(t / "in/.brindlex"));
  auto e = entriesIn(logOf(t / "out/Good"));
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0]["mode"], "copy");
  // The log lies in out/Good, so the path climbs two levels to the common parent before it goes
  // down into in.
  EXPECT_EQ(e[0]["files"], Json::parse(R"([["../../in/a.jpg","a.jpg"]])"));
}

TEST_F(LogTest, ChangesWithoutFilesGoToTheLibrarysLogFolder) {
  fs::create_directories(t / "in1");
  fs::create_directories(t / "in2");
  Library lib("dev-a");
  actionLog edit{"", "edit", "", "a", "", 0, "", "", {}, "rotate 90, crop []"};
  ASSERT_TRUE(lib.OpenOpts({t / "in1", t / "in2"}, "", false, false, false, "").ok());
  {
    std::lock_guard<std::mutex> lock(lib.mu);
    lib.logAction(1, edit);
    lib.logAction(7, edit);  // no such root: the first input folder
  }
  EXPECT_EQ(entriesIn(logOf(t / "in2")).size(), 1u);
  // This one entry comes from root 7 alone, since the entry for root 1 went to in2.
  EXPECT_EQ(entriesIn(logOf(t / "in1")).size(), 1u);
  EXPECT_EQ(entriesIn(logOf(t / "in1"))[0]["note"], "rotate 90, crop []");
  ASSERT_TRUE(lib.OpenOpts({t / "in1", t / "in2"}, t / "out", false, false, false, "").ok());
  {
    std::lock_guard<std::mutex> lock(lib.mu);
    lib.logAction(1, edit);
  }
  EXPECT_EQ(entriesIn(logOf(t / "out")).size(), 1u);
  // Still one entry: with an output folder open, the edit for root 1 went to out and no longer to
  // in2.
  EXPECT_EQ(entriesIn(logOf(t / "in2")).size(), 1u);
}

TEST_F(LogTest, HistoryTravelsWithTheFiles) {
  touch(t / "in/a.jpg", "a");
  touch(t / "in/a.xmp", "x");
  Library lib("dev-a");
  ASSERT_TRUE(lib.OpenOpts({t / "in"}, "", false, false, false, "").ok());
  {
    std::lock_guard<std::mutex> lock(lib.mu);
    // 80 entries about the photo, one naming both files, one with a history
    // and a step of its own, one about another photo.
    for (int i = 0; i < 78; ++i)
      lib.logAction(0, actionLog{"", "rate", "", "a", "a", i % 9, "", "", {{t / "in/a.jpg", t / "in/a.jpg"}}, ""});
    // Names both files that are moved below, so it is found once for each of them.
    lib.logAction(0, actionLog{"", "rate", "", "a", "a", 5, "", "", {{t / "in/a.jpg", t / "in/a.jpg"}, {t / "in/a.xmp", t / "in/a.xmp"}}, ""});
    // Newer than the other entries so far, yet it must not show up in the history that a.jpg and
    // a.xmp take along.
    lib.logAction(0, actionLog{"", "rate", "", "b", "b", 1, "", "", {{t / "in/b.jpg", t / "in/b.jpg"}}, ""});
  }
  // Created last, so it has the newest clock value, and it is written to the log of dev-b. It can
  // reach the history only if the move reads all devices' files, not just the one of dev-a.
  logEntry nested = newEntry("rate", "dev-b");
  nested.files = {{"a.xmp", "a.xmp"}};
  nested.history = {newEntry("old", "dev-b")};
  nested.undo = undoOp{};
  ASSERT_TRUE(appendEntry(t / "in", nested, "dev-b").ok());

  size_t before = 0;
#ifdef BRINDLEX_TEST_HOOKS
  // The counter runs on across tests, so only the difference over the move means anything.
  before = mergedLogReadsForTest();
#endif
  moveAndLog(lib, 0,
             actionLog{"", "good", "", "a", "Good/a", 0, "", "", {{t / "in/a.jpg", t / "in/Good/a.jpg"}, {t / "in/a.xmp", t / "in/Good/a.xmp"}}, ""});
#ifdef BRINDLEX_TEST_HOOKS
  EXPECT_EQ(mergedLogReadsForTest() - before, 1u);  // one read of the source folder for both files
#endif
  (void)before;
  auto e = entriesIn(logOf(t / "in/Good"));
  ASSERT_EQ(e.size(), 1u);
  const Json& h = e[0]["history"];
  // 79 entries name a.jpg, 2 name a.xmp (the one naming both counts twice): the newest 50 of 81.
  ASSERT_EQ(h.size(), 50u);
  // History is oldest first, so the last element is the newest: the dev-b entry. Its own history
  // and undo step are dropped, which keeps entries from growing with each further move.
  EXPECT_EQ(h[49]["device"], "dev-b");
  EXPECT_FALSE(h[49].contains("history"));
  EXPECT_FALSE(h[49].contains("undo"));
  // Positions 47 and 48 are the same entry, once for a.jpg and once for a.xmp. Both copies take a
  // place among the 50.
  EXPECT_EQ(h[47]["files"].size(), 2u);
  EXPECT_EQ(h[48]["files"].size(), 2u);
  EXPECT_EQ(h[47]["id"], h[48]["id"]);
  // historyOf reads the same merged log.
  std::lock_guard<std::mutex> lock(lib.mu);
  // Three: the entry naming both files, the one from dev-b, and the move, which was logged in this
  // folder too.
  EXPECT_EQ(lib.historyOf(t / "in", "a.xmp").size(), 3u);  // and the move itself
  EXPECT_EQ(lib.historyOf(t / "in", "b.jpg").size(), 1u);
}

TEST_F(LogTest, ReadingSkipsBadLinesAndConvertsTheOlderLog) {
  fs::create_directories(t / "f/.brindlex/legacy");
  logEntry good = newEntry("rate", "dev-a");
  // A clock value holds Unix milliseconds above its low 16 bits, so adding 3,600,000 before the
  // shift puts it one hour ahead.
  uint64_t ahead = (uint64_t(nowUnixMillis()) + 3'600'000) << 16;
  good.hlc = ahead;
  // In order: broken JSON, an empty action, an hlc given as a string, a blank line, the good entry
  // ending in CR LF, and an entry with member names in another case plus an unknown member. Only
  // the last two are to be read.
  std::string lines = "{broken\n" + jsonCompact(Json{{"id", "x"}, {"hlc", 5}, {"action", ""}}) + "\n" +
                      jsonCompact(Json{{"id", "y"}, {"hlc", "5"}, {"action", "rate"}}) + "\n" + "\n" +
                      jsonCompact(logEntryJson(good)) + "\r\n" + jsonCompact(Json{{"ID", "z"}, {"HLC", 7}, {"Action", "bad"}, {"unknown", 1}}) + "\n";
  touch(t / "f/.brindlex/log-dev-a.jsonl", lines);
  // Only the first line is usable. The second has a space for the "T" and no zone, the third names
  // 30 February, the fourth has an empty action.
  touch(t / "f/.brindlex/legacy/actions.jsonl",
        "{\"time\":\"2021-03-04T05:06:07.5+01:00\",\"action\":\"good\",\"folder\":\"\",\"stem\":\"IMG_1\",\"to\":\"Good/"
        "IMG_1\",\"files\":[[\"IMG_1.jpg\",\"Good/IMG_1.jpg\"]],\"user\":\"ann\"}\n"
        "{\"time\":\"2021-03-04 05:06:07\",\"action\":\"good\"}\n"
        "{\"time\":\"2021-02-30T05:06:07Z\",\"action\":\"good\"}\n"
        "{\"time\":\"2021-03-04T05:06:07Z\",\"action\":\"\"}\n");
  auto own = readLogFile(t / "f/.brindlex/log-dev-a.jsonl");
  ASSERT_EQ(own.size(), 2u);
  // One file is returned in file order, so the good entry comes before "z" although its clock
  // value is far larger.
  EXPECT_EQ(own[0].id, good.id);
  EXPECT_EQ(own[1].id, "z");
  // A value an hour ahead moves the clock on.
  EXPECT_GT(logClock().now(), ahead);

  auto legacy = readLegacyLog(t / "f/.brindlex/legacy/actions.jsonl");
  ASSERT_EQ(legacy.size(), 1u);
  // The older log has no ids, so one is built from its time exactly as written. The time member is
  // converted: 05:06:07.5 at +01:00 becomes 04:06:07.500Z.
  EXPECT_EQ(legacy[0].id, "legacy-2021-03-04T05:06:07.5+01:00");
  EXPECT_EQ(legacy[0].time, "2021-03-04T04:06:07.500Z");
  EXPECT_EQ(legacy[0].zone, "+01:00");
  EXPECT_EQ(legacy[0].device, "");
  EXPECT_EQ(legacy[0].user, "ann");
  // The converted time in milliseconds, with the low 16 bits zero.
  EXPECT_EQ(legacy[0].hlc, uint64_t(1614830767500) << 16);
  EXPECT_EQ(legacy[0].files, (std::vector<filePair>{{"IMG_1.jpg", "Good/IMG_1.jpg"}}));

  // The merged read: every device's file, then the older log, by clock value.
  auto all = readLogs(t / "f", false, "dev-a");
  // Sorted by clock value: "z" with 7, the 2021 entry, then the one an hour ahead. The older log
  // is placed by its time and not simply put last.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].id, "z");
  EXPECT_EQ(all[1].id, legacy[0].id);
  EXPECT_EQ(all[2].id, good.id);
  EXPECT_EQ(readLogs(t / "f", true, "dev-a").size(), 2u);
  EXPECT_TRUE(readLogs(t / "none", false, "dev-a").empty());
}

// Every field, as the log's line format gives it: the writer is checked
// against fixed text, not against its own reading.
TEST_F(LogTest, EntryLinesAreTheFixedFormat) {
  logEntry e;
  e.id = "18f330f6dba0001-dev-a";
  e.time = "2024-05-01T07:30:00.250Z";
  e.zone = "+02:00";
  // 1714548600250 is 18f330f6dba in hex; shifted by 16 bits and with 1 added it becomes
  // 18f330f6dba0001, the first part of the id above.
  e.hlc = (uint64_t(1714548600250) << 16) + 1;
  e.device = "dev-a";
  e.user = "ann";
  e.action = "step";
  e.folder = "Good";
  e.stem = "a";
  e.to = "Bad/a__3";
  e.rating = 3;
  e.mode = "copy";
  e.note = "left \"a.xmp\"";
  // One file that appeared and one that went away, so an empty side is checked in both positions.
  e.files = {{"", "a.jpg"}, {"b.jpg", ""}};
  // The empty and zero members after "s" must be missing from the expected line.
  e.hashes["a.jpg"] = fileFacts{1, 2, "h", "s", "", "", "", 0, 0};
  undoOp u;
  u.Stem = "a";
  u.Renames = {{"/p/a.jpg", "/p/Good/a.jpg"}};
  e.undo = u;
  e.undone = "x";
  logEntry h;
  h.id = "1-dev-b";
  h.time = "1970-01-01T00:00:00.000Z";
  h.zone = "+00:00";
  h.hlc = 1;
  h.device = "dev-b";
  h.action = "rate";
  h.rating = 2;
  h.undo = u;       // never nested
  h.history = {h};  // never nested
  e.history = {h};
  // The undo object differs from the entry around it: its empty members are written out, as "", 0,
  // false or null.
  const std::string want =
      "{\"id\":\"18f330f6dba0001-dev-a\",\"time\":\"2024-05-01T07:30:00.250Z\",\"zone\":\"+02:00\","
      "\"hlc\":112364657065984001,\"device\":\"dev-a\",\"user\":\"ann\",\"action\":\"step\",\"folder\":\"Good\","
      "\"stem\":\"a\",\"to\":\"Bad/a__3\",\"rating\":3,\"mode\":\"copy\",\"note\":\"left \\\"a.xmp\\\"\","
      "\"files\":[[\"\",\"a.jpg\"],[\"b.jpg\",\"\"]],"
      "\"hashes\":{\"a.jpg\":{\"size\":1,\"mtime\":2,\"headsha256\":\"h\",\"3samplesha256\":\"s\"}},"
      "\"undo\":{\"Folder\":\"\",\"Stem\":\"a\",\"Root\":0,\"Renames\":[{\"From\":\"/p/a.jpg\",\"To\":\"/p/Good/a.jpg\"}],"
      "\"Toggles\":null,\"Batch\":false,\"Edit\":null,\"Created\":null,\"State\":null,\"Tags\":null},"
      "\"undone\":\"x\","
      "\"history\":[{\"id\":\"1-dev-b\",\"time\":\"1970-01-01T00:00:00.000Z\",\"zone\":\"+00:00\",\"hlc\":1,"
      "\"device\":\"dev-b\",\"action\":\"rate\",\"rating\":2}]}";
  // The line appendEntry writes.
  fs::create_directories(t / "f");
  // Goes through the real append, so the comparison also covers the line feed at the end.
  ASSERT_TRUE(appendEntry(t / "f", e, "dev-a").ok());
  EXPECT_EQ(slurp(logOf(t / "f")), want + "\n");
  // A minimal entry leaves out every empty field but hlc and the fixed ones.
  logEntry bare;
  bare.action = "undo";
  // Six members stay even when empty: id, time, zone, hlc, device and action.
  EXPECT_EQ(jsonCompact(logEntryJson(bare)), R"({"id":"","time":"","zone":"","hlc":0,"device":"","action":"undo"})");

  // The reader takes every field of the fixed line back.
  auto back = readLogFile(logOf(t / "f"));
  ASSERT_EQ(back.size(), 1u);
  const logEntry& r = back[0];
  EXPECT_EQ(r.id, e.id);
  EXPECT_EQ(r.time, e.time);
  EXPECT_EQ(r.zone, e.zone);
  EXPECT_EQ(r.hlc, e.hlc);
  EXPECT_EQ(r.device, e.device);
  EXPECT_EQ(r.user, e.user);
  EXPECT_EQ(r.action, e.action);
  EXPECT_EQ(r.folder, e.folder);
  EXPECT_EQ(r.stem, e.stem);
  EXPECT_EQ(r.to, e.to);
  EXPECT_EQ(r.rating, e.rating);
  EXPECT_EQ(r.mode, e.mode);
  EXPECT_EQ(r.note, e.note);
  EXPECT_EQ(r.files, e.files);
  EXPECT_EQ(r.hashes, e.hashes);
  ASSERT_TRUE(r.undo);
  EXPECT_EQ(*r.undo, u);
  EXPECT_EQ(r.undone, e.undone);
  ASSERT_EQ(r.history.size(), 1u);
  EXPECT_EQ(r.history[0].id, "1-dev-b");
  EXPECT_EQ(r.history[0].rating, 2);
  EXPECT_FALSE(r.history[0].undo);
  EXPECT_TRUE(r.history[0].history.empty());
  // Writing the parsed entry again must give the same text, which also covers members not compared
  // above, such as the time and zone of the history entry.
  EXPECT_EQ(jsonCompact(logEntryJson(r)), want);

  // Values above 2^53 stay exact.
  e.hlc = (uint64_t(1) << 62) + 1;
  // Near 2^62 neighbouring doubles are 1024 apart, so a detour through a double would lose the
  // added 1.
  EXPECT_EQ(logEntryFromJson(*jsonDecode(jsonCompact(logEntryJson(e))))->hlc, e.hlc);
  // Wrong types make the line unreadable.
  for (const char* bad : {R"({"action":"x","hlc":-1})", R"({"action":"x","hlc":1.5})", R"({"action":"x","files":[[1,2]]})",
                          R"({"action":"x","rating":"3"})", R"({"action":"x","undo":[]})"})
    EXPECT_FALSE(logEntryFromJson(*jsonDecode(bad))) << bad;
}

TEST_F(LogTest, ATornTailLosesOnlyItsOwnLine) {
  fs::create_directories(t / "f");
  std::vector<logEntry> written;
  for (int i = 0; i < 3; ++i) {
    logEntry e = newEntry("rate", "dev-a");
    e.note = std::string(size_t(i + 1) * 7, 'n');
    ASSERT_TRUE(appendEntry(t / "f", e, "dev-a").ok());
    written.push_back(e);
  }
  std::string path = logOf(t / "f");
  std::string whole = slurp(path);
  // Searching from size - 2 skips the final line feed and finds the one before it; the last line
  // starts one past that.
  size_t lastStart = whole.rfind('\n', whole.size() - 2) + 1;
  // Runs from a cut that removes the whole last line to one that removes just its line feed.
  for (size_t cut = lastStart; cut < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    // The append at the end of each round changes the file, so it is restored before the next cut.
    touch(path, whole);
    fs::resize_file(path, cut);
    auto got = readLogFile(path);
    // Every complete entry reads back; the torn one only when nothing but its line feed is missing.
    size_t want = cut == whole.size() - 1 ? 3 : 2;
    ASSERT_EQ(got.size(), want);
    for (size_t i = 0; i < want; ++i) EXPECT_EQ(got[i].id, written[i].id);
    logEntry next = newEntry("good", "dev-a");
    ASSERT_TRUE(appendEntry(t / "f", next, "dev-a").ok());
    got = readLogFile(path);
    // The new entry has to start on a line of its own. Glued to the torn rest it would be
    // unreadable as well, and the count would stay at want.
    ASSERT_EQ(got.size(), want + 1);
    EXPECT_EQ(got.back().id, next.id);
    std::string after = slurp(path);
    EXPECT_EQ(after.substr(after.rfind('\n', after.size() - 2) + 1), jsonCompact(logEntryJson(next)) + "\n");
  }
}

TEST(JsonLines, OverlongLinesAreSkippedNotTheRest) {
  TempDir t;
  std::string text = "one\n" + std::string(40, 'x') + "\ntwo\r\n" + std::string(25, 'y') + "\n\nthree";
  touch(t / "f.jsonl", text);
  // Every piece size, so that lines and the limit cross piece boundaries.
  for (size_t chunk = 1; chunk <= 9; ++chunk) {
    std::vector<std::string> got;
    // With a limit of 20 the lines of 40 and 25 characters are dropped. The blank line is still
    // handed on, the carriage return after "two" is not, and "three" counts although it has no
    // line feed.
    readJsonLines(t / "f.jsonl", chunk, 20, [&](std::string_view l) { got.emplace_back(l); });
    EXPECT_EQ(got, (std::vector<std::string>{"one", "two", "", "three"})) << chunk;
  }
  std::vector<std::string> got;
  readJsonLines(t / "f.jsonl", 4, 25, [&](std::string_view l) { got.emplace_back(l); });
  EXPECT_EQ(got.size(), 5u);  // exactly at the limit is kept
  readJsonLines(t / "none", 4, 25, [&](std::string_view) { ADD_FAILURE(); });

  // An append to a file without a final line feed starts with one, in the same write.
  touch(t / "g.jsonl", "torn");
  ASSERT_TRUE(appendJsonLines(t / "g.jsonl", "{}\n", 0644, true).ok());
  EXPECT_EQ(slurp(t / "g.jsonl"), "torn\n{}\n");
  // The file now ends with a line feed, so this append must not add another in front; nor must the
  // one to a new file below.
  ASSERT_TRUE(appendJsonLines(t / "g.jsonl", "[]\n", 0644, true).ok());
  EXPECT_EQ(slurp(t / "g.jsonl"), "torn\n{}\n[]\n");
  ASSERT_TRUE(appendJsonLines(t / "new.jsonl", "{}\n", 0644, true).ok());
  EXPECT_EQ(slurp(t / "new.jsonl"), "{}\n");
}

}  // namespace
}  // namespace brindlex
