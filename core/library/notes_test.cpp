/*
 * Tests notes at two levels: shape checks and replay on hand-made values, and whole changes
 * through a Library over temporary folders. Libraries named dev-a and dev-b on the same folder
 * play two devices, while events built by hand play messages from a peer. Besides the replayed
 * notes, several cases count the lines of the log file, since a delete must add a line and a
 * repeated delivery or move must not. The captured log text tells a refused event from one dropped
 * silently.
 */
#include "core/library/notes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <sstream>

#include "core/library/actions.h"
#include "core/library/file_index.h"
#include "core/library/hybrid_clock.h"
#include "core/library/library.h"
#include "core/library/test_tree.h"
#include "core/library/undo.h"
#include "core/platform/settings_dir.h"
#include "internal/base/log.h"

namespace brindlex {
namespace {

using testing::slurp;
using testing::TempDir;
using testing::touch;
namespace fs = std::filesystem;

// Redirects settings, index flushing and logging for the time of one test. These are set through
// free functions and outlast the fixture, so whatever SetUp changes TearDown has to put back.
class NotesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setDataDirForTest(settings.path());
    setBackgroundOnSource([] { return false; });
    // An hour is longer than a test runs, so no delayed flush falls due in the middle of one.
    setIndexFlushDelay(std::chrono::hours(1));
    logCaptureForTest(&log);
  }
  void TearDown() override {
    // The capture points at the member log, so it has to end before the fixture is destroyed.
    logCaptureForTest(nullptr);
    setBackgroundOnSource(nullptr);
    setIndexFlushDelay(std::chrono::seconds(2));
    setDataDirForTest("");
  }
  std::string notesFile(const std::string& folder, const std::string& dev) {
    return folder + "/.brindlex/notes-" + dev + ".jsonl";
  }
  size_t lines(const std::string& path) {
    std::istringstream in(slurp(path));
    size_t n = 0;
    // getline also yields a last piece without a newline, so a torn end would count as a line.
    for (std::string l; std::getline(in, l);) n++;
    return n;
  }
  // An event of another device as its ChangeNote makes it.
  noteEvent peerEvent(const std::string& dev, const std::string& op, const std::string& key, const std::string& file,
                      std::optional<std::string> text) {
    noteEvent e;
    // Peers draw from the same clock as the libraries in this process, so an event made later in a
    // test also replays later.
    e.hlc = logClock().now();
    e.eid = fmt::format("{:x}-{}", e.hlc, dev);
    // Right for an add. A test that sends a delete must set id to the note it is aimed at.
    e.id = e.eid;
    e.op = op;
    e.time = "2026-01-02T03:04:05.006Z";
    e.zone = "+00:00";
    e.device = dev;
    e.key = key;
    e.file = file;
    e.text = std::move(text);
    return e;
  }

  TempDir settings, photos;
  std::string log;
};

// The valid rows trace the reduction of rot: 725 - 720 = 5, 450 - 360 = 90, and -725 + 720 = -5
// with the sign kept. The ellipse row sits on the limits -1, 2, 0 and 3, which must pass. fmod is
// exact for these values, so comparing doubles for equality is sound.
TEST(NoteShape, ValidTable) {
  double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    noteShape s;
    const char* err;  // "" when valid
    double rot;       // after validating
  } cases[] = {
      {{"rect", 0.1, 0.2, 0.3, 0.4, 725}, "", 5},
      {{"ellipse", -1, 2, 0, 3, -90}, "", -90},
      {{"line", 0, 0, 0, 0, 450}, "", 90},
      {{"arrow", 0, 0, 0, 0, -725}, "", -5},
      {{"star", 0, 0, 0, 0, 0}, "shape \"star\": line, arrow, rect or ellipse", 0},
      {{"", 0, 0, 0, 0, 0}, "shape \"\": line, arrow, rect or ellipse", 0},
      {{"rect", 2.5, 0, 0, 0, 0}, "shape: out of range", 0},
      {{"rect", 0, -1.01, 0, 0, 0}, "shape: out of range", 0},
      {{"rect", 0, 0, -0.1, 0, 0}, "shape: out of range", 0},
      {{"rect", 0, 0, 0, 3.5, 0}, "shape: out of range", 0},
      {{"rect", nan, 0, 0, 0, 0}, "shape: not a number", 0},
      {{"rect", 0, 0, 0, 0, inf}, "shape: not a number", 0},
      {{"rect", 0, 0, inf, 0, 0}, "shape: not a number", 0},
  };
  // The loop variable isn't const because valid() changes rot in place.
  for (Case& c : cases) {
    Status st = c.s.valid();
    if (*c.err) {
      ASSERT_FALSE(st.ok()) << c.err;
      EXPECT_EQ(st.error().message(), c.err);
    } else {
      ASSERT_TRUE(st.ok()) << st.error().message();
      EXPECT_EQ(c.s.rot, c.rot) << c.s.kind;
    }
  }
}

