/*
 * Checks the point grid against a plain scan of its places, and the settings through the file, the
 * sync notes and the values received from other devices. The grid tests build their own indexes
 * from fixed seeds or hand-picked points. The settings tests need the test hooks and share a
 * fixture that moves the data folder to a temporary one, clears the cached state and collects
 * notes in a list. Within a settings test the steps build on each other, so their order matters.
 */
#include "core/places/places_conf.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <tuple>

#include "core/frame/synced_appliers.h"
#include "core/library/test_tree.h"
#include "core/platform/settings_dir.h"
#include "internal/base/files.h"
#include "internal/base/log.h"
#include "internal/base/paths.h"

namespace brindlex {
namespace {

using testing::TempDir;

// The window search by brute force: every place of the window's cells, the
// nearest within the radius, ties to the lower row, lower column, earlier place.
nearestPlace bruteNearest(const placeIndex& ix, int32_t m, double lat, double lon, double radius) {
  // Sized as in nearest, because a place within the radius but outside the window must not count
  // here either.
  int64_t r = std::max<int64_t>(1, int64_t(std::ceil(radius / (ix.cell * 111000))));
  cellKey c = ix.key(lat, lon);
  // Tuples compare from left to right, so distance decides first, then row offset, column offset
  // and position in places, which is the order nearest visits them in. The starting value is
  // replaced by the first candidate.
  std::tuple<double, int64_t, int64_t, size_t> best{1e300, 0, 0, 0};
  bool found = false;
  for (size_t n = 0; n < ix.places.size(); n++) {
    const gPlace& p = ix.places[n];
    cellKey k = ix.key(double(p.Lat), double(p.Lon));
    int64_t di = int64_t(k.first) - c.first, dj = int64_t(k.second) - c.second;
    if (std::abs(di) > r || std::abs(dj) > r || p.Pop < m) continue;
    double d = haversine(lat, lon, double(p.Lat), double(p.Lon));
    if (d > radius) continue;
    auto cand = std::make_tuple(d, di, dj, n);
    if (!found || cand < best) best = cand;
    found = true;
  }
  if (!found) return {};
  return {ix.places[std::get<3>(best)], true, std::get<0>(best)};
}

TEST(PlaceIndex, NearestAgreesWithABruteForceScanOfItsWindow) {
  // The fixed seed gives the same random numbers on each run, so a failure can be repeated.
  std::mt19937 rng(36);
  for (double cell : {0.25, 0.03, 0.002, 3.0}) {
    for (int set = 0; set < 20; set++) {
      placeIndex ix(cell);
      std::uniform_real_distribution<double> lat(40 - 3 * cell, 40 + 3 * cell), lon(-3 * cell, 3 * cell);
      std::uniform_int_distribution<int> pop(0, 10000), coin(0, 3);
      // Points on a coarse lattice, some repeated, so that equal distances occur.
      double step = cell / 4;
      for (int i = 0; i < 200; i++) {
        // The coin is 0 in one case of four, and only then is the coordinate rounded to the
        // lattice.
        double a = coin(rng) ? lat(rng) : std::round(lat(rng) / step) * step;
        double b = coin(rng) ? lon(rng) : std::round(lon(rng) / step) * step;
        ix.add({"p" + std::to_string(i), float(a), float(b), pop(rng), "", ""});
        // About a quarter of the points get a twin at the same spot with its own population, so
        // the earlier one must win unless the population limit rules it out.
        if (coin(rng) == 0) ix.add({"dup" + std::to_string(i), float(a), float(b), pop(rng), "", ""});
      }
      for (int q = 0; q < 50; q++) {
        double a = coin(rng) ? lat(rng) : std::round(lat(rng) / step) * step;
        double b = coin(rng) ? lon(rng) : 0;  // also mirrored points, equally far from lattice pairs
        // From 0.1 to 2.5 cell widths, so the window reaches one, two or three cells each way.
        std::uniform_real_distribution<double> rad(cell * 111000 * 0.1, cell * 111000 * 2.5);
        double radius = rad(rng);
        int32_t m = coin(rng) ? 0 : 5000;
        nearestPlace got = ix.nearest(m, a, b, radius);
        nearestPlace want = bruteNearest(ix, m, a, b, radius);
        ASSERT_EQ(got.found, want.found) << cell << " " << a << "," << b << " r=" << radius;
        if (!want.found) continue;
        // Names are unique within a set, so equal names mean the very same place, not just one
        // equally far.
        EXPECT_EQ(got.place.Name, want.place.Name) << cell << " " << a << "," << b;
        // Exact equality holds because both sides call haversine with the same arguments.
        EXPECT_EQ(got.dist, want.dist);
        EXPECT_GE(got.place.Pop, m);
      }
    }
  }
}

TEST(PlaceIndex, TiesRadiusEdgeAndTheSmallestWindow) {
  placeIndex ix(0.25);
  // Two places equally far north and south of the point: the lower row wins.
  ix.add({"north", 10.375f, 5.125f, 1, "", ""});
  // The point lies in row 40, north in row 41 and south in row 39, each 0.25 degrees away. North
  // was added first, so south can win only by its row, and then beats its twin by being added
  // earlier. The coordinates are multiples of 1/8, which a float holds exactly.
  ix.add({"south", 9.875f, 5.125f, 1, "", ""});
  ix.add({"south again", 9.875f, 5.125f, 1, "", ""});
  auto r = ix.nearest(0, 10.125, 5.125, 60000);
  ASSERT_TRUE(r.found);
  EXPECT_EQ(r.place.Name, "south");
  // Exactly at the radius is found; a metre less is not.
  double d = haversine(10.125, 5.125, 9.875, 5.125);
  EXPECT_TRUE(ix.nearest(0, 10.125, 5.125, d).found);
  EXPECT_FALSE(ix.nearest(0, 10.125, 5.125, d - 1e-6).found);
  // A radius far below one cell still looks into the neighbouring cells.
  placeIndex small(0.25);
  // 0.2501 falls in cell 1 and 0.2499 in cell 0 on both axes, though the points are only about 31
  // m apart. Searching the point's own cell alone would miss it.
  small.add({"across", 0.2501f, 0.2501f, 1, "", ""});
  auto s = small.nearest(0, 0.2499, 0.2499, 100);
  ASSERT_TRUE(s.found);
  EXPECT_EQ(s.place.Name, "across");
  // The place has population 1, so a minimum of 2 leaves nothing to find.
  EXPECT_FALSE(small.nearest(2, 0.2499, 0.2499, 100).found);
  EXPECT_EQ(capPop(5000000000LL), 2147483647);
}

#ifdef BRINDLEX_TEST_HOOKS
class PlacesSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    setDataDirForTest(dir.path());
    // Drops what an earlier test cached, so that the first load reads from this test's folder.
    resetPlacesConfForTest();
    setSyncNoteSink([this](const std::string& k, const Json& v) { notes.emplace_back(k, jsonCompact(v)); });
  }
  void TearDown() override {
    // The sink captures this fixture, so it has to go before the fixture is destroyed.
    setSyncNoteSink(nullptr);
    resetPlacesConfForTest();
    setDataDirForTest("");
  }
  TempDir dir;
  std::vector<std::pair<std::string, std::string>> notes;
};

