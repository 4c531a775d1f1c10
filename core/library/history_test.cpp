/*
 * Checks parseWhen against a fixed time and History against real log files in temporary folders.
 * The history tests write entries with appendEntry straight into the folders' logs, at times
 * counted back from kNow, and compare the rows History gives with short strings. The fixture holds
 * the library and the two temporary folders and changes some global settings for the length of a
 * test. SetUp leaves lib empty: each test lays out its folder first and then opens the library
 * itself.
 */
#include "core/library/history.h"

#include <gtest/gtest.h>

#include <ctime>

#include "core/library/file_index.h"
#include "core/library/piles.h"
#include "core/library/test_tree.h"
#include "core/platform/settings_dir.h"
#include "internal/base/files.h"
#include "internal/base/gofmt.h"
#include "internal/base/runner.h"

namespace brindlex {
namespace {

using testing::TempDir;
using testing::touch;

// This is 14:40 UTC on 11 December 2026, so the date 2026-12-16 used below lies ahead of it.
constexpr int64_t kNow = 1797000000000;  // Unix milliseconds
constexpr int64_t kHour = 3600 * 1000;

// The id comes from the time and the device alone. Two entries of one device need different
// milliseconds to differ, while an entry written to a second log keeps its id.
logEntry entry(int64_t ms, const std::string& action, const std::string& stem, const std::string& user,
               const std::string& device) {
  logEntry e;
  e.hlc = uint64_t(ms) << 16;
  e.id = fmt::format("{:x}-{}", e.hlc, device);
  e.time = logTimeUTC(ms);
  e.zone = "+00:00";
  e.device = device;
  e.user = user;
  e.action = action;
  e.stem = stem;
  return e;
}

// Local midnight of a date as date(1) gives it.
int64_t dateMidnight(const std::string& day) {
  // The expected value comes from another program, so it doesn't share parseWhen's own date
  // arithmetic. A failed run marks the test as failed and yields 0.
  auto r = runProgram({"date", "-d", day + " 00:00:00", "+%s"}, std::chrono::seconds(30));
  EXPECT_TRUE(r.ok() && r->exitCode == 0);
  return r.ok() ? std::stoll(r->out) * 1000 : 0;
}

TEST(ParseWhen, Forms) {
  // A refused text and a blank one both come back as -1, which no form below expects; a refusal is
  // also reported as a failure.
  auto at = [](const std::string& s) {
    auto r = parseWhen(s, kNow);
    EXPECT_TRUE(r.ok()) << s << ": " << (r.ok() ? "" : r.error().message());
    return r.ok() && *r ? **r : int64_t(-1);
  };
  EXPECT_EQ(at("3d"), kNow - 72 * kHour);
  EXPECT_EQ(at("72h"), kNow - 72 * kHour);
  EXPECT_EQ(at(" 4320m "), kNow - 72 * kHour);
  // Unicode white space, as everywhere else in the program (no-break, em and next-line spaces).
  EXPECT_EQ(at("\u00a03d\u2003"), kNow - 72 * kHour);
  EXPECT_EQ(at("\u0085today\u3000"), at("today"));
  EXPECT_EQ(at("1h30m"), kNow - 90 * 60 * 1000);
  EXPECT_EQ(at("1.5h"), kNow - 90 * 60 * 1000);
  // A duration is taken away from now, so a negative one lies ahead of it.
  EXPECT_EQ(at("-2h"), kNow + 2 * kHour);
  EXPECT_EQ(at("250ms"), kNow - 250);
  EXPECT_EQ(at("2026-12-16"), dateMidnight("2026-12-16"));
  // The expected day is the local one that holds kNow, not the day the test runs on.
  std::time_t secs = std::time_t(kNow / 1000);
  char day[16];
  std::tm tm{};
  localtime_r(&secs, &tm);
  std::strftime(day, sizeof day, "%Y-%m-%d", &tm);
  EXPECT_EQ(at("today"), dateMidnight(day));
  EXPECT_EQ(at("2026-12-16T10:00:00Z"), 1797415200000);
  // 12:00:00.25 at +02:00 is 10:00:00.25 UTC, hence 250 ms more than the value before.
  EXPECT_EQ(at("2026-12-16T12:00:00.25+02:00"), 1797415200250);
  auto none = parseWhen("  ", kNow);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);
  // In turn: wrong case, a day February lacks, a space inside, a unit without a number, a time
  // without a zone, an unknown unit, and a word with a quote mark that the message must show
  // quoted.
  for (const char* bad : {"Today", "2026-02-30", "3 days", "h", "2026-12-16T10:00:00", "1x", "yesterday\""}) {
    auto r = parseWhen(bad, kNow);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().message(),
              fmt::format("time {}: use 2h, 3d, today, 2026-12-16 or an RFC 3339 time", goQuote(bad)));
  }
}

class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setDataDirForTest(settings.path());
    setBackgroundOnSource([] { return false; });
    setIndexFlushDelay(std::chrono::hours(1));
  }
  // lib goes first, so the library ends while the data folder and the background setting are still
  // the test's own.
  void TearDown() override {
    lib.reset();
    setBackgroundOnSource(nullptr);
    setDataDirForTest("");
  }
  std::vector<std::string> stems(const historyQuery& q) {
    std::vector<std::string> out;
    for (const logEntry& e : History(*lib, q)) out.push_back(e.action + ":" + e.stem);
    return out;
  }
  TempDir settings, t;
  std::unique_ptr<Library> lib;
};