TEST(ReduceNotes, ReplaysInClockThenIdOrderAndHonoursAuthors) {
  auto ev = [](const std::string& eid, uint64_t hlc, const std::string& dev, const std::string& op,
               const std::string& id, std::optional<std::string> text) {
    noteEvent e;
    e.eid = eid;
    e.hlc = hlc;
    e.device = dev;
    e.op = op;
    e.id = id;
    e.key = "k";
    // The time spells out the clock value, so created and edited show which event set them.
    e.time = "t" + std::to_string(hlc);
    e.text = std::move(text);
    return e;
  };
  // The list is deliberately out of clock order: the edits at 16, hex 10, come before the add at
  // 1. The second copy of 2-b has a different text, so the result shows which copy was kept.
  std::vector<noteEvent> events = {
      // Two edits with one clock value: "b" replays after "a", so its text wins
      // wherever the lines lie.
      ev("10-b", 16, "b", "edit", "1-a", "from b"),
      ev("1-a", 1, "a", "add", "1-a", "first"),
      ev("10-a", 16, "a", "edit", "1-a", "from a"),
      ev("2-b", 2, "b", "add", "2-b", "second"),
      ev("2-b", 2, "b", "add", "2-b", "a second delivery"),
      ev("3-a", 3, "a", "edit", "2-b", "not the author"),
      ev("4-a", 4, "a", "delete", "2-b", std::nullopt),
      ev("5-c", 5, "c", "add", "5-c", "third"),
      ev("6-c", 6, "c", "delete", "5-c", std::nullopt),
      ev("7-a", 7, "a", "move", "1-a", "unknown op"),
      ev("8-a", 8, "a", "add", "1-a", "an add of a known id"),
  };
  events[0].key = "k";
  // A complete add that differs in its key alone; it must not show up among the notes of "k".
  noteEvent other = ev("9-a", 9, "a", "add", "9-a", "another photo");
  other.key = "other";
  events.push_back(other);
  // The edit of "a" by "b" is ignored (not its author); the same-clock edit of "a" applies.
  auto notes = reduceNotes(events, "k", "a");
  // What remains is 1-a and 2-b: 5-c was deleted by its own author, while the delete of 2-b came
  // from "a" and has no effect.
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].id, "1-a");
  EXPECT_EQ(notes[0].text, "from a");
  // The edit at 16 is the one that counts; the unknown op at 7 and the repeated add at 8 leave no
  // trace.
  EXPECT_EQ(notes[0].edited, "t16");
  EXPECT_EQ(notes[0].created, "t1");
  EXPECT_TRUE(notes[0].mine);
  EXPECT_EQ(notes[1].id, "2-b");
  EXPECT_EQ(notes[1].text, "second");
  // Still empty, so the edit by a device other than the author changed neither the text nor the
  // edit time.
  EXPECT_EQ(notes[1].edited, "");
  EXPECT_FALSE(notes[1].mine);

  // Both edits by the author: the one whose eid sorts later wins.
  events[0].device = "a";
  // At the same clock value "10-c" sorts after "10-a", so "from b" is applied last. In the list it
  // stands before the other edit, so a sort by clock alone would end with "from a".
  events[0].eid = "10-c";
  notes = reduceNotes(events, "k", "a");
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].text, "from b");
}

