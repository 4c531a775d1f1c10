/*
 * Tests the clock corrections from the hand-typed command down to the saved file and the values
 * shared between devices. A fixture gives each test a temporary settings folder and collects what
 * the code hands to the sync sink, so a change can be checked in memory, on disk and in the notes.
 * Resetting the table forces the next use to read clock.json again, which is how the tests check
 * what was written or plant a file of their own. Most behaviours are rows of one table that share
 * a fixture and are cleared between runs.
 */
#include "core/media/clock.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/frame/synced_appliers.h"
#include "core/media/media_test_util.h"
#include "core/media/meta.h"
#include "core/platform/settings_dir.h"
#include "internal/base/files.h"
#include "internal/base/gofmt.h"

namespace brindlex {
namespace {

using namespace std::chrono;
using testutil::TempDir;

constexpr int64_t kMin = 60000, kHour = 60 * kMin, kDay = 24 * kHour;
// 2024-05-06 10:00:00 as a camera time.
constexpr int64_t k10 = 1714989600000;
// The 123 ms make the recorded time carry a fraction, so the round trip through RFC 3339 text is
// tested below the second.
const system_clock::time_point kNow = system_clock::time_point(milliseconds(1735689600123));

// A settings folder of its own, the table loaded afresh from it, and the
// synchronised settings the clock records.
class Clocks : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is set before the reset, so that the next use of the table reads from this folder
    // and keeps nothing loaded from another.
    setDataDirForTest(dir.path());
    resetClocksForTest();
    // Reading the table inside the sink is itself a check: clockRows takes the table's mutex,
    // which the thread making the change must already have released.
    setSyncNoteSink([this](const std::string& k, const Json& v) {
      // The table's lock is free when a change is recorded.
      rowsSeenAtNote = clockRows().size();
      notes.emplace_back(k, v);
    });
  }
  void TearDown() override {
    // The sink holds a pointer to this fixture and must go before the fixture is destroyed.
    setSyncNoteSink(nullptr);
    resetClocksForTest();
    setDataDirForTest("");
  }
  // A missing file reads as empty text, which differs from the "{}" of a saved empty table.
  std::string file() { return readFile(dir.file("clock.json")).valueOr(""); }
  // Takes the camera key, not a name: the comparison is exact, so "canon" finds what "Canon"
  // stored. The offsets come in order of camera time.
  std::vector<int64_t> offsets(const std::string& cam) {
    std::vector<int64_t> out;
    for (auto& r : clockRows())
      if (r.cam == cam) out.push_back(r.c.OffsetMS);
    return out;
  }
  TempDir dir;
  std::vector<std::pair<std::string, Json>> notes;
  size_t rowsSeenAtNote = 0;
};

TEST(ClockFormat, OffsetsRoundHalvesAwayFromZeroWithTheSignDecidedFirst) {
  struct Case {
    int64_t ms;
    const char* want;
  } cases[] = {{1499, "+1s"},       {1500, "+2s"},           {-150500, "-2m31s"},  {0, "+0s"},
               {-400, "0s"},        {-500, "-1s"},           {42000, "+42s"},      {303000, "+5m3s"},
               {5400000, "+1h30m0s"}, {-45000, "-45s"},      {INT64_MIN, "-2562047788015h12m56s"},
               {INT64_MAX, "+2562047788015h12m56s"}};
  // Both int64 ends have a magnitude that rounds up to 9223372036854776 s, hence the same digits
  // with opposite signs.
  for (auto& c : cases) EXPECT_EQ(fmtOffset(c.ms), c.want) << c.ms;
  EXPECT_EQ(clockSince(k10 + 11 * kMin), "2024-05-06 10:11");
  // The earliest int64 time must still format, with a negative year of more than four digits.
  EXPECT_EQ(clockSince(INT64_MIN), "-292275055-05-16 16:47");
  EXPECT_EQ(clockKey("  Canon EOS R5\t"), "canon eos r5");
  // Lower-casing reaches beyond ASCII, so an accented capital and its small letter share a key.
  EXPECT_EQ(clockKey("ÉOS"), "éos");
}