TEST_F(HistoryTest, Filters) {
  touch(t / "in/x.txt", "");
  lib = std::make_unique<Library>("here");
  ASSERT_TRUE(lib->OpenOpts({t / "in"}, "", false, false, true, "").ok());
  EXPECT_TRUE(History(*lib, {}).empty()) << "empty logs give an empty list";

  logEntry move = entry(kNow - 10 * kHour, "good", "IMG_1", "ann", "here");
  move.files = {{"IMG_1.jpg", "Good/IMG_1.jpg"}};
  // Of these eight entries five rows are expected: the good entry stands in two logs but shows
  // once, and step and undone don't show.
  std::vector<std::pair<std::string, logEntry>> all = {
      {"in", entry(kNow - 100 * kHour, "rate", "DSC_2072", "bob", "there")},
      {"in", entry(kNow - 50 * kHour, "rename", "IMG_2", "ann", "here")},
      {"in", move},
      {"in/Good", move},  // the same change in the pile's log
      {"in", entry(kNow - 9 * kHour, "step", "IMG_1", "ann", "here")},
      {"in", entry(kNow - 8 * kHour, "undo", "IMG_1", "ann", "here")},
      {"in", entry(kNow - 8 * kHour + 1, "undone", "IMG_1", "ann", "here")},
      {"in", entry(kNow - 1 * kHour, "delete", "IMG_3", "cy", "there")},
  };
  for (const auto& [folder, e] : all) ASSERT_TRUE(appendEntry(t / folder, e, e.device).ok());

  EXPECT_EQ(stems({}), (std::vector<std::string>{"delete:IMG_3", "undo:IMG_1", "good:IMG_1", "rename:IMG_2",
                                                  "rate:DSC_2072"}));
  auto q = [](auto f) {
    historyQuery h;
    f(h);
    return h;
  };
  struct Case {
    const char* name;
    historyQuery query;
    std::vector<std::string> want;
  };
  // The since bound drops only the entry 100 hours old. The until bound equals the rename's time
  // to the millisecond, so its row proves the bound inclusive.
  std::vector<Case> cases = {
      {"since 3d", q([](historyQuery& h) { h.since = kNow - 72 * kHour; }),
       {"delete:IMG_3", "undo:IMG_1", "good:IMG_1", "rename:IMG_2"}},
      {"until, inclusive", q([](historyQuery& h) { h.until = kNow - 50 * kHour; }),
       {"rename:IMG_2", "rate:DSC_2072"}},
      {"user", q([](historyQuery& h) { h.user = "ann"; }), {"undo:IMG_1", "good:IMG_1", "rename:IMG_2"}},
      {"device", q([](historyQuery& h) { h.device = "there"; }), {"delete:IMG_3", "rate:DSC_2072"}},
      {"action prefix", q([](historyQuery& h) { h.action = "r"; }), {"rename:IMG_2", "rate:DSC_2072"}},
      {"stem part, any case", q([](historyQuery& h) { h.stem = "dsc_20"; }), {"rate:DSC_2072"}},
      {"limit 1", q([](historyQuery& h) { h.limit = 1; }), {"delete:IMG_3"}},
  };
  for (const Case& c : cases) EXPECT_EQ(stems(c.query), c.want) << c.name;
}

// The log keeps the pile name Bad; the history names the middle pile's
// folder as it is on disk today.
TEST_F(HistoryTest, MiddlePileFolderAsItIsNow) {
  touch(t / "in/x.txt", "");
  // One move, written below both to the log of the folder it left and to that of the pile it
  // entered; a single row is expected for it.
  logEntry toMiddle = entry(kNow - 3 * kHour, "bad", "DSCF4012", "ann", "here");
  toMiddle.to = "Bad";
  toMiddle.files = {{"DSCF4012.JPG", "Bad/DSCF4012.JPG"}};
  logEntry inMiddle = entry(kNow - 2 * kHour, "rate", "DSCF4012", "ann", "here");
  inMiddle.folder = "Bad";
  inMiddle.rating = 3;
  logEntry inGood = entry(kNow - 1 * kHour, "rate", "IMG_1", "ann", "here");
  inGood.folder = "Good";
  ASSERT_TRUE(appendEntry(t / "in", toMiddle, "here").ok());
  ASSERT_TRUE(appendEntry(t / "in/Bad", toMiddle, "here").ok());
  ASSERT_TRUE(appendEntry(t / "in/Bad", inMiddle, "here").ok());
  ASSERT_TRUE(appendEntry(t / "in/Good", inGood, "here").ok());
  auto where = [&] {
    std::vector<std::string> out;
    for (const logEntry& e : History(*lib, {})) out.push_back(e.folder + "/" + e.stem + " > " + e.to);
    return out;
  };

  // Only the Bad folder exists: it is the middle pile.
  lib = std::make_unique<Library>("here");
  ASSERT_TRUE(lib->OpenOpts({t / "in"}, "", false, false, true, "").ok());
  EXPECT_EQ(where(), (std::vector<std::string>{"Good/IMG_1 > ", "Bad/DSCF4012 > ", "/DSCF4012 > Bad"}));

  // The folder was renamed to OK (the global choice), its log with it.
  ASSERT_EQ(::rename((t / "in/Bad").c_str(), (t / "in/OK").c_str()), 0);
  // The folder was renamed without the library, so forgetPile comes before History is asked again.
  // The entries still say Bad; the rows must say OK as folder and as target.
  forgetPile(t / "in");
  EXPECT_EQ(where(), (std::vector<std::string>{"Good/IMG_1 > ", "OK/DSCF4012 > ", "/DSCF4012 > OK"}));
  forgetPile(t / "in");
}

}  // namespace
}  // namespace brindlex
