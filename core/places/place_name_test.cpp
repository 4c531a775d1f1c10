/*
 * Checks the name cleaning with plain tables and the level lookup with a small invented world. The
 * PlaceName fixture writes GeoNames files into a temporary folder, loads them, and adds
 * OpenStreetMap points and outlines straight into the shared gazetteer. Each row of the large
 * table then asks for one point and level and expects both the name and the found flag. Places are
 * set at known distances, so that a row falls just inside or outside a search radius.
 */
#include "core/places/place_name.h"

#include <gtest/gtest.h>

#include <mutex>

#include "core/library/test_tree.h"
#include "core/places/gazetteer.h"
#include "core/places/geonames_testutil.h"
#include "core/platform/settings_dir.h"

namespace brindlex {
namespace {

using testing::citiesRow;
using testing::TempDir;
using testing::touch;

TEST(FolderSafe, ReplacesAndJoins) {
  struct row {
    const char* in;
    const char* want;
  } rows[] = {
      {"New York", "New-York"},
      {"a\"b*c/d:e<f>g?h\\i|j", "a-b-c-d-e-f-g-h-i-j"},
      {"  spaced \t  out\n", "spaced-out"},
      {"a : b", "a---b"},
      {"", ""},
      {" \t ", ""},
      {"São Paulo", "São-Paulo"},
      {"\u00a0Saint\u00a0Denis\u3000", "Saint-Denis"},
      {"a\u2009\u2009b\u200bc", "a-b\u200bc"},  // a zero-width space is no white space
  };
  for (const row& r : rows) EXPECT_EQ(folderSafe(r.in), r.want) << r.in;
  gPlace town{"Den Haag", 0, 0, 0, "", ""};
  // The town is left out when the names differ in case alone, and the spelling that was passed in
  // is kept. The Évora line shows that this holds for letters beyond ASCII too.
  EXPECT_EQ(withTown(town, true, "DEN HAAG"), "DEN-HAAG");
  EXPECT_EQ(withTown(town, true, "Scheveningen"), "Den-Haag-Scheveningen");
  EXPECT_EQ(withTown(town, false, "Scheveningen"), "Scheveningen");
  EXPECT_EQ(withTown({"Évora", 0, 0, 0, "", ""}, true, "ÉVORA"), "ÉVORA");
}

#ifdef BRINDLEX_TEST_HOOKS
constexpr double kDeg = 111194.92664455873;  // metres per degree of latitude on the haversine sphere

// Negative metres go south. std::to_string writes six decimals, which is about 0.1 m of latitude
// and far finer than the distances tested.
std::string north(double lat, double metres) { return std::to_string(lat + metres / kDeg); }

osmTags named(const std::string& name, const std::string& k, const std::string& v) { return {{"name", name}, {k, v}}; }

osmPoint pointOf(const osmTags& t, double lat, double lon) {
  auto [p, ok] = osmPointOf(t, lat, lon);
  EXPECT_TRUE(ok);
  return p;
}
// Corners are given as longitude, then latitude, the reverse of the parameter order. half is in
// degrees, so 0.01 gives a square about 2.2 km from south to north.
gShape squareOf(const osmTags& t, double lat, double lon, double half) {
  auto s = shapeOf(t, {{{lon - half, lat - half}, {lon + half, lat - half}, {lon + half, lat + half}, {lon - half, lat + half}}});
  EXPECT_TRUE(s.ok);
  return s.shape;
}

class PlaceName : public ::testing::Test {
 protected:
  void SetUp() override {
    setDataDirForTest(settings.path());
    resetPlacesConfForTest();
    setGeoData(geo.path());
    // The gazetteer is shared by the whole process, so it is emptied once the new folder is set;
    // the next load then reads this test's files.
    resetGazetteer();
  }
  void TearDown() override {
    resetPlacesConfForTest();
    resetGazetteer();
    setDataDirForTest("");
  }
  TempDir settings, geo;
};

TEST_F(PlaceName, LevelsAndTheirFallbacks) {
  touch(geo / "cities500.txt",
        // Around (45, 10): a small town 20 km north, a large one 25 km south.
        citiesRow("Smallton", north(45, 20000), "10", "IT", "03", "4000") + "\n" +
            citiesRow("Bigcity", north(45, -25000), "10", "IT", "99", "50000") + "\n" +
            // (30, 40): only a village, of a country countryInfo.txt doesn't list.
            citiesRow("Hamlet Vale", north(30, 10000), "40", "ZZ", "01", "800") + "\n" +
            citiesRow("Rivertown", "20", "70", "IN", "01", "20000") + "\n" +
            citiesRow("Markt", "0", "100", "DE", "02", "10000") + "\n" +
            citiesRow("Dorf", "-10", "130", "DE", "05", "6000") + "\n");
  // Divisions are listed for IN.01 and DE.02 alone. IT.99 and DE.05 are left out on purpose, which
  // sends the "state" rows at (45, 10) and (-10, 130) to their fallbacks.
  touch(geo / "admin1CodesASCII.txt", "IN.01\tCoastal State\tCoastal State\t1\nDE.02\tBavaria\tBavaria\t2\n");
  touch(geo / "countryInfo.txt", "IT\tITA\t380\tIT\tItaly\nDE\tDEU\t276\tGM\tGermany\nIN\tIND\t356\tIN\tIndia\n");
  loadGazetteer();
  {
    // The OpenStreetMap data goes in after the load and under the exclusive lock. The braces
    // release it before placeName asks for its read lock, which would otherwise wait for this same
    // thread.
    std::unique_lock lk(theGazetteer().mu);
    // Distances are chosen around the radii: the cafe at 100 m is inside the 150 m limit, the shop
    // at 200 m is outside it, and the suburb at 1000 m is inside the 3000 m for areas. Northland
    // lies some 70 km from (45, 10), well within the 400 km for states.
    addOSM({pointOf(named("Northland", "place", "state"), 45.5, 10.5),
            pointOf(named("Farland", "place", "country"), -45, -65),
            pointOf(named("Cafe Blue", "amenity", "cafe"), 100 / kDeg, 100),
            pointOf(named("Far Shop", "shop", "bakery"), -10 + 200 / kDeg, 130),
            pointOf(named("Centre", "place", "suburb"), -10 - 1000 / kDeg, 130),
            pointOf(named("Isolated", "place", "town"), -40, -60)},
           {squareOf(named("RIVERTOWN", "place", "suburb"), 20, 70, 0.01),
            squareOf(named("Old Quarter", "place", "suburb"), 20.05, 70.05, 0.01),
            squareOf(named("Greater Markt", "place", "city"), 0, 100, 0.3),
            squareOf(named("Markt Centre", "place", "town"), 0, 100, 0.05)});
  }
  // A name together with found = false marks a coarser answer, such as the town for an "area"
  // request. An empty name means that nothing fitted or that the level is unknown; levels are
  // matched with their exact letter case.
  struct row {
    const char* what;
    std::string level;
    double lat, lon;
    std::string name;
    bool found;
  } rows[] = {
      {"the 25 km town of 50,000 over the 20 km town of 4,000", "city", 45, 10, "Bigcity", true},
      {"a village when no town of 5000 is within 30 km", "city", 30, 40, "Hamlet-Vale", true},
      {"the smaller of two town polygons", "city", 0.01, 100.01, "Markt-Centre", true},
      {"an area named like the town", "area", 20, 70, "RIVERTOWN", true},
      {"an area of another name", "area", 20.05, 70.05, "Rivertown-Old-Quarter", true},
      {"no area: the town, not found", "area", 45, 10, "Bigcity", false},
      {"a point of interest at 100 m", "business", 0, 100, "Markt-Cafe-Blue", true},
      {"one at 200 m: the nearest area", "business", -10, 130, "Dorf-Centre", false},
      {"no point of interest or area: the town", "business", 45, 10, "Bigcity", false},
      {"the division of admin1Names", "state", 20, 70, "Coastal-State", true},
      {"a division missing: the state point", "state", 45, 10, "Northland", true},
      {"a division missing, no state point: the country", "state", -10, 130, "Germany", true},
      {"only OpenStreetMap and no state point within 400 km", "state", -40, -60, "", false},
      {"a country countryInfo.txt lists", "country", 45, 10, "Italy", true},
      {"a country it does not list: the code", "country", 30, 40, "ZZ", true},
      {"a state point is no country", "state", 30, 40, "ZZ", true},
      {"the nearest country point", "country", -40, -60, "Farland", true},
      {"OpenStreetMap town", "city", -40, -60, "Isolated", true},
      {"another letter case", "City", 45, 10, "", false},
      {"no such level", "province", 45, 10, "", false},
      {"nothing near", "city", 60, -150, "", false},
  };
  for (const row& r : rows) {
    // Name and flag are compared as one pair, so a right name with the wrong flag fails as well.
    EXPECT_EQ(placeName(r.level, r.lat, r.lon), std::make_pair(r.name, r.found)) << r.what;
  }
}

TEST_F(PlaceName, AnEmptyGazetteerFindsNothing) {
  // The fixture's folder has no files here, so every level runs through all its fallbacks and must
  // end with an empty name rather than fail.
  for (const char* level : {"country", "state", "city", "area", "business"}) {
    EXPECT_EQ(placeName(level, 45, 10), std::make_pair(std::string(), false)) << level;
  }
}
#endif

}  // namespace
}  // namespace brindlex