TEST_F(NotesTest, ChangesAreAppendedAndDeletesKeepTheEvents) {
  touch(photos / "IMG_1.jpg", "photo one");
  Library lib("dev-a");
  ASSERT_TRUE(lib.OpenOpts({photos.path()}, "", false, false, true, "").ok());
  std::string p = photos / "IMG_1.jpg";
  // The blanks and the 725 degrees go in raw; the returned event must hold the trimmed text and a
  // rot of 5, as that is what gets written.
  auto add = ChangeNote(lib, p, "add", "", std::string("  hello  "), noteShape{"rect", 0.1, 0.1, 0.5, 0.5, 725},
                        false, "ann");
  ASSERT_TRUE(add.ok()) << add.error().message();
  EXPECT_EQ(add->id, add->eid);
  EXPECT_EQ(*add->text, "hello");
  EXPECT_EQ(add->shape->rot, 5);
  // No text and noShape set: the shape goes and the text has to stay.
  auto edit = ChangeNote(lib, p, "edit", add->id, std::nullopt, std::nullopt, true, "ann");
  ASSERT_TRUE(edit.ok()) << edit.error().message();
  auto n = Notes(lib, p);
  ASSERT_TRUE(n.ok());
  ASSERT_EQ(n->notes.size(), 1u);
  EXPECT_EQ(n->notes[0].text, "hello");
  EXPECT_FALSE(n->notes[0].shape);
  ASSERT_TRUE(ChangeNote(lib, p, "delete", add->id, std::nullopt, std::nullopt, false, "").ok());
  EXPECT_TRUE(Notes(lib, p)->notes.empty());
  std::string file = notesFile(photos.path(), "dev-a");
  // One line each for the add, the edit and the delete, though no note is left.
  EXPECT_EQ(lines(file), 3u);
  EXPECT_EQ(testing::modeOf(file), 0644u);

  // Another device over the same folder sees the first one's note, not as its own.
  ASSERT_TRUE(ChangeNote(lib, p, "add", "", std::string("kept"), std::nullopt, false, "").ok());
  Library other("dev-b");
  ASSERT_TRUE(other.OpenOpts({photos.path()}, "", false, false, true, "").ok());
  auto seen = Notes(other, p);
  // The note deleted earlier is gone for dev-b as well, since it replays the same file; what is
  // left is "kept".
  ASSERT_EQ(seen->notes.size(), 1u);
  EXPECT_FALSE(seen->notes[0].mine);
  auto refused = ChangeNote(other, p, "delete", seen->notes[0].id, std::nullopt, std::nullopt, false, "");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "only its author can change a note");
}

TEST_F(NotesTest, ReadingSurvivesALongLineAndATornEnd) {
  touch(photos / "IMG_1.jpg", "photo one");
  Library lib("dev-a");
  ASSERT_TRUE(lib.OpenOpts({photos.path()}, "", false, false, true, "").ok());
  std::string p = photos / "IMG_1.jpg";
  auto first = ChangeNote(lib, p, "add", "", std::string("before"), std::nullopt, false, "");
  ASSERT_TRUE(first.ok());
  std::string file = notesFile(photos.path(), "dev-a");
  std::string key = first->key;
  noteEvent after = *first;
  // One tick later than the first event, with the eid rebuilt to match, so this note sorts second.
  after.hlc += 1;
  after.eid = fmt::format("{:x}-dev-a", after.hlc);
  after.id = after.eid;
  after.text = "after the long line";
  {
    // The enclosing block closes the stream, so that its bytes are in the file before Notes reads
    // it.
    std::ofstream out(file, std::ios::app | std::ios::binary);
    // This line is a well-formed event with the right key. Its 2 MiB text is over the 1 MiB line
    // limit, and nothing but that length keeps it out of the result.
    out << "{\"eid\":\"x\",\"id\":\"x\",\"op\":\"add\",\"key\":\"" << key << "\",\"text\":\""
        << std::string(2 << 20, 'a') << "\"}\n";
    out << jsonCompact(noteEventJson(after)) << "\n";
    out << "{\"eid\":\"torn";  // a crash in the middle of a line
  }
  auto n = Notes(lib, p);
  ASSERT_TRUE(n.ok());
  // "before" and the event behind the long line: neither the oversized line nor the torn end stops
  // the reading.
  ASSERT_EQ(n->notes.size(), 2u);
  EXPECT_EQ(n->notes[1].text, "after the long line");
  auto next = ChangeNote(lib, p, "add", "", std::string("next"), std::nullopt, false, "");
  ASSERT_TRUE(next.ok());
  // Had the new event been glued to the torn piece, both would be one unreadable line and the
  // count would stay at 2.
  EXPECT_EQ(Notes(lib, p)->notes.size(), 3u);
  std::string bytes = slurp(file);
  EXPECT_NE(bytes.find("{\"eid\":\"torn\n{"), std::string::npos);
}

