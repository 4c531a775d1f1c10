/*
 * Parses organise options, builds plans from a few made-up photos and compares the resulting
 * folders as one line of text. Most tests run the same path: planOf turns arguments into an
 * organize, at and placed make its input, makePlan fills the plan, and folderList flattens it for
 * a string comparison. Place names and a home come from small fakes set through the names and conf
 * pointers. The remaining tests call isoWeekName, homePlace, spanName and orgItemOf directly.
 */
#include "core/cull/organize.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "core/places/geo_guess.h"
#include "internal/base/files.h"
#include "internal/base/paths.h"
#include "internal/base/runner.h"

namespace brindlex {
namespace {

// Builds a UTC time, whatever the zone of the machine, because timegm ignores the local zone. Noon
// is the default hour, well away from both ends of the day.
int64_t ms(int y, int m, int d, int h = 12) {
  struct tm tm {};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  return int64_t(timegm(&tm)) * 1000;
}

// A photo without a position. A t of 0 makes it undated as well.
orgItem at(const std::string& stem, int64_t t) { return orgItem{{"", stem, 0}, t, 0, 0, false}; }
orgItem placed(const std::string& stem, double lat, double lon, int64_t t = 0) {
  return orgItem{{"", stem, 0}, t, lat, lon, true};
}

// Folder -> the photos' stems in it, "a,b".
std::map<std::string, std::string> folderView(const organize& o) {
  // The plan is ordered by folder, stem and root, so stems are listed alphabetically and not by
  // capture time: January to March reads feb,jan,mar.
  std::map<std::string, std::string> out;
  for (const auto& [ref, folder] : o.plan) out[folder] += (out[folder].empty() ? "" : ",") + ref.Stem;
  return out;
}

// Folders come in byte order, so digits sort before Local/ and capitals before undated and
// unplaced.
std::string folderList(const organize& o) {
  std::string s;
  for (const auto& [f, stems] : folderView(o)) s += f + "=" + stems + " ";
  // The guard matters for an empty plan, since pop_back on an empty string is undefined.
  if (!s.empty()) s.pop_back();
  return s;
}

class fixedNames : public placeNamer {
 public:
  // Handed out one per call whatever the point or level, then "not found" once they run out. A
  // test therefore depends on the order in which groups are named.
  std::vector<std::string> answers;
  mutable size_t next = 0;
  std::pair<std::string, bool> placeName(const std::string&, double, double) const override {
    if (next >= answers.size()) return {"", false};
    return {answers[next++], true};
  }
};

class homeConf : public namedPlacesConf {
 public:
  // Home is neither first in the list nor in plain case, so finding it takes a search that ignores
  // case.
  std::vector<namedPlace> namedPlaces() const override { return {{"Work", 1, 1, 100}, {"hOmE", 38.72, -9.14, 100}}; }
};

// A failed parse is recorded and an organize without levels returned, so the calling test goes on
// without dereferencing a missing plan.
organize planOf(const std::vector<std::string>& args) {
  auto p = parseOrganize(args);
  EXPECT_TRUE(p.ok() && p->plan) << (p.ok() ? "no plan" : p.error().message());
  return p.ok() && p->plan ? *p->plan : organize{};
}

TEST(Organize, ParsingTable) {
  // An unknown level in parentheses is an error, but as a separate word it is left in rest:
  // --bylocation(town) fails, while --bylocation Paris means city with Paris kept as an ordinary
  // argument.
  struct Row {
    std::vector<std::string> args;
    std::string levels;  // "date:300 location:city", or the error
    std::string rest;
  } rows[] = {
      {{"--bydate=300"}, "date:300", ""},
      {{"--bydate(300)"}, "date:300", ""},
      {{"--bydate", "300"}, "date:300", ""},
      {{"--bydate", "0"}, "--bydate N: most photos per folder (e.g. --bydate 300)", ""},
      {{"--bydate"}, "--bydate N: most photos per folder (e.g. --bydate 300)", ""},
      {{"--bydate", "many"}, "--bydate N: most photos per folder (e.g. --bydate 300)", ""},
      {{"--bylocation"}, "location:city", ""},
      {{"--bylocation(town)"}, "--bylocation country|state|city|area|business", ""},
      {{"--bylocation", "Paris"}, "location:city", "Paris"},
      {{"--bylocation", "STATE", "x"}, "location:state", "x"},
      {{"#--bylocation(city)--byday"}, "location:city day:0", ""},
      {{"--byyear", "--bymonth", "--byweek", "--byday"}, "year:0 month:0 week:0 day:0", ""},
      {{"a", "--bydayz", "x--byday", "--byday=ignored"}, "day:0", "a --bydayz x--byday"},
      {{"plain"}, "(none)", "plain"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::PrintToString(r.args));
    auto p = parseOrganize(r.args);
    std::string got, rest;
    if (!p.ok()) {
      got = p.error().message();
    } else if (!p->plan) {
      got = "(none)";
    } else {
      for (const orgLevel& l : p->plan->Levels)
        got += (got.empty() ? "" : " ") + l.Kind + ":" + (l.Kind == "location" ? l.Place : std::to_string(l.N));
    }
    // A failed parse has no rest to read, so the error rows expect an empty one.
    if (p.ok())
      for (const std::string& a : p->rest) rest += (rest.empty() ? "" : " ") + a;
    EXPECT_EQ(got, r.levels);
    EXPECT_EQ(rest, r.rest);
  }
}

TEST(Organize, DateFolders) {
  organize o = planOf({"--bydate", "3"});
  o.makePlan({at("y1", ms(2025, 3, 1)), at("y2", ms(2025, 7, 1)), at("jan", ms(2026, 1, 10)),
              at("feb", ms(2026, 2, 10)), at("mar", ms(2026, 3, 10)), at("may1", ms(2026, 5, 4, 8)),
              at("may2", ms(2026, 5, 4, 9)), at("may3", ms(2026, 5, 4, 10)), at("may4", ms(2026, 5, 4, 11)),
              at("none", 0)});
  // With at most 3 per folder, the two photos of 2025 share a year folder. 2026 has seven, so it
  // is divided by month: January to March make a full run of 3. The four of 4 May exceed the limit
  // but stay together, as a day is not divided further.
  EXPECT_EQ(folderList(o), "2025=y1,y2 202601-03=feb,jan,mar 20260504=may1,may2,may3,may4 undated=none");

  // A January of more than 3: its days are walked in runs too.
  o.makePlan({at("a", ms(2026, 1, 1)), at("b", ms(2026, 1, 15, 1)), at("c", ms(2026, 1, 15, 2)),
              at("d", ms(2026, 1, 20)), at("e", ms(2026, 1, 21)), at("f", ms(2026, 1, 22)), at("g", ms(2026, 1, 23))});
  // Days are added while the run holds at most 3: 1 + 2 photos give 01-15, the next three days
  // give 20-22, and the 23rd is left alone. Nothing of the earlier plan remains.
  EXPECT_EQ(folderList(o), "20260101-15=a,b,c 20260120-22=d,e,f 20260123=g");

  organize stacked = planOf({"--byyear", "--bymonth", "--byday"});
  stacked.makePlan({at("a", ms(2026, 1, 15)), at("n", 0)});
  // An undated photo gets a folder at each level, so its depth equals that of the dated ones.
  EXPECT_EQ(folderList(stacked), "2026/202601/20260115=a undated/undated/undated=n");
  organize week = planOf({"--byweek"});
  week.makePlan({at("a", ms(2026, 1, 15)), at("b", ms(2021, 1, 3)), at("n", 0)});
  // 3 January 2021 is a Sunday and still belongs to ISO week 53 of 2020, so the year in the name
  // differs from the calendar year.
  EXPECT_EQ(folderList(week), "2020w53=b 2026w03=a undated=n");
}

TEST(Organize, WeekFoldersMatchGnuDate) {
  std::string script = "d=2015-01-01; while [ \"$d\" != 2028-01-01 ]; do date -u -d \"$d\" +%Gw%V; "
                       "d=$(date -u -d \"$d + 1 day\" +%F); done";
  auto r = runProgram({"bash", "-c", script}, std::chrono::seconds(120));
  ASSERT_TRUE(r.ok() && r->exitCode == 0);
  // Days since 1970, counted up in step with the lines of output.
  int64_t day = ms(2015, 1, 1, 0) / 86400000;
  size_t n = 0;
  for (size_t at = 0; at < r->out.size(); ++n, ++day) {
    size_t end = r->out.find('\n', at);
    std::string want = r->out.substr(at, end - at);
    at = end + 1;
    // One hour past midnight, so the time has to be rounded down to its day.
    ASSERT_EQ(isoWeekName(day * 86400000 + 3600000), want) << "day " << day;
  }
  // 13 years of 365 days plus the leap days of 2016, 2020 and 2024. Without this count, output
  // that ended early would pass.
  EXPECT_EQ(n, 4748u);
}

TEST(Organize, PlaceFolders) {
  // Alone and unplaced; fewer than 20 located photos and no Home: no Local/.
  organize o = planOf({"--bylocation", "area"});
  o.makePlan({placed("sf1", 37.75, -122.42), placed("sf2", 37.76, -122.43), placed("far", 48.85, 2.35),
              at("lost", ms(2026, 1, 1))});
  // Each end of a span is listed by distance from zero, so west runs 122.42-122.43. A lone photo
  // gives a single number instead of a span.
  EXPECT_EQ(folderList(o), "37.75-37.76N_122.42-122.43W=sf1,sf2 48.85N_2.35E=far unplaced=lost");

  // A Home in the storage settings: within 50 km one level finer under Local/.
  homeConf conf;
  organize h = planOf({"--bylocation", "city"});
  // Only the pointer is stored, so conf has to outlive the makePlan call.
  h.conf = &conf;
  h.makePlan({placed("lis1", 38.72, -9.14), placed("lis2", 38.75, -9.10), placed("sintra", 38.80, -9.38),
              placed("porto", 41.15, -8.61)});
  // Porto lies roughly 270 km away and keeps the one decimal of the city level. The others are
  // near Home and get two decimals, which puts each in a folder of its own.
  EXPECT_EQ(folderList(h), "41.1N_8.6W=porto Local/38.72N_9.14W=lis1 Local/38.75N_9.10W=lis2 Local/38.80N_9.38W=sintra");

  // Names from the place namer; repeated names get -2 and -3; "unplaced" is taken.
  fixedNames names;
  names.answers = {"Paris", "Paris", "Paris", "unplaced"};
  organize n = planOf({"--bylocation", "city"});
  n.names = &names;
  n.makePlan({placed("a", 10, 10), placed("b", 20, 20), placed("c", 30, 30), placed("d", 40, 40), at("u", 0)});
  // The photo without a position keeps the plain name unplaced, so the place that happens to be
  // called that gets the suffix.
  EXPECT_EQ(folderList(n), "Paris=a Paris-2=b Paris-3=c unplaced=u unplaced-2=d");
}

TEST(Organize, HomeFromMostPhotographedCell) {
  // 20 located photos, half in one cell: that cell is home.
  std::vector<orgItem> photos;
  // Latitudes 52.010 to 52.019 stay in one cell, while the other ten photos lie 5 degrees apart.
  for (int i = 0; i < 10; i++) photos.push_back(placed("h" + std::to_string(i), 52.01 + 0.001 * i, 4.01));
  for (int i = 0; i < 10; i++) photos.push_back(placed("x" + std::to_string(i), 10 + 5 * i, 10));
  organize o = planOf({"--bylocation", "country"});
  o.makePlan(photos);
  EXPECT_EQ(folderView(o).count("Local/52N_4E"), 1u) << folderList(o);
  // Two cells of 10 each: the first made is home, run after run.
  std::vector<orgItem> tie;
  // The b photos come first in the list but last by stem and by latitude, so only the input order
  // can make them win the tie.
  for (int i = 0; i < 10; i++) tie.push_back(placed("b" + std::to_string(i), 60.01, 20.01));
  for (int i = 0; i < 10; i++) tie.push_back(placed("a" + std::to_string(i), 50.01, 10.01));
  for (int run = 0; run < 5; run++) {
    auto home = o.homePlace(tie);
    ASSERT_TRUE(home);
    EXPECT_NEAR(home->first, 60.01, 1e-9);
  }
  // One a photo is swapped for a distant one: the total stays 20 and the b cell alone holds 10.
  tie.pop_back();
  tie.push_back(placed("far", -30, -30));
  EXPECT_TRUE(o.homePlace(tie));  // 10 of 20 is half
  tie.push_back(placed("far2", -35, -35));
  EXPECT_FALSE(o.homePlace(tie));  // 10 of 21 is not
}

TEST(Organize, SpanNames) {
  EXPECT_EQ(spanName("N", "S", 1, -0.5, 0.5), "0.5S-0.5N");
  // Both ends print as 37.8 at one decimal, so the span collapses to one number.
  EXPECT_EQ(spanName("N", "S", 1, 37.8, 37.81), "37.8N");
  EXPECT_EQ(spanName("N", "S", 2, 37.75, 37.76), "37.75-37.76N");
  EXPECT_EQ(spanName("E", "W", 2, -122.43, -122.42), "122.42-122.43W");
  EXPECT_EQ(spanName("E", "W", 0, 3, 3), "3E");
}

TEST(Organize, ItemWithoutGeoUsesItsFoldersGuess) {
  std::string dir = (std::filesystem::temp_directory_path() / ("orgtest-" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(dir);
  geoGuesses g;
  g["IMG_1"] = geoGuess{45.5, 9.2, "IMG_0", 30, "near", "2026-01-01T00:00:00Z"};
  ASSERT_TRUE(writeGeo(dir, g).ok());
  Library lib;
  ASSERT_TRUE(lib.OpenOpts({dir}, "", false, false, false, "").ok());
  Item it;
  it.Stem = "IMG_1";
  it.meta.T = ms(2026, 1, 1);
  orgItem o;
  {
    // orgItemOf reads the folder's guesses under this mutex, which its caller has to hold.
    std::lock_guard<std::mutex> lock(lib.mu);
    o = orgItemOf(&lib, it);
  }
  EXPECT_TRUE(o.hasLoc);
  EXPECT_EQ(o.lat, 45.5);
  EXPECT_EQ(o.t, ms(2026, 1, 1));
  it.Stem = "IMG_2";
  // Without a library no guesses are read, so only the item's own Geo can give it a position.
  EXPECT_FALSE(orgItemOf(nullptr, it).hasLoc);
  it.meta.Geo = "gps";
  it.meta.Lat = 1;
  EXPECT_TRUE(orgItemOf(nullptr, it).hasLoc);
  std::filesystem::remove_all(dir);
}

// Place names come from downloaded data: names that are no plain folder
// name fall back to the box, so every folder stays inside the destination.
TEST(Organize, UnsafePlaceNamesFallBackToTheBox) {
  fixedNames names;
  // One answer for each of the five photos, which lie far enough apart to form a group each.
  names.answers = {"..", ".x", "a/b", std::string("bad\x01name"), "."};
  organize o = planOf({"--bylocation", "city", "--byyear"});
  o.names = &names;
  o.makePlan({placed("a", 10, 10, ms(2026, 1, 1)), placed("b", 20, 20, ms(2026, 1, 1)), placed("c", 30, 30),
              placed("d", 40, 40), placed("e", 50, 50)});
  EXPECT_EQ(folderList(o), "10.0N_10.0E/2026=a 20.0N_20.0E/2026=b 30.0N_30.0E/undated=c 40.0N_40.0E/undated=d "
                           "50.0N_50.0E/undated=e");
  std::string dest = "/dest";
  for (const auto& [ref, folder] : o.plan) {
    EXPECT_TRUE(safeRelPath(folder)) << folder;
    // rfind from position 0 tests for a prefix. The slash after dest keeps a sibling such as
    // /dest2 from matching.
    EXPECT_EQ(cleanPath(joinPath(dest, folder)).rfind(dest + "/", 0), 0u) << folder;
  }
}

}  // namespace
}  // namespace brindlex
