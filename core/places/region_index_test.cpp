/*
 * Tests the region index by writing small region files to gfIndexPath() and reading them back
 * through loadGeofabrik, regionFor, osmNeeds and contains. The builders nest: box gives the
 * coordinates, polygon wraps them in a geometry, feature adds the properties, and writeIndex joins
 * the features into one document. The fixture gives each test its own settings and OSM folders, so
 * a test starts without an index. The last test needs /usr/bin/python3 with Shapely, which decides
 * the same points independently.
 */
#include "core/places/region_index.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <fstream>
#include <random>

#include "core/library/test_tree.h"
#include "core/places/places_conf.h"
#include "core/places/trip_areas.h"
#include "core/platform/settings_dir.h"
#include "internal/base/json.h"

namespace brindlex {
namespace {

using testing::TempDir;
using testing::touch;

// No size request leaves the machine: the extract host is a closed local port.
constexpr const char* kHost = "127.0.0.1:1";

// The address keeps the slashes of an id, as in "/europe/big-latest.osm.pbf", while the local file
// name checked through regionFile has underscores in their place.
std::string pbf(const std::string& id) { return std::string("https://") + kHost + "/" + id + "-latest.osm.pbf"; }

// Takes west, south, east, north and writes longitude before latitude, as GeoJSON does. The result
// is a list holding one closed ring of five points, the first repeated at the end, so box(...)[0]
// is the bare ring that a polygon with a hole is put together from.
Json box(double w, double s, double e, double n) {
  return Json::array({Json::array({Json::array({w, s}), Json::array({e, s}), Json::array({e, n}), Json::array({w, n}),
                                   Json::array({w, s})})});
}

Json feature(const std::string& id, const std::string& parent, const std::string& name, Json geometry,
             std::string url = "") {
  Json props;
  props["id"] = id;
  // A top-level region has no parent key at all, rather than an empty one.
  if (!parent.empty()) props["parent"] = parent;
  props["name"] = name;
  // A given url replaces the one on kHost; the "banned" region uses this to name another host.
  props["urls"] = {{"pbf", url.empty() ? pbf(id) : url}, {"shp", "ignored"}};
  Json f;
  f["type"] = "Feature";
  f["properties"] = props;
  f["geometry"] = geometry;
  return f;
}

Json polygon(Json coords) { return {{"type", "Polygon"}, {"coordinates", coords}}; }

class Regions : public ::testing::Test {
 protected:
  TempDir settings, osm;
  void SetUp() override {
#ifndef BRINDLEX_TEST_HOOKS
    // Skipping here keeps the test body from running, but TearDown still runs, so it needs the
    // same condition around the hooks.
    GTEST_SKIP() << "needs a test-hooks build";
#else
    setenv("BRINDLEX_GEOFABRIK_HOST", kHost, 1);
    setDataDirForTest(settings.path());
    resetPlacesConfForTest();
    // With the third value false osmNeeds makes offers; OffersOnePerMissingRegionSortedByName sets
    // it to true at its end and gets none.
    ASSERT_TRUE(setPlacesConf({false, "", false, osm.path()}, false).ok());
#endif
  }
  void TearDown() override {
#ifdef BRINDLEX_TEST_HOOKS
    resetPlacesConfForTest();
    setDataDirForTest("");
    unsetenv("BRINDLEX_GEOFABRIK_HOST");
#endif
  }
  // Each write gets a modification time of its own, so the cache sees it.
  void writeText(const std::string& text) {
    // Static, so the stamps go on rising by a whole second per write, however quickly the writes
    // follow each other and whichever test makes them.
    static int64_t stamp = 1700000000;
    // The unnamed stream is closed at the end of this statement. The time has to be set after
    // that, since a later flush would replace it with the current time.
    std::ofstream(gfIndexPath()) << text;
    struct timespec ts[2] = {{stamp, 0}, {stamp, 0}};
    stamp++;
    utimensat(AT_FDCWD, gfIndexPath().c_str(), ts, 0);
  }
  void writeIndex(const std::vector<Json>& features) {
    Json doc;
    doc["type"] = "FeatureCollection";
    doc["features"] = features;
    writeText(jsonCompact(doc));
  }
};

// Depth is the number of steps up the parents. At 5,5 both Big and Small have depth 1, and Small
// wins with an area of 100 against 400; at 17,17 Small is out of reach and Deep wins with depth 2
// over Big with 1 and Europe with 0.
TEST_F(Regions, TheRegionForAPointFollowsDepthThenBoxThenOrder) {
  // A hole in the first polygon of "holed", filled by its second polygon.
  Json holed = {{"type", "MultiPolygon"},
                {"coordinates", Json::array({Json::array({box(40, 0, 50, 10)[0],
                                                          box(44, 4, 46, 6)[0]}),
                                             box(44.5, 4.5, 45.5, 5.5)})}};
  // A triangle whose box corner (60, 10) lies outside its rings.
  Json tri = polygon(Json::array({Json::array({Json::array({60, 0}), Json::array({70, 0}), Json::array({60, 10}),
                                               Json::array({60, 0})})}));
  writeIndex({
      feature("europe", "", "Europe", polygon(box(0, 0, 30, 30))),
      feature("europe/big", "europe", "Big", polygon(box(0, 0, 20, 20))),
      feature("europe/small", "europe", "Small", polygon(box(0, 0, 10, 10))),
      feature("europe/big/deep", "europe/big", "Deep", polygon(box(15, 15, 20, 20))),
      feature("twin-a", "", "Twin A", polygon(box(100, 0, 110, 10))),
      feature("twin-b", "", "Twin B", polygon(box(100, 0, 110, 10))),
      feature("holed", "", "Holed", holed),
      feature("tri", "", "Triangle", tri),
      feature("loop-a", "loop-b", "Loop A", polygon(box(-50, -50, -40, -40))),
      feature("loop-b", "loop-a", "Loop B", polygon(box(-60, -60, -30, -30))),
      feature("banned", "", "Banned", polygon(box(-100, 0, -90, 10)), "https://elsewhere.example/banned.osm.pbf"),
      feature("", "", "No id", polygon(box(-120, 0, -110, 10))),
  });
  auto regions = loadGeofabrik();
  ASSERT_TRUE(regions.ok()) << regions.error().message();
  // Latitude comes first here although box takes longitude first: {5, 105} lies in box(100, 0,
  // 110, 10).
  struct {
    double lat, lon;
    const char* want;  // "" for none
  } cases[] = {
      {17, 17, "europe/big/deep"},  // deeper wins over its overlapping parent and aunt
      {5, 5, "europe/small"},       // equal depth: the smaller box
      {25, 25, "europe"},
      {5, 105, "twin-a"},           // equal depth and area: the earlier
      {5, 45, "holed"},             // in the first polygon's hole, inside the second polygon
      {4.2, 44.2, ""},              // in the hole, outside the second polygon
      {2, 42, "holed"},
      {10, 60, ""},                 // box corner, outside the triangle
      {0, 65, "tri"},               // on the bottom box edge: the crossing rule takes it
      {0, 70, ""},                  // on the right box edge: the rings leave it out
      {5, 60, "tri"},               // on the left box edge: the rings take it
      {-45, -45, "loop-a"},         // both loop regions at depth 10; A's box is smaller
      {5, -95, ""},                 // the disallowed extract address is not in the list
      {5, -115, ""},
      {80, 80, ""},
  };
  for (auto& c : cases) {
    const gfRegion* r = regionFor(**regions, c.lat, c.lon);
    // A null region means that none holds the point, and is compared as "".
    EXPECT_EQ(r ? r->ID : "", c.want) << c.lat << "," << c.lon;
  }
  std::map<std::string, int> depth;
  for (auto& r : **regions) depth[r.ID] = r.depth;
  // Absence is checked with count, because operator[] would insert the missing id.
  EXPECT_EQ(depth.count("banned"), 0u);
  EXPECT_EQ(depth.count(""), 0u);
  EXPECT_EQ(depth["europe"], 0);
  EXPECT_EQ(depth["europe/big/deep"], 2);
  // The two loop regions name each other as parent, so a walk upwards never meets a top-level
  // region; the depth stops at 10 for both.
  EXPECT_EQ(depth["loop-a"], 10);
  EXPECT_EQ(depth["loop-b"], 10);
  // Index 3 is the fourth feature written above, "europe/big/deep".
  EXPECT_EQ(regionFile((**regions)[3]), osm / "europe_big_deep-latest.osm.pbf");
}

TEST_F(Regions, OffersOnePerMissingRegionSortedByName) {
  // Without an index, the index is the offer.
  auto none = osmNeeds({{1, 1}});
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].Kind, "osmindex");
  EXPECT_EQ(none[0].Name, "Geofabrik's list of OpenStreetMap regions");
  EXPECT_EQ(none[0].URL, std::string("https://") + kHost + "/index-v1.json");
  EXPECT_EQ(none[0].File, gfIndexPath());
  EXPECT_EQ(none[0].Bytes, -1);