// The behaviours of the table, its file and the hand-set operations, one row each.
TEST_F(Clocks, EdgeCases) {
  struct Case {
    const char* name;
    std::function<void()> run;
  } cases[] = {
      {"the first point applies also before its own time",
       [&] {
         ASSERT_TRUE(addClock("Canon", k10, 5400000, kNow, "IMG_1 = PXL_1").ok());
         // The times are the point itself, an hour after, a day before and zero; all take the same
         // offset.
         for (int64_t t : {k10, k10 + kHour, k10 - kDay, int64_t(0)}) EXPECT_EQ(clockOffset("Canon", t), 5400000) << t;
         EXPECT_EQ(clockOffset("Nikon", k10), 0);
         EXPECT_EQ(clockOffset("", k10), 0);
       }},
      {"between A and B takes A's offset, after B B's",
       [&] {
         // The later point is added first, so the result depends on the insert keeping the list
         // sorted.
         ASSERT_TRUE(addClock("Canon", k10 + kDay, 2000, kNow, "b").ok());
         ASSERT_TRUE(addClock("Canon", k10, 1000, kNow, "a").ok());
         EXPECT_EQ(clockOffset("Canon", k10 + kHour), 1000);
         // A point is in force from its own camera time on, not from the millisecond after.
         EXPECT_EQ(clockOffset("Canon", k10 + kDay), 2000);
         EXPECT_EQ(clockOffset("Canon", k10 + 2 * kDay), 2000);
         // One millisecond before the first point still takes that point's offset.
         EXPECT_EQ(clockOffset("Canon", k10 - 1), 1000);
       }},
      {"a point at the same camera time replaces the old one",
       [&] {
         ASSERT_TRUE(addClock("Canon", k10, 1000, kNow, "a").ok());
         ASSERT_TRUE(addClock("Canon", k10, 3000, kNow, "b").ok());
         // A single value shows that the second call replaced the point instead of adding one
         // beside it.
         EXPECT_EQ(offsets("canon"), std::vector<int64_t>{3000});
       }},
      {"names differing in case or blanks share one list",
       [&] {
         ASSERT_TRUE(addClock("Canon EOS", k10, 1000, kNow, "a").ok());
         ASSERT_TRUE(addClock("  canon eos ", k10 + kDay, 2000, kNow, "b").ok());
         // Both spellings gave the key "canon eos", so the second point joined the first in one
         // list.
         EXPECT_EQ(offsets("canon eos"), (std::vector<int64_t>{1000, 2000}));
         EXPECT_EQ(clockOffset("CANON EOS", k10 + 2 * kDay), 2000);
       }},
      {"set -45s without from: camera time 0, -45000",
       [&] {
         ASSERT_TRUE(setClockByHand("Canon", "-45s", "", kNow).ok());
         auto rows = clockRows();
         ASSERT_EQ(rows.size(), 1u);
         EXPECT_EQ(rows[0].c.CamT, 0);
         EXPECT_EQ(rows[0].c.OffsetMS, -45000);
         EXPECT_EQ(rows[0].c.From, "set by hand");
       }},
      {"set 90m, +1h30m and 1.5h all store 5400000",
       [&] {
         // Each round writes camera time 0 again and so replaces the last, which leaves one offset
         // to compare.
         for (const char* off : {"90m", " +1h30m ", "1.5h"}) {
           ASSERT_TRUE(setClockByHand("Canon", off, "", kNow).ok()) << off;
           EXPECT_EQ(offsets("canon"), std::vector<int64_t>{5400000}) << off;
         }
         // Parts of a millisecond are cut toward zero for both signs, not rounded.
         ASSERT_TRUE(setClockByHand("Canon", "1.9999ms", "", kNow).ok());
         EXPECT_EQ(offsets("canon"), std::vector<int64_t>{1});
         ASSERT_TRUE(setClockByHand("Canon", "-1.9999ms", "", kNow).ok());
         EXPECT_EQ(offsets("canon"), std::vector<int64_t>{-1});
       }},
      {"from a date is midnight UTC, with a time that minute",
       [&] {
         ASSERT_TRUE(setClockByHand("Canon", "1m", "2024-05-06", kNow).ok());
         ASSERT_TRUE(setClockByHand("Canon", "2m", "2024-05-06 10:11", kNow).ok());
         // The hour may have a single digit.
         ASSERT_TRUE(setClockByHand("Canon", "3m", "2024-05-07 9:05", kNow).ok());
         auto rows = clockRows();
         ASSERT_EQ(rows.size(), 3u);
         // Midnight of 2024-05-06 in UTC; the next two rows add their day, hours and minutes to
         // it.
         EXPECT_EQ(rows[0].c.CamT, 1714953600000);
         EXPECT_EQ(rows[1].c.CamT, 1714953600000 + 10 * kHour + 11 * kMin);
         EXPECT_EQ(rows[2].c.CamT, 1714953600000 + kDay + 9 * kHour + 5 * kMin);
       }},
      {"refused sets change nothing",
       [&] {
         // A valid point comes first, so that a refused call has something it could damage.
         ASSERT_TRUE(setClockByHand("Canon", "1m", "", kNow).ok());
         std::string before = file();
         notes.clear();
         // The first two offsets do not fit in 64-bit nanoseconds: 2562048h is just above the
         // limit of about 2562047.8 hours, and the second is one above the largest value. The
         // dates fail on month 13, on 29 February in a common year, on hour 24 and on the written
         // form.
         struct Bad {
           const char *cam, *off, *from, *want;
         } bad[] = {
             {"Canon", "2562048h", "", kClockSetUsage},
             {"Canon", "9223372036854775808ns", "", kClockSetUsage},
             {"Canon", "1h 5m", "", kClockSetUsage},
             {"Canon", "", "", kClockSetUsage},
             {"", "1h", "", kClockSetUsage},
             {"Canon", "1h", "2024-13-01", "from: YYYY-MM-DD [HH:MM], as the camera showed it"},
             {"Canon", "1h", "2023-02-29", "from: YYYY-MM-DD [HH:MM], as the camera showed it"},
             {"Canon", "1h", "2024-05-06 24:00", "from: YYYY-MM-DD [HH:MM], as the camera showed it"},
             {"Canon", "1h", "6 May 2024", "from: YYYY-MM-DD [HH:MM], as the camera showed it"},
         };
         for (auto& b : bad) {
           Status s = setClockByHand(b.cam, b.off, b.from, kNow);
           ASSERT_FALSE(s.ok()) << b.off << " " << b.from;
           EXPECT_EQ(s.error().message(), b.want);
         }
         // A refusal must leave all three places alone: the table, the file and the notes.
         EXPECT_EQ(offsets("canon"), std::vector<int64_t>{60000});
         EXPECT_EQ(file(), before);
         EXPECT_TRUE(notes.empty());
       }},
      {"clear: n 2 of one point removes the camera, n 3 of two is refused, n 0 removes all, n -1 is refused",
       [&] {
         ASSERT_TRUE(addClock("Canon", k10, 1000, kNow, "a").ok());
         // There is no second point, but with a single one left n is ignored and the camera is
         // removed.
         ASSERT_TRUE(removeClock("Canon", 2).ok());
         EXPECT_TRUE(clockRows().empty());
         EXPECT_EQ(notes.back().second, Json(nullptr));
         ASSERT_TRUE(addClock("Canon", k10, 1000, kNow, "a").ok());
         ASSERT_TRUE(addClock("Canon", k10 + kDay, 2000, kNow, "b").ok());
         std::string before = file();
         size_t noted = notes.size();
         for (int64_t n : {int64_t(3), int64_t(-1)}) {
           // The message repeats the name as typed, blank included, which is why the expected text
           // has two blanks after CANON.
           Status s = removeClock("CANON ", n);
           ASSERT_FALSE(s.ok());
           EXPECT_EQ(s.error().message(), n == 3 ? "CANON  has 2 sync points" : "n must be 0 or more");
         }
         EXPECT_EQ(offsets("canon"), (std::vector<int64_t>{1000, 2000}));
         EXPECT_EQ(file(), before);
         EXPECT_EQ(notes.size(), noted);
         ASSERT_TRUE(removeClock("Canon", 1).ok());
         EXPECT_EQ(offsets("canon"), std::vector<int64_t>{2000});
         // Removing one of several points records the list that remains, not null.
         EXPECT_EQ(notes.back().second.size(), 1u);
         ASSERT_TRUE(addClock("Canon", k10, 1000, kNow, "a").ok());
         ASSERT_TRUE(removeClock("Canon", 0).ok());
         EXPECT_TRUE(clockRows().empty());
         // The camera's entry is erased, not left behind as an empty list.
         EXPECT_EQ(file(), "{}");
       }},
      {"only later points carry since",
       [&] {
         ASSERT_TRUE(addClock("Canon", k10, 1000, kNow, "a").ok());
         ASSERT_TRUE(addClock("Canon", k10 + 11 * kMin, 2000, kNow, "b").ok());
         // Added last but listed first, because rows are ordered by key. Its camera time is 0, so
         // this row also covers a first point at the very beginning.
         ASSERT_TRUE(addClock("Apple", 0, 3000, kNow, "c").ok());
         std::vector<Json> rows;
         for (auto& r : clockRows()) rows.push_back(clockRowJson(r));
         ASSERT_EQ(rows.size(), 3u);
         EXPECT_EQ(rows[0]["cam"], "apple");
         EXPECT_FALSE(rows[0].contains("since"));
         EXPECT_FALSE(rows[1].contains("since"));
         EXPECT_EQ(rows[2]["since"], "2024-05-06 10:11");
         // Compares the whole text, so the order of the keys is fixed as well: the row's own
         // fields first, then those of the point.
         EXPECT_EQ(jsonCompact(rows[2]), "{\"cam\":\"canon\",\"n\":2,\"offset\":\"+2s\",\"since\":\"2024-05-06 10:11\","
                                         "\"camT\":1714990260000,\"offsetMs\":2000,\"set\":" +
                                             jsonString(rfc3339NanoLocal(kNow)) + ",\"from\":\"b\"}");
       }},
      {"every change is saved with one-space indent and recorded after the lock is free",
       [&] {
         ASSERT_TRUE(addClock("Canon", k10, 5400000, kNow, "IMG_1 = PXL_1").ok());
         EXPECT_EQ(file(), "{\n \"canon\": [\n  {\n   \"camT\": 1714989600000,\n   \"offsetMs\": 5400000,\n"
                           "   \"set\": " + jsonString(rfc3339NanoLocal(kNow)) +
                               ",\n   \"from\": \"IMG_1 = PXL_1\"\n  }\n ]\n}");
         ASSERT_EQ(notes.size(), 1u);
         EXPECT_EQ(notes[0].first, "app/clock/canon");
         // What is shared is the same JSON that the file holds for this camera.
         EXPECT_EQ(notes[0].second, Json::parse(file())["canon"]);
         // The sink already saw the new row, so the change is in the table by the time it is
         // recorded.
         EXPECT_EQ(rowsSeenAtNote, 1u);
         // Read back as written.
         resetClocksForTest();
         auto rows = clockRows();
         ASSERT_EQ(rows.size(), 1u);
         EXPECT_EQ(rows[0].c.Set, rfc3339NanoLocal(kNow));
         // The text is in local time, so the instants are compared; they agree to the nanosecond
         // whatever the zone.
         EXPECT_EQ(parseRFC3339Nanos(rows[0].c.Set), unixNanos(kNow));
       }},
      {"the older single-object form is read and written back as lists",
       [&] {
         dir.write("clock.json", R"({"canon":{"camT":5,"offsetMs":7,"set":"2024-05-06T10:00:00Z","from":"x"},)"
                                 R"("nikon":{"camT":0,"offsetMs":-3,"set":"2024-05-06T10:00:00+02:00","from":"y"}})");
         resetClocksForTest();
         // The point lies at camera time 5, yet time 0 gets its offset, as it is the camera's
         // first.
         EXPECT_EQ(clockOffset("Canon", 0), 7);
         EXPECT_EQ(clockOffset("nikon", 0), -3);
         ASSERT_TRUE(addClock("Canon", 9, 8, kNow, "z").ok());
         Json j = Json::parse(file());
         // The save writes the whole table, so a camera that was not changed moves to the list
         // form too.
         ASSERT_TRUE(j["nikon"].is_array());
         // The recorded time keeps its own zone, since it is stored as text and not converted.
         EXPECT_EQ(j["nikon"][0]["set"], "2024-05-06T10:00:00+02:00");
         EXPECT_EQ(j["canon"].size(), 2u);
       }},
      {"a file in neither form gives an empty table",
       [&] {
         // In order: no object at the top, a camera time that is text, an element that is no
         // object, a bare number, and no JSON.
         for (const char* bad : {"[1]", "{\"canon\":[{\"camT\":\"x\"}]}", "{\"canon\":[1]}", "{\"canon\":7}", "not json"}) {
           dir.write("clock.json", bad);
           resetClocksForTest();
           EXPECT_TRUE(clockRows().empty()) << bad;
         }
       }},
      {"an unsorted hand-edited list with a repeated camera time is used sorted and single",
       [&] {
         dir.write("clock.json", R"({"canon":[{"camT":300,"offsetMs":3},{"camT":100,"offsetMs":1},)"
                                 R"({"camT":300,"offsetMs":4},{"camT":200,"offsetMs":2}]})");
         resetClocksForTest();
         // Camera time 300 occurs twice with offsets 3 and 4; the later entry in the file wins.
         EXPECT_EQ(offsets("canon"), (std::vector<int64_t>{1, 2, 4}));
         EXPECT_EQ(clockOffset("canon", 250), 2);
         EXPECT_EQ(clockOffset("canon", 300), 4);
         ASSERT_TRUE(addClock("canon", 150, 9, kNow, "x").ok());
         // The point at 150 lands between 100 and 200, which the binary search finds only in a
         // sorted list.
         EXPECT_EQ(offsets("canon"), (std::vector<int64_t>{1, 9, 2, 4}));
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reset clears memory and the next line clears the disk; with either left out, a row would
    // start with the points of the one before.
    resetClocksForTest();
    std::filesystem::remove(dir.file("clock.json"));
    notes.clear();
    c.run();
  }
}

// Another device's values go through the applier: installed sorted and single,
// nothing recorded back; what does not decode changes nothing.
TEST_F(Clocks, ApplierOfAnotherDevice) {
  // A second camera shows that values for Canon leave other entries alone. Its own note is
  // cleared, so that later notes could come only from the applier.
  ASSERT_TRUE(addClock("Sony", k10, 1, kNow, "mine").ok());
  notes.clear();
  applyClockSetting("app/clock/canon",
                    R"([{"camT":300,"offsetMs":3,"set":"2024-05-06T10:00:00.5+02:00","from":"p"},)"
                    R"({"camT":100,"offsetMs":1},{"camT":300,"offsetMs":4,"from":"q"}])");
  EXPECT_EQ(offsets("canon"), (std::vector<int64_t>{1, 4}));
  // Time 299 still belongs to the point at 100, while 301 takes the one at 300 that came last in
  // the list.
  EXPECT_EQ(clockOffset("Canon", 299), 1);
  EXPECT_EQ(clockOffset("Canon", 301), 4);
  Json saved = Json::parse(file());
  ASSERT_EQ(saved["canon"].size(), 2u);
  // The entry came without a time and is saved with the default one.
  EXPECT_EQ(saved["canon"][0]["set"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(saved["canon"][1]["from"], "q");
  EXPECT_TRUE(notes.empty());

  std::string before = file();
  // A single point outside a list is refused here, although clock.json may hold that older form.
  // The list with the bad time shows that an unreadable field refuses the whole value.
  for (const char* bad : {R"([{"camT":"x"}])", R"({"camT":1})", R"([{"camT":1,"set":"yesterday"}])", "[1,", "7"}) {
    applyClockSetting("app/clock/canon", bad);
    EXPECT_EQ(file(), before) << bad;
    EXPECT_EQ(offsets("canon"), (std::vector<int64_t>{1, 4})) << bad;
  }
  // The text null removes the camera from table and file, and again nothing is recorded back.
  applyClockSetting("app/clock/canon", "null");
  EXPECT_TRUE(offsets("canon").empty());
  EXPECT_EQ(offsets("sony"), std::vector<int64_t>{1});
  EXPECT_FALSE(Json::parse(file()).contains("canon"));
  EXPECT_TRUE(notes.empty());
}

// A typed camera is matched by the short-name rule, its make words allowed
// in front; a name matching no open camera is refused with the list.
TEST_F(Clocks, TypedCamerasMatchThePhotosCameras) {
  const std::vector<std::string> cams = {"ILCE7M4", "R5", "Z6ii", "IOS"};
  struct Case {
    const char* typed;
    const char* want;  // the camera matched; "" none
  } cases[] = {
      {"ILCE-7M4", "ILCE7M4"},      {"ilce7m4", "ILCE7M4"},    {" Sony ILCE-7M4 ", "ILCE7M4"},
      {"SONY ILCE-7M4", "ILCE7M4"}, {"Canon EOS R5", "R5"},     {"EOS R5", "R5"},
      {"r5", "R5"},                 {"NIKON Z 6_2", "Z6ii"},    {"Nikon Z6 II", "Z6ii"},
      {"iPhone 13", "IOS"},         {"ILCE-7M3", ""},           {"", ""},
      {"Sony", ""},
  };
  // "Sony" alone matches nothing, as a make names no camera, and ILCE-7M3 does not match its near
  // neighbour ILCE7M4.
  for (auto& c : cases) EXPECT_EQ(cameraNamed(c.typed, cams), c.want) << c.typed;

  uint64_t gen = clockGeneration();
  // The typed make is dropped and the point is stored under ilce7m4, the key that the photos' own
  // name gives; 2m30s is 150000 ms.
  ASSERT_TRUE(setClockByHand("Sony ILCE-7M4", "+2m30s", "", kNow, &cams).ok());
  EXPECT_NE(clockGeneration(), gen);
  EXPECT_EQ(clockOffset("ILCE7M4", k10), 150000);
  EXPECT_EQ(offsets("ilce7m4"), std::vector<int64_t>{150000});
  gen = clockGeneration();
  // Z6 is only the beginning of Z6ii, and a partial match does not count.
  Status refused = setClockByHand("Nikon Z6", "1m", "", kNow, &cams);
  EXPECT_EQ(refused.error().message(),
            "no photo of the open folders was taken with Nikon Z6; their cameras: ILCE7M4, R5, Z6ii, IOS");
  // An empty list is not the same as no list: folders are open, but none of their photos names a
  // camera, so the name is refused instead of kept.
  const std::vector<std::string> none;
  EXPECT_EQ(setClockByHand("R5", "1m", "", kNow, &none).error().message(),
            "no photo of the open folders records its camera, so R5 matches none");
  // The usage comes first: it tells how to write the rest.
  EXPECT_EQ(setClockByHand("Nikon Z6", "soon", "", kNow, &cams).error().message(), kClockSetUsage);
  // None of the three refused calls touched the table, so nothing that shows corrected times has
  // to be worked out again.
  EXPECT_EQ(clockGeneration(), gen);
  // With no folders open the typed name's short name is kept.
  ASSERT_TRUE(setClockByHand("ILCE-7M3", "-45s", "", kNow).ok());
  EXPECT_EQ(clockOffset("ILCE7M3", k10), -45000);
}

TEST_F(Clocks, CorrectedTimesAndTheirText) {
  Meta m;
  // The 250 ms match the ".25" of the text, so time and text describe the same moment.
  m.T = k10 + 250;
  m.TS = "2024-05-06 10:00:00.25";
  m.Cam = "R5";
  // Without a point for the camera both time and text come back unchanged.
  EXPECT_EQ(correctedTime(m), m.T);
  EXPECT_EQ(correctedTS(m), m.TS);
  // The point is stored for "r5" while the photo says "R5"; both give the same key.
  ASSERT_TRUE(addClock("r5", 0, 150000, kNow, "set by hand").ok());
  EXPECT_EQ(correctedTime(m), k10 + 150250);
  // The corrected text keeps two digits of fraction, as the original has; the next check has none
  // and gets none.
  EXPECT_EQ(correctedTS(m), "2024-05-06 10:02:30.25");
  m.TS = "2024-05-06 10:00:00";
  EXPECT_EQ(correctedTS(m), "2024-05-06 10:02:30");
  // Replaces the point at camera time 0, so the result is one day back and not the sum of both
  // offsets.
  ASSERT_TRUE(addClock("r5", 0, -kDay, kNow, "set by hand").ok());
  EXPECT_EQ(correctedTS(m), "2024-05-05 10:00:00");
  Meta untimed;
  untimed.Cam = "R5";
  // A photo without a capture time stays without one, even though its camera has a correction.
  EXPECT_EQ(correctedTime(untimed), 0);
  EXPECT_EQ(captureText(k10 + 7, 3), "2024-05-06 10:00:00.007");
  // Seven milliseconds are 007, and the first digit is cut off that, not rounded.
  EXPECT_EQ(captureText(k10 + 7, 1), "2024-05-06 10:00:00.0");
}

#ifdef BRINDLEX_TEST_HOOKS
// A failed save is the caller's error; the change stays in memory and is recorded.
TEST_F(Clocks, FailedSaveKeepsTheChange) {
  // Makes the file writes fail until the hook is cleared. It is cleared before the assertions,
  // because a failing ASSERT leaves the test at once and would let later tests fail to save.
  testFailWriteAtomic("rename");
  Status s = addClock("Canon", k10, 1000, kNow, "a");
  // This camera has no points, yet the removal still saves and records, so it returns an error and
  // adds the second note.
  Status r = removeClock("Nikon", 0);
  testFailWriteAtomic("");
  ASSERT_FALSE(s.ok());
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(clockOffset("Canon", k10), 1000);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].first, "app/clock/canon");
  // Neither failed save left a clock.json behind.
  EXPECT_EQ(file(), "");
}
#endif

}  // namespace
}  // namespace brindlex