TEST_F(NotesTest, ReceiveTable) {
  touch(photos / "IMG_1.jpg", "photo one");
  touch(photos / "IMG_2.jpg", "photo two");
  Library lib("dev-a");
  ASSERT_TRUE(lib.OpenOpts({photos.path()}, "", false, false, true, "").ok());
  // The two photos have different contents and so different keys, which lets the rename case below
  // find the right one.
  std::string key1 = *noteKey(lib, photos / "IMG_1.jpg");
  std::string key2 = *noteKey(lib, photos / "IMG_2.jpg");
  std::string file = notesFile(photos.path(), "dev-a");

  noteEvent good = peerEvent("dev-b", "add", key1, "IMG_1.jpg", "from b");
  // The event goes into dev-a's own file though dev-b is its author, which is why the line counts
  // here look at that file.
  EXPECT_EQ(receiveNote(lib, good, "dev-b"), photos / "IMG_1.jpg");
  EXPECT_EQ(receiveNote(lib, good, "dev-b"), "") << "a second delivery";
  EXPECT_EQ(lines(file), 1u);
  // Neither the stored event nor the repeated delivery may log anything; a duplicate isn't a
  // fault.
  EXPECT_EQ(log.find("notes:"), std::string::npos) << log;

  // A photo renamed here since: found by its content.
  fs::rename(photos / "IMG_2.jpg", photos / "IMG_2__3.jpg");
  noteEvent stale = peerEvent("dev-b", "add", key2, "IMG_2.jpg", "renamed");
  // The old name leads nowhere now, so the path returned comes from the search through file
  // contents.
  EXPECT_EQ(receiveNote(lib, stale, "dev-b"), photos / "IMG_2__3.jpg");

  struct Case {
    const char* what;
    // Starts from a valid event of dev-b and changes what the row is about, so that the expected
    // reason is the one that fires.
    std::function<void(noteEvent&)> spoil;
    std::string sender;
    const char* logged;  // part of the log line; "" when dropped silently
  } cases[] = {
      {"own event", [](noteEvent& e) {
         // The event is consistent in itself. It is dropped because it names this library's
         // device, ahead of the checks that would log a reason.
         e.device = "dev-a";
         e.eid = fmt::format("{:x}-dev-a", e.hlc);
         e.id = e.eid;
       }, "dev-a", ""},
      {"another device's event", [](noteEvent&) {}, "dev-c", "notes: dev-c: "},
      {"shape out of range", [](noteEvent& e) { e.shape = noteShape{"rect", 2.5, 0, 0, 0, 0}; }, "dev-b",
       "shape: out of range"},
      {"shape not finite", [](noteEvent& e) { e.shape = noteShape{"rect", 0, 0, NAN, 0, 0}; }, "dev-b",
       "shape: not a number"},
      {"eid not its clock", [](noteEvent& e) { e.hlc += 1; }, "dev-b", "does not match its clock"},
      {"text too long", [](noteEvent& e) { e.text = std::string(8001, 'x'); }, "dev-b",
       "a note is at most 8000 characters"},
      {"key not a hash", [](noteEvent& e) { e.key = "ABC"; }, "dev-b", "not a note key"},
      {"unknown op", [](noteEvent& e) { e.op = "erase"; }, "dev-b", "op \"erase\""},
      {"add of another id", [](noteEvent& e) { e.id = "1-dev-b"; }, "dev-b", "is not its event id"},
      {"bad device name", [](noteEvent& e) {
         e.device = "Dev_B";
         // The eid and id follow the new name, leaving the name itself as the fault.
         e.eid = fmt::format("{:x}-Dev_B", e.hlc);
         e.id = e.eid;
       }, "Dev_B", "not a device name"},
  };
  for (const Case& c : cases) {
    // Each row must see its own log text; a leftover from the row before could satisfy the search.
    log.clear();
    noteEvent e = peerEvent("dev-b", "add", key1, "IMG_1.jpg", "spoiled");
    c.spoil(e);
    EXPECT_EQ(receiveNote(lib, e, c.sender), "") << c.what;
    if (*c.logged) EXPECT_NE(log.find(c.logged), std::string::npos) << c.what << ": " << log;
    else EXPECT_EQ(log, "") << c.what;
  }
  // The two lines are the first event and the one for the renamed photo; no row of the table wrote
  // anything.
  EXPECT_EQ(lines(file), 2u);
  auto n = Notes(lib, photos / "IMG_1.jpg");
  ASSERT_EQ(n->notes.size(), 1u);
  EXPECT_EQ(n->notes[0].text, "from b");

  // A delete of b's note by c, even sent by c, does not remove it.
  noteEvent del = peerEvent("dev-c", "delete", key1, "IMG_1.jpg", std::nullopt);
  // Now the id names a note of dev-b while the event's device is dev-c.
  del.id = good.id;
  // The delete is accepted and stored, as its sender is its true author. It is the replay that
  // ignores it, because dev-c didn't write the note.
  EXPECT_EQ(receiveNote(lib, del, "dev-c"), photos / "IMG_1.jpg");
  EXPECT_EQ(Notes(lib, photos / "IMG_1.jpg")->notes.size(), 1u);
  // Its author's delete does.
  noteEvent own = peerEvent("dev-b", "delete", key1, "IMG_1.jpg", std::nullopt);
  // The same delete from dev-b passes the author test in the replay, so the note disappears.
  own.id = good.id;
  EXPECT_EQ(receiveNote(lib, own, "dev-b"), photos / "IMG_1.jpg");
  EXPECT_TRUE(Notes(lib, photos / "IMG_1.jpg")->notes.empty());
  // No photo with that content here: not stored.
  EXPECT_EQ(receiveNote(lib, peerEvent("dev-b", "add", std::string(64, 'f'), "IMG_1.jpg", "x"), "dev-b"), "");
}