  // The order in the file and the order of the ids both differ from the order of the names: by
  // bytes "Upper" would come before "alpha", yet Alpha is expected first.
  writeIndex({
      feature("zeta", "", "Zeta", polygon(box(0, 0, 10, 10))),
      feature("alpha", "", "Alpha", polygon(box(20, 0, 30, 10))),
      feature("had", "", "Had", polygon(box(40, 0, 50, 10))),
      feature("trip", "", "Trip", polygon(box(60, 0, 70, 10))),
      feature("Upper", "", "Upper", polygon(box(80, 0, 90, 10))),
  });
  touch(osm / "had-latest.osm.pbf", "x");
  touch(osm / "t.osm", "x");
  // The box of a trip area is south, west, north, east, unlike the arguments of box. This one
  // covers latitudes 4 to 6 and longitudes 64 to 66, a small part of the region "trip".
  ASSERT_TRUE(addArea("t.osm", "Trip area", {4, 64, 6, 66}).ok());
  // Seven points leave three offers: the first two share Zeta, 5,45 has its extract on disk, 5,65
  // lies in the trip area and 50,50 is in no region.
  auto got = osmNeeds({{5, 5}, {6, 6}, {5, 25}, {5, 45}, {5, 65}, {5, 85}, {50, 50}});
  std::vector<std::string> names;
  for (auto& d : got) names.push_back(d.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"OpenStreetMap: Alpha", "OpenStreetMap: Upper", "OpenStreetMap: Zeta"}));
  EXPECT_EQ(got[2].Kind, "osm");
  EXPECT_EQ(got[2].ID, "zeta");
  EXPECT_EQ(got[2].URL, pbf("zeta"));
  EXPECT_EQ(got[2].File, osm / "zeta-latest.osm.pbf");
  EXPECT_EQ(got[2].Size, "size unknown");
  // A point outside the trip area's box but in the same region is offered it.
  EXPECT_EQ(osmNeeds({{1, 61}}).size(), 1u);

  ASSERT_TRUE(setPlacesConf({false, "", true, osm.path()}, false).ok());
  EXPECT_TRUE(osmNeeds({{5, 5}}).empty());
}

