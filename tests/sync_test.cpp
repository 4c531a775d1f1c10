// The synchronisation of selections through the real program: folders made
// here, capture times stamped by exiftool and file times set by touch, and
// every folder's contents compared before and after each opening.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <functional>
#include <map>

#include <fmt/format.h>

#include "internal/base/json.h"
#include "internal/base/runner.h"
#include "tests/harness.h"

namespace brindlex::e2e {
namespace {

namespace fs = std::filesystem;
// Checks how the program brings copies of one photo, lying in several folders, to the same
// decision when it opens them. Most cases are rows of one table: a row builds folders, the test
// takes an inventory, opens the program and compares the folders, the logs and the reported sync
// with what the row expects. The program is then stopped and opened again to show that nothing
// more moves. A separate test follows a note attached to a photo that the sync renames.
const std::string kCode = "31415";

// A failed ASSERT leaves just this function, so its caller carries on; the table test therefore
// asks for fatal failures after building a row's folders.
void tool(std::vector<std::string> argv) {
  auto r = runProgram(argv, std::chrono::seconds(30));
  ASSERT_TRUE(r.ok() && r->exitCode == 0) << argv[0] << " " << argv.back() << ": " << (r.ok() ? r->err : "");
}

// A JPEG taken at when ("2024:05:06 10:11:12"), told apart from the others by tag.
void photoAt(const std::string& path, const std::string& when, const std::string& tag) {
  spit(path, bareJPEG(64, 48));
  // exiftool needs an existing file to stamp. Without -overwrite_original it would leave a backup
  // beside the photo, an extra file in the folders being compared.
  tool({"exiftool", "-q", "-overwrite_original", "-EXIF:DateTimeOriginal=" + when,
        "-EXIF:ImageDescription=" + tag, path});
}

// touch reads the time as local time, and the conflict line expected below shows the same clock
// time.
void modified(const std::string& path, const std::string& when) { tool({"touch", "-d", when, path}); }

// Every log file below folder with its contents.
std::map<std::string, std::string> logsBelow(const std::string& folder) {
  std::map<std::string, std::string> out;
  // The directory iterator throws on a missing folder, so that case gives an empty map.
  if (!fs::exists(folder)) return out;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    std::string name = it->path().filename().string();
    if (it->is_regular_file() && name.rfind("log-", 0) == 0) out[it->path().string()] = readAll(it->path().string());
  }
  return out;
}

// An empty pile means the input folder itself, where photos without a decision lie. root 0 is the
// first input; rating matters for "rate" alone.
HttpReply act(Served& run, const std::string& pile, const std::string& stem, const std::string& action,
              int rating = 0) {
  return run.post("api/action",
                  {{"folder", pile}, {"stem", stem}, {"root", 0}, {"action", action}, {"rating", rating}});
}

// IMG_1 of folder culled by the program on it alone: into Good, rated 3
// (in an immutable library rated first, then copied).
void cullFirst(const std::vector<std::string>& args, bool immutable) {
  Served run(args, kCode);
  ASSERT_FALSE(run.url.empty()) << run.err();
  if (immutable) {
    ASSERT_EQ(act(run, "", "IMG_1", "rate", 3).status, 200);
    ASSERT_EQ(act(run, "", "IMG_1", "good").status, 200);
  } else {
    ASSERT_EQ(act(run, "", "IMG_1", "good").status, 200);
    // The photo has moved by now, so it is addressed in Good. The rating ends up in its name:
    // IMG_1__3.
    ASSERT_EQ(act(run, "Good", "IMG_1", "rate", 3).status, 200);
  }
  EXPECT_EQ(run.stop(), 130);
}

// One case of the table. The lists of moves and copies have to be complete, because the expected
// folder contents are worked out from them; sync is compared whole, so an empty object means that
// nothing was reported.
struct Row {
  const char* what;
  std::function<void(const std::string& top)> make;
  std::vector<std::string> args;  // "@" stands for the test's folder
  std::vector<std::pair<std::string, std::string>> moves;   // from, to below the test's folder
  std::vector<std::pair<std::string, std::string>> copies;  // the same for copies
  Json sync;                                                // the state reply's sync
};

TEST(SelectionSync, EdgeCasesAsOneTable) {
  // A missing exiftool fails the test instead of skipping it, so the capture time cases can't drop
  // out unnoticed.
  if (lookPath("exiftool").empty()) GTEST_FAIL() << "exiftool is missing (scripts/setup installs it)";
  // The two copies share a name but differ in content.
  auto same = [](const std::string& top) {
    spit(top + "/A/IMG_1.JPG", "A's copy");
    spit(top + "/B/IMG_1.JPG", "B's copy");
    cullFirst({top + "/A"}, false);
  };
  // Makes a row builder for a given capture time of B's copy; A's is fixed at 10:11:12. With
  // 10:11:14 the copies are 2 s apart and count as one photo, with 10:11:15 they are 3 s apart and
  // are left alone. An empty time writes a file without one.
  auto takenApart = [](const std::string& secondAt) {
    // secondAt is captured by value because the builder runs long after takenApart has returned.
    return [secondAt](const std::string& top) {
      photoAt(top + "/A/Good/IMG_1__3.JPG", "2024:05:06 10:11:12", "A");
      if (secondAt.empty()) {
        spit(top + "/B/IMG_1.JPG", "B's copy, no capture time");
      } else {
        photoAt(top + "/B/IMG_1.JPG", secondAt, "B");
      }
    };
  };
  const Json oneMove = {{"moved", {"B/IMG_1.JPG → B/Good/IMG_1__3.JPG"}}};
  std::vector<Row> rows = {
      {"culled in A first, B's copy follows into its own Good", same, {"-syncselections", "@/A", "@/B"},
       {{"B/IMG_1.JPG", "B/Good/IMG_1__3.JPG"}}, {}, oneMove},
      {"with an output folder, B's RAW follows into the output's Good",
       [](const std::string& top) {
         spit(top + "/A/IMG_1.JPG", "A's JPEG");
         spit(top + "/B/IMG_1.NEF", "B's RAW");
         cullFirst({"-output", top + "/out", top + "/A"}, false);
       },
       {"-syncselections", "-output", "@/out", "@/A", "@/B"},
       {{"B/IMG_1.NEF", "out/Good/IMG_1__3.NEF"}},
       {},
       {{"moved", {"B/IMG_1.NEF → out/Good/IMG_1__3.NEF"}}}},
      {"differing decisions: the later-modified copy wins",
       [](const std::string& top) {
         spit(top + "/A/Good/IMG_1__2.JPG", "A's copy");
         spit(top + "/B/Delete/IMG_1.JPG", "B's copy");
         // Writing the files gave both about the same time, so the times are set afterwards. B's
         // is a day later and its Delete wins; A's copy then loses its rating as well, going from
         // IMG_1__2 to plain IMG_1.
         modified(top + "/A/Good/IMG_1__2.JPG", "2024-01-01 10:00:00");
         modified(top + "/B/Delete/IMG_1.JPG", "2024-01-02 11:30:05");
       },
       {"-syncselections", "@/A", "@/B"},
       {{"A/Good/IMG_1__2.JPG", "A/Delete/IMG_1.JPG"}},
       {},
       {{"moved", {"A/Good/IMG_1__2.JPG → A/Delete/IMG_1.JPG"}},
        {"conflicts",
         {"IMG_1: Good, rated 2 (A, 2024-01-01 10:00:00) vs Delete (B, 2024-01-02 11:30:05) → Delete, the latest"}}}},
      {"taken 3 s apart: left alone", takenApart("2024:05:06 10:11:15"), {"-syncselections", "@/A", "@/B"}, {}, {},
       {{"skipped", {"IMG_1: copies share a name but were taken at different times; left alone"}}}},
      {"taken 2 s apart: aligned", takenApart("2024:05:06 10:11:14"), {"-syncselections", "@/A", "@/B"},
       {{"B/IMG_1.JPG", "B/Good/IMG_1__3.JPG"}}, {}, oneMove},
      {"a copy without capture time: aligned", takenApart(""), {"-syncselections", "@/A", "@/B"},
       {{"B/IMG_1.JPG", "B/Good/IMG_1__3.JPG"}}, {}, oneMove},
      {"an existing target stays",
       [](const std::string& top) {
         spit(top + "/A/Good/IMG_1__3.JPG", "A's copy");
         spit(top + "/B/IMG_1.JPG", "B's copy");
         // Occupies the very name B's copy would get. The sync must leave both files alone rather
         // than overwrite one.
         spit(top + "/B/Good/IMG_1__3.JPG", "another photo already there");
       },
       {"-syncselections", "@/A", "@/B"},
       {},
       {},
       {{"skipped", {"IMG_1: B/Good/IMG_1__3.JPG already exists; B/IMG_1.JPG left where it is"}}}},
      {"no decided copy: nothing moves",
       [](const std::string& top) {
         spit(top + "/A/IMG_1.JPG", "A's copy");
         spit(top + "/B/IMG_1.JPG", "B's copy");
         spit(top + "/B/IMG_1.NEF", "B's RAW");
       },
       {"-syncselections", "@/A", "@/B"},
       {},
       {},
       Json::object()},
      {"-no-sync moves nothing", same, {"-syncselections", "-no-sync", "@/A", "@/B"}, {}, {}, Json::object()},
      {"without -syncselections nothing moves", same, {"@/A", "@/B"}, {}, {}, Json::object()},
      {"immutable: a RAW added later is copied, its sidecar is not",
       [](const std::string& top) {
         spit(top + "/A/IMG_1.JPG", "A's JPEG");
         cullFirst({"-immutable", "-output", top + "/out", top + "/A"}, true);
         // Written after the culling run has ended, so the next opening is the first to see the
         // RAW next to an already decided JPEG.
         spit(top + "/A/IMG_1.NEF", "A's RAW, added later");
         spit(top + "/A/IMG_1.NEF.xmp", "<x:xmpmeta/>");
       },
       {"-immutable", "-syncselections", "-output", "@/out", "@/A"},
       {},
       {{"A/IMG_1.NEF", "out/Good/IMG_1__3.NEF"}},
       {{"moved", {"IMG_1.NEF copied → Good/IMG_1__3.NEF"}}}},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir d;
    const std::string top = d.path();
    row.make(top);
    // Stops the whole test if a helper failed while building the folders; comparing half-built
    // folders would only add misleading failures.
    if (::testing::Test::HasFatalFailure()) return;
    auto before = inventory(top);
    // Logs are compared apart from the inventory, since a sync copy adds a log record while the
    // inventory must still match.
    auto logsBefore = logsBelow(top);
    std::vector<std::string> args;
    // "@/A" becomes the test folder's path followed by "/A"; flags pass through unchanged.
    for (const std::string& a : row.args) args.push_back(a[0] == '@' ? top + a.substr(1) : a);

    Served run(args, kCode);
    ASSERT_FALSE(run.url.empty()) << run.err();
    Json state = jsonOf(run.get("api/state"));
    EXPECT_EQ(state["sync"], row.sync);

    // The expected inventory is the old one with the row's changes applied. A move carries the
    // entry to the new name and drops the old; a copy keeps both. Everything else has to be
    // unchanged, so a stray file or an overwritten one fails the comparison.
    auto want = before;
    for (const auto& [from, to] : row.moves) {
      ASSERT_TRUE(want.count(from)) << from;
      want[to] = want[from];
      want.erase(from);
    }
    for (const auto& [from, to] : row.copies) want[to] = want.at(from);
    EXPECT_EQ(inventory(top), want);

    if (row.copies.empty()) {
      // The moves make no log entry (and no undo step).
      EXPECT_EQ(logsBelow(top), logsBefore);
      EXPECT_EQ(jsonOf(run.post("api/undo", Json::object()))["error"], "nothing to undo");
    } else {
      // Each copy is one "sync" record in the log of the folder it went to.
      int records = 0;
      for (const auto& [path, text] : logsBelow(top + "/out/Good")) {
        // Walks the log line by line. A last line without a newline ends at text.size(), and the
        // next start, one past it, ends the loop: "a\nb" gives the lines at 0 and 2, then stops at
        // 4.
        for (size_t at = 0, nl; at < text.size(); at = nl + 1) {
          nl = text.find('\n', at);
          if (nl == std::string::npos) nl = text.size();
          Json e = Json::parse(text.substr(at, nl - at), nullptr, false);
          if (e.value("action", "") != "sync") continue;
          records++;
          EXPECT_EQ(e.value("mode", ""), "copy");
          EXPECT_EQ(e.value("stem", ""), "IMG_1");
          // The target is logged without its extension.
          EXPECT_EQ(e.value("to", ""), "Good/IMG_1__3");
        }
      }
      EXPECT_EQ(records, int(row.copies.size()));
    }
    if (!row.sync.empty()) {
      std::string err = run.err();
      // What the interface is told must stand in the program's log too. A list absent from the row
      // counts as empty.
      for (const char* list : {"moved", "conflicts", "skipped"})
        for (const Json& line : row.sync.value(list, Json::array()))
          EXPECT_NE(err.find(line.get<std::string>()), std::string::npos) << line;
    }
    EXPECT_EQ(run.stop(), 130);
    // A second opening finds the copies in line and does nothing more.
    auto settled = inventory(top);
    Served again(args, kCode);
    ASSERT_FALSE(again.url.empty()) << again.err();
    // A skipped photo is still out of line, so it is reported again. Rows that moved or copied
    // something have nothing left to report.
    if (row.sync.contains("skipped")) {
      EXPECT_EQ(jsonOf(again.get("api/state"))["sync"], row.sync);
    } else {
      EXPECT_EQ(jsonOf(again.get("api/state"))["sync"], Json::object());
    }
    EXPECT_EQ(inventory(top), settled);
  }
}

TEST(SelectionSync, NoteFollowsACopyTheSyncMoves) {
  TempDir d;
  const std::string top = d.path();
  spit(top + "/A/IMG_1.JPG", "A's copy");
  spit(top + "/B/IMG_1.JPG", "B's copy");
  // Decides the photo in A alone, so B's copy is still undecided when the note is added.
  cullFirst({top + "/A"}, false);
  {
    // The inner scope ends this run before both folders are opened together.
    Served onB({top + "/B"}, kCode);
    ASSERT_FALSE(onB.url.empty()) << onB.err();
    auto r = onB.post("api/notes", {{"f", "IMG_1.JPG"}, {"op", "add"}, {"text", "sensor dust, left corner"}});
    ASSERT_EQ(r.status, 200) << r.body;
  }
  Served run({"-syncselections", top + "/A", top + "/B"}, kCode);
  ASSERT_FALSE(run.url.empty()) << run.err();
  // Without the move the lookup below would say nothing about notes following a renamed photo.
  ASSERT_TRUE(fs::exists(top + "/B/Good/IMG_1__3.JPG"));
  // The note was written for IMG_1.JPG and is asked for under the new name, in Good. It must turn
  // up exactly once, neither lost nor doubled.
  auto listed = run.get("api/notes?f=IMG_1__3.JPG&d=Good&r=1");
  ASSERT_EQ(listed.status, 200) << listed.body;
  Json notes = jsonOf(listed)["notes"];
  ASSERT_EQ(notes.size(), 1u) << listed.body;
  EXPECT_EQ(notes[0]["text"], "sensor dust, left corner");
}

}  // namespace
}  // namespace brindlex::e2e