TEST_F(PlacesSettings, FileModeIndentPublishingAndDefaults) {
  EXPECT_EQ(placesPath(), dir / "places.json");
  EXPECT_EQ(geoNamesDir(), std::make_pair(dir / "geo/geonames", false));
  EXPECT_EQ(osmDir(), std::make_pair(dir / "geo/osm", true));
  placesConf c{true, "/data/gn", false, ""};
  ASSERT_TRUE(setPlacesConf(c, true).ok());
  // The file is indented by one space and leaves out false and empty members, while the note below
  // carries the same keys in compact form.
  EXPECT_EQ(testing::slurp(placesPath()), "{\n \"geoNames\": true,\n \"geoNamesDir\": \"/data/gn\"\n}");
  EXPECT_EQ(testing::modeOf(placesPath()), 0600u);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], std::make_pair(std::string("app/places"), std::string(R"({"geoNames":true,"geoNamesDir":"/data/gn"})")));
  EXPECT_EQ(geoNamesDir(), std::make_pair(std::string("/data/gn"), true));
  ASSERT_TRUE(setPlacesConf({false, "", true, "/o"}, false).ok());
  EXPECT_EQ(notes.size(), 1u);
  EXPECT_EQ(osmDir(), std::make_pair(std::string("/o"), false));
  // A failed write is returned after the publishing; the settings hold for the run.
  testFailWriteAtomic("rename");
  // The new value is stored before the write is tried, so memory holds /new while the file keeps
  // the previous settings.
  Status failed = setPlacesConf({true, "/new", false, ""}, true);
  testFailWriteAtomic("");
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(notes.size(), 2u);
  EXPECT_EQ(loadPlacesConf().GeoNamesDir, "/new");
  EXPECT_EQ(testing::slurp(placesPath()), "{\n \"noOSM\": true,\n \"osmDir\": \"/o\"\n}");
  // A missing settings folder is made, private.
  setDataDirForTest(dir / "fresh");
  ASSERT_TRUE(setPlacesConf({}, false).ok());
  EXPECT_EQ(testing::modeOf(dir / "fresh"), 0700u);
  EXPECT_EQ(testing::slurp(dir / "fresh/places.json"), "{}");
  setDataDirForTest(dir.path());
  // -geodata turns both on, whatever the settings say.
  setGeoData("/g");
  // The settings were just stored as defaults, with GeoNames off, so the true here can come only
  // from the geodata folder.
  EXPECT_EQ(geoNamesDir(), std::make_pair(std::string("/g"), true));
  EXPECT_EQ(osmDir(), std::make_pair(std::string("/g"), true));
}