TEST_F(Regions, ANewModificationIsReadAgainAndBadInputIsNamed) {
  writeIndex({feature("a", "", "A", polygon(box(0, 0, 10, 10)))});
  auto first = loadGeofabrik();
  ASSERT_TRUE(first.ok());
  ASSERT_EQ((*first)->size(), 1u);
  // Only the file changes between the two loads, so a list still cached from the first would have
  // one region instead of two.
  writeIndex({feature("a", "", "A", polygon(box(0, 0, 10, 10))), feature("b", "", "B", polygon(box(0, 0, 1, 1)))});
  auto second = loadGeofabrik();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ((*second)->size(), 2u);

  // Kinds of geometry and shapes of coordinates that give no outline.
  Json bad[] = {
      {{"type", "Point"}, {"coordinates", Json::array({1, 2})}},
      {{"type", "Polygon"}, {"coordinates", Json::array({Json::array({1, 2})})}},
      {{"type", "Polygon"}, {"coordinates", "no"}},
      {{"type", "Polygon"}, {"coordinates", Json::array({Json::array({Json::array({1})})})}},
      {{"type", "MultiPolygon"}, {"coordinates", box(0, 0, 1, 1)}},
      {{"type", "Polygon"}},
      nullptr,
  };
  // The seven features without an outline go before the good one. A list of exactly one shows that
  // each is dropped by itself and that reading goes on after it.
  std::vector<Json> features;
  for (auto& g : bad) features.push_back(feature("bad", "", "Bad", g));
  features.push_back(feature("good", "", "Good", polygon(box(0, 0, 1, 1))));
  writeIndex(features);
  auto third = loadGeofabrik();
  ASSERT_TRUE(third.ok()) << third.error().message();
  ASSERT_EQ((*third)->size(), 1u);
  EXPECT_EQ((**third)[0].ID, "good");

  // A byte that can't start a value is quoted in the message, whereas the text further down, which
  // ends inside the open array, is reported as an unexpected end.
  writeText(std::string("{\"features\": [ {\"type\": x"));
  auto broken = loadGeofabrik();
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message(), "Geofabrik's region list: invalid character 'x' in JSON input");
  writeText(std::string("{\"features\": ["));
  broken = loadGeofabrik();
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message(), "Geofabrik's region list: unexpected EOF");
}

