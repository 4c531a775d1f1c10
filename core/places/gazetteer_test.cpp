/*
 * Tests the gazetteer against place files written into a temporary folder. They cover which rows
 * are accepted, a comparison of the town count with awk, the sharing of one build among threads,
 * rebuilding after a change of settings, and the abort when a reader tries to load. All of this
 * depends on the test hooks, so other builds have just a skipped test. The gazetteer and its
 * counters belong to the process, which is why the fixture resets the one and the tests compare
 * differences of the other.
 */
#include "core/places/gazetteer.h"

#include <gtest/gtest.h>

#include <barrier>
#include <random>
#include <thread>

#include "core/library/test_tree.h"
#include "core/places/geonames_testutil.h"
#include "core/places/osm_cache.h"
#include "internal/base/files.h"
#include "core/platform/settings_dir.h"
#include "internal/base/log.h"
#include "internal/base/runner.h"

namespace brindlex {
namespace {

using testing::citiesRow;
using testing::TempDir;
using testing::touch;

#ifdef BRINDLEX_TEST_HOOKS
class Gazetteer : public ::testing::Test {
 protected:
  void SetUp() override {
    setDataDirForTest(settings.path());
    resetPlacesConfForTest();
    setGeoData(geo.path());
  }
  void TearDown() override {
    resetPlacesConfForTest();
    // Marks the data stale, so the next test does not see towns from this test's folder.
    resetGazetteer();
    setDataDirForTest("");
  }
  // Forces a new build from the files as they are now and lists the towns in the order they were
  // added. The lock is taken only after loading, as loadGazetteer aborts under it.
  std::vector<std::string> towns() {
    resetGazetteer();
    loadGazetteer();
    gazetteerReadLock lk;
    std::vector<std::string> out;
    for (const gPlace& p : theGazetteer().towns.places) out.push_back(p.Name + "/" + std::to_string(p.Pop));
    return out;
  }
  TempDir settings, geo;
};

TEST_F(Gazetteer, ReadGeoNamesRowRules) {
  // At 2 MiB this exceeds the reader's line limit, so reading stops there and the valid row
  // "After" must be missing from the result.
  std::string two(2 << 20, 'x');
  std::string row14 = citiesRow("Short", "1", "1", "IT", "01", "5");
  // Five columns in all are cut from the end, here and in the loop, leaving the row short of the
  // fifteen that a town needs.
  row14 = row14.substr(0, row14.rfind('\t'));
  for (int i = 0; i < 4; i++) row14 = row14.substr(0, row14.rfind('\t'));
  touch(geo / "cities500.txt",
        "# a comment\n\n" + citiesRow("Alpha", "45.5", "9.2", "IT", "09", "1000") + "\r\n" + row14 + "\n" +
            citiesRow("NoLat", "north", "9.2", "IT", "09", "10") + "\n" +
            citiesRow("Words", "45.6", "9.3", "IT", "09", "many") + "\n" +
            citiesRow("Huge", "45.7", "9.4", "IT", "09", "99999999999") + "\n" +
            citiesRow("Empty", "45.8", "9.5", "", "", "") + "\r\n" + two + "\n" +
            citiesRow("After", "45.9", "9.6", "IT", "09", "1") + "\n");
  touch(geo / "cities15000.txt", citiesRow("Other", "1", "1", "IT", "09", "20000") + "\n");
  // "IT.10" has no second column and is skipped, and the carriage return after the last name must
  // not become part of it.
  touch(geo / "admin1CodesASCII.txt", "IT.09\tLombardy\tLombardy\t3174618\nIT.10\nFR.11\tÎle-de-France\r\n");
  // The heading counts as a comment because of its "#", and "XX" has too few columns to name a
  // country.
  touch(geo / "countryInfo.txt", "#ISO\tISO3\tnum\tfips\tCountry\nIT\tITA\t380\tIT\tItaly\nXX\tshort\n");
  // Only the four good rows remain, in file order. The population of "Huge" is held at 2147483647,
  // the largest 32-bit signed value.
  EXPECT_EQ(towns(), (std::vector<std::string>{"Alpha/1000", "Words/0", "Huge/2147483647", "Empty/0"}));
  {
    gazetteerReadLock lk;
    const gazetteer& g = theGazetteer();
    EXPECT_EQ(g.towns.places[0].CC, "IT");
    EXPECT_EQ(g.towns.places[0].Admin1, "09");
    EXPECT_EQ(g.towns.places[0].Lat, 45.5f);
    EXPECT_EQ(g.admin1Names, (std::unordered_map<std::string, std::string>{{"IT.09", "Lombardy"}, {"FR.11", "Île-de-France"}}));
    EXPECT_EQ(g.countryNames, (std::unordered_map<std::string, std::string>{{"IT", "Italy"}}));
  }
  // Without cities500.txt the next file in order is read.
  std::filesystem::remove(geo / "cities500.txt");
  EXPECT_EQ(towns(), std::vector<std::string>{"Other/20000"});
}

// An independent count of the same file checks the reader's rules on a random mix of rows. The
// fixed seed makes a failure repeatable.
TEST_F(Gazetteer, TownCountMatchesAwk) {
  std::mt19937 rng(111);
  std::uniform_int_distribution<int> kind(0, 9);
  std::string file;
  for (int i = 0; i < 5000; i++) {
    switch (kind(rng)) {
      case 0: file += "# comment\n"; break;
      case 1: file += "\n"; break;
      case 2: file += "a\tb\tc\n"; break;
      case 3: file += citiesRow("Bad", "x1", "2", "IT", "1", "3") + "\n"; break;
      case 4: file += citiesRow("Bad", "1", "", "IT", "1", "3") + "\n"; break;
      case 5: file += citiesRow("Crlf", "-1.5", "2e1", "IT", "1", "") + "\r\n"; break;
      default: file += citiesRow("T" + std::to_string(i), std::to_string(kind(rng) * 7.25 - 30), "-12.125", "IT", "1", "7") + "\n";
    }
  }
  touch(geo / "cities1000.txt", file);
  size_t n = towns().size();
  auto awk = runProgram({"awk", "-F\t",
                         R"(/^#/ || $0 == "" {next} {sub(/\r$/, "")} NF >= 15 && $5 ~ /^[-+]?[0-9.]+([eE][-+]?[0-9]+)?$/ && $6 ~ /^[-+]?[0-9.]+([eE][-+]?[0-9]+)?$/ {n++} END {print n + 0})",
                         geo / "cities1000.txt"},
                        std::chrono::seconds(60));
  ASSERT_TRUE(awk.ok());
  EXPECT_EQ(std::to_string(n) + "\n", awk->out);
  // Kinds 5 to 9 give a town, so about 2500 of the 5000 lines should count. The bound keeps the
  // comparison from passing on two empty results.
  EXPECT_GT(n, 2000u);
}

TEST_F(Gazetteer, OneBuildForManyCallersAndAgainAfterNewSettings) {
  touch(geo / "cities500.txt", citiesRow("Alpha", "45.5", "9.2", "IT", "09", "1000") + "\n");
  // Names decide what is read: the endings are compared with case, so c.OSM is ignored, and
  // d.osm.gz ends in neither form.
  touch(geo / "b.osm");
  touch(geo / "a.osm.pbf");
  touch(geo / "c.OSM");
  touch(geo / "d.osm.gz");
  // places.json turns both sources off: -geodata turns them on.
  touch(settings / "places.json", R"({"noOSM":true})");
  resetGazetteer();
  std::string log;
  logCaptureForTest(&log);
  int before = gazetteerBuildsForTest();
  int parsesBefore = osmParsesForTest();
  // Holds all 16 threads until the last has arrived, so that their calls to loadGazetteer really
  // overlap.
  std::barrier start(16);
  std::vector<std::thread> callers;
  std::atomic<int> returned{0};
  for (int i = 0; i < 16; i++) {
    callers.emplace_back([&] {
      start.arrive_and_wait();
      loadGazetteer();
      gazetteerReadLock lk;
      // Counts only callers that find the finished town list, so returning during the build would
      // show.
      if (theGazetteer().towns.places.size() == 1) returned++;
    });
  }
  for (auto& t : callers) t.join();
  loadGazetteer();
  logCaptureForTest(nullptr);
  EXPECT_EQ(returned.load(), 16);
  EXPECT_EQ(gazetteerBuildsForTest(), before + 1);
  // The two extracts (empty, so without data or error) were read and cached
  // in one build; the other names are no extracts.
  EXPECT_EQ(osmParsesForTest(), parsesBefore + 2);
  EXPECT_TRUE(pathExists(geo / "a.bdplaces"));
  EXPECT_TRUE(pathExists(geo / "b.bdplaces"));
  EXPECT_FALSE(pathExists(geo / "c.OSM.bdplaces"));
  EXPECT_FALSE(pathExists(geo / "d.osm.gz.bdplaces"));
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 0) << log;