TEST_F(NotesTest, NotesFollowMovesBackAndForthWithoutGrowing) {
  touch(photos / "IMG_1.jpg", "photo one");
  Library lib("dev-a");
  ASSERT_TRUE(lib.OpenOpts({photos.path()}, "", false, false, true, "").ok());
  ASSERT_TRUE(ChangeNote(lib, photos / "IMG_1.jpg", "add", "", std::string("travels"), std::nullopt, false, "").ok());
  // The first move copies the event into Good. From then on both folders hold its eid, so later
  // moves and undos find it there and have nothing to add; without that check each round would
  // lengthen the files.
  for (int round = 0; round < 4; round++) {
    auto good = ActAt(lib, PhotoRef{"", "IMG_1", 0}, "good", 0, "");
    ASSERT_TRUE(good.ok()) << good.error().message();
    auto n = Notes(lib, photos / "Good/IMG_1.jpg");
    ASSERT_TRUE(n.ok());
    ASSERT_EQ(n->notes.size(), 1u) << round;
    EXPECT_EQ(n->notes[0].text, "travels");
    auto back = Undo(lib);
    ASSERT_TRUE(back.ok()) << back.error().message();
    ASSERT_EQ(Notes(lib, photos / "IMG_1.jpg")->notes.size(), 1u) << round;
  }
  // One line on each side after four rounds. The source isn't emptied by a move, so the event is
  // in both files.
  EXPECT_EQ(lines(notesFile(photos.path(), "dev-a")), 1u);
  EXPECT_EQ(lines(notesFile(photos / "Good", "dev-a")), 1u);
}

TEST_F(NotesTest, ImmutableLibraryWritesIntoTheOutputAndReadsBoth) {
  TempDir out;
  touch(photos / "IMG_1.jpg", "photo one");
  Library lib("dev-a");
  ASSERT_TRUE(lib.OpenOpts({photos.path()}, out.path(), true, false, true, "").ok());
  std::string p = photos / "IMG_1.jpg";
  // With the output folder in use, notes go there and not beside the photo.
  EXPECT_EQ(lib.notesDir(p), out.path());
  ASSERT_TRUE(ChangeNote(lib, p, "add", "", std::string("in the output"), std::nullopt, false, "").ok());
  // Not even an empty metadata folder may appear in the input.
  EXPECT_FALSE(fs::exists(photos / ".brindlex"));
  EXPECT_EQ(lines(notesFile(out.path(), "dev-a")), 1u);
  // A note another device left in the input folder itself is read too.
  Library other("dev-b");
  // Opened without an output, this library writes into the input folder itself.
  ASSERT_TRUE(other.OpenOpts({photos.path()}, "", false, false, true, "").ok());
  ASSERT_TRUE(ChangeNote(other, p, "add", "", std::string("in the input"), std::nullopt, false, "").ok());
  auto n = Notes(lib, p);
  ASSERT_TRUE(n.ok());
  // Notes reads the output folder and the photo's own folder and replays them as one list.
  ASSERT_EQ(n->notes.size(), 2u);
  // The order comes from the clock, which both libraries share in this process: the note in the
  // output was made first.
  EXPECT_EQ(n->notes[0].text, "in the output");
  EXPECT_EQ(n->notes[1].text, "in the input");
}

}  // namespace
}  // namespace brindlex