// Shapely decides the same points the same way, away from the edges.
TEST_F(Regions, ContainsAgreesWithShapely) {
  // The fixed seed gives the same shapes and points on every run with the same standard library.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(0, 1);
  // Builds a closed ring of n corners at equal angles around cx, cy, each between 0.4 r and r
  // away. The angle only grows, so the ring goes round once without crossing itself.
  auto star = [&](double cx, double cy, double r, int n) {
    Json ring = Json::array();
    for (int i = 0; i < n; i++) {
      double a = 2 * M_PI * i / n, rr = r * (0.4 + 0.6 * u(rng));
      ring.push_back(Json::array({cx + rr * cos(a), cy + rr * sin(a)}));
    }
    ring.push_back(ring[0]);
    return ring;
  };
  // The first polygon's corners are at least 3.2 from 10,10 and those of its hole at most 2, so
  // the hole stays inside. The third polygon is centred in that hole, and the second stands apart
  // around 30,10.
  Json coords = Json::array({Json::array({star(10, 10, 8, 40), star(10, 10, 2, 12)}),
                             Json::array({star(30, 10, 6, 30)}), Json::array({star(10, 10, 1, 9)})});
  Json geom = {{"type", "MultiPolygon"}, {"coordinates", coords}};
  writeIndex({feature("star", "", "Star", geom)});
  auto regions = loadGeofabrik();
  ASSERT_TRUE(regions.ok());
  ASSERT_EQ((*regions)->size(), 1u);

  std::string pts = (osm / "points.txt"), geo = (osm / "geom.json");
  std::ofstream(geo) << jsonCompact(geom);
  {
    // The enclosing block closes this stream, so all points are written out before the script
    // reads them.
    std::ofstream p(pts);
    // Seventeen significant digits bring a double back unchanged, so both sides decide the same
    // point.
    p.precision(17);
    // x runs from -2 to 40 and y from -2 to 22, which covers the stars and a margin around them.
    for (int i = 0; i < 4000; i++) p << -2 + 42 * u(rng) << " " << -2 + 24 * u(rng) << "\n";
  }
  std::string script =
      "import json,sys\n"
      "from shapely.geometry import shape, Point\n"
      "g=shape(json.load(open(sys.argv[1])))\n"
      "for line in open(sys.argv[2]):\n"
      "  x,y=map(float,line.split())\n"
      "  p=Point(x,y)\n"
      "  print(x, y, 'edge' if g.boundary.distance(p)<1e-6 else int(g.contains(p)))\n";
  std::ofstream(osm / "check.py") << script;
  FILE* f = popen(("/usr/bin/python3 " + (osm / "check.py") + " " + geo + " " + pts).c_str(), "r");
  ASSERT_NE(f, nullptr);
  char line[256];
  int compared = 0, inside = 0;
  while (fgets(line, sizeof line, f)) {
    double x, y;
    char verdict[16];
    // The limit of 15 characters leaves room for the terminating zero in verdict.
    ASSERT_EQ(sscanf(line, "%lf %lf %15s", &x, &y, verdict), 3) << line;
    // Within 1e-6 of a boundary the two may rightly differ, so such points aren't compared.
    if (std::string(verdict) == "edge") continue;
    bool want = std::string(verdict) == "1";
    // contains takes latitude first; x is the longitude, hence the swapped arguments.
    EXPECT_EQ((**regions)[0].contains(y, x), want) << x << " " << y;
    compared++;
    inside += want;
  }
  // A missing interpreter or Shapely shows up here as a non-zero exit status.
  ASSERT_EQ(pclose(f), 0);
  // Without these floors a script that printed nothing, or a shape that held no point, would pass
  // with nothing really compared.
  EXPECT_GT(compared, 3900);
  EXPECT_GT(inside, 300);
}

}  // namespace
}  // namespace brindlex