  // New settings rebuild on the next use; without -geodata they are obeyed.
  setGeoData("");
  // Saving settings must make the built data stale: the next load builds again, and the one after
  // it does not.
  ASSERT_TRUE(setPlacesConf({true, geo.path(), true, ""}, false).ok());
  loadGazetteer();
  EXPECT_EQ(gazetteerBuildsForTest(), before + 2);
  loadGazetteer();
  EXPECT_EQ(gazetteerBuildsForTest(), before + 2);
  // With the first switch off, the rebuild must also drop the town from the earlier build.
  ASSERT_TRUE(setPlacesConf({false, geo.path(), true, ""}, false).ok());
  loadGazetteer();
  gazetteerReadLock lk;
  EXPECT_TRUE(theGazetteer().towns.places.empty());
}

// EXPECT_DEATH runs the block in a child process, so the abort does not end the test program; the
// text is matched against what the child wrote to stderr.
TEST_F(Gazetteer, LoadingWhileReadingIsCaught) {
  EXPECT_DEATH(
      {
        gazetteerReadLock lk;
        loadGazetteer();
      },
      "while holding the gazetteer's read lock");
}
#else
TEST(Gazetteer, NeedsTestHooks) { GTEST_SKIP() << "needs a test-hooks build"; }
#endif

}  // namespace
}  // namespace brindlex