TEST_F(PlacesSettings, PartialJsonOfTheFile) {
  struct row {
    const char* name;
    const char* file;
    placesConf want;
  } rows[] = {
      {"not JSON gives the defaults", R"({"geoNames":true,)", {}},
      {"a member of the wrong type keeps its default", R"({"geoNames":"yes","osmDir":"/o","noOSM":true})",
       {false, "", true, "/o"}},
      {"keys without regard to case", R"({"GEONAMES":true,"geonamesdir":"/g"})", {true, "/g", false, ""}},
      {"not an object", "[1]", {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    testing::touch(placesPath(), r.file);
    // The file is read once and then cached; without this reset the later rows would still see the
    // first row's settings.
    resetPlacesConfForTest();
    EXPECT_EQ(loadPlacesConf(), r.want);
  }
}

TEST_F(PlacesSettings, AReceivedValueIsAppliedAndAForeignFolderRefused) {
  ASSERT_TRUE(setPlacesConf({true, "/mine/gn", false, "/mine/osm"}, false).ok());
  std::string log;
  logCaptureForTest(&log);
  // The raw string passes both backslashes on to the JSON, which decodes them to D:\Geo. That
  // isn't absolute here, so /mine/gn stays, while /theirs/osm is taken. The missing geoNames turns
  // the flag off, since a received value isn't merged.
  applyPlacesSetting("app/places", R"({"geoNamesDir":"D:\\Geo","noOSM":true,"osmDir":"/theirs/osm"})");
  logCaptureForTest(nullptr);
  EXPECT_EQ(loadPlacesConf(), (placesConf{false, "/mine/gn", true, "/theirs/osm"}));
  EXPECT_NE(log.find("D:\\Geo"), std::string::npos) << log;
  // One line for the one refused folder; a failed write would have added another.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_TRUE(notes.empty());
  // Not JSON, or another key: nothing changes.
  applyPlacesSetting("app/places", "{");
  applyPlacesSetting("app/placesX", R"({"geoNames":true})");
  EXPECT_EQ(loadPlacesConf(), (placesConf{false, "/mine/gn", true, "/theirs/osm"}));
  // Unlike the broken JSON above, null is a valid value: it puts all settings back to their
  // defaults and is written out as an empty object.
  applyPlacesSetting("app/places", "null");
  EXPECT_EQ(loadPlacesConf(), placesConf{});
  EXPECT_EQ(testing::slurp(placesPath()), "{}");
}
#endif

}  // namespace
}  // namespace brindlex
