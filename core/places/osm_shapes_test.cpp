/*
 * Exercises place levels, ring handling, the polygon test and the grid index in two gtest cases.
 * One runs hand-written inputs with exact expected values, passing small polygons through shapeOf
 * so that the checks see rings as they are stored. The other makes random polygons and probe
 * points, sends them to Python as one script and compares the answers with contains. Vertices are
 * written (lon, lat), while single points are passed lat first.
 */
#include "core/places/osm_shapes.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "internal/base/runner.h"
#include "core/places/gazetteer.h"

namespace brindlex {
namespace {

// The first vertex is not repeated at the end, so n is the exact count handed to shapeOf.
std::vector<vertex> circle(size_t n, double lat, double lon, double r) {
  std::vector<vertex> v;
  for (size_t i = 0; i < n; i++) {
    double a = 2 * M_PI * double(i) / double(n);
    v.emplace_back(lon + r * std::cos(a), lat + r * std::sin(a));
  }
  return v;
}

// Corners come in as lat, lon but go into the ring as (lon, lat). A level other than "town" gives
// a suburb. The ring has four corners and no closing vertex.
gShape boxShape(const std::string& name, const std::string& level, double lat0, double lon0, double lat1,
                double lon1) {
  auto s = shapeOf({{"name", name}, {"place", level == "town" ? "town" : "suburb"}},
                   {{{lon0, lat0}, {lon1, lat0}, {lon1, lat1}, {lon0, lat1}}});
  // ASSERT_TRUE would not compile here: it returns without a value, and this function returns a
  // gShape.
  EXPECT_TRUE(s.ok);
  return s.shape;
}

TEST(OsmShapes, EdgeCases) {
  // Levels and points.
  struct pointRow {
    osmTags tags;
    // Expected level, "" when the object must be refused. The rows also fix how keys rank:
    // amenity=bench hides tourism=museum, while amenity=no or an empty amenity lets another key
    // decide.
    std::string level;
    // A village without a readable figure counts 1000 and a city 100000; a figure beyond 32 bits
    // is capped at 2147483647.
    int32_t pop;
  } points[] = {
      {{{"name", "X"}, {"place", "village"}}, "town", 1000},
      {{{"name", "X"}, {"place", "town"}, {"population", "12,500"}}, "town", 12500},
      {{{"name", "X"}, {"place", "village"}, {"population", "about five hundred"}}, "town", 1000},
      {{{"name", "X"}, {"place", "city"}}, "town", 100000},
      {{{"name", "X"}, {"place", "town"}, {"population", "99999999999"}}, "town", 2147483647},
      {{{"name", "X"}, {"amenity", "bench"}, {"tourism", "museum"}}, "", 0},
      {{{"name", "X"}, {"amenity", "no"}, {"tourism", "museum"}}, "poi", 0},
      {{{"name", "X"}, {"amenity", ""}, {"railway", "station"}}, "poi", 0},
      {{{"name", "X"}, {"railway", "rail"}, {"aeroway", "aerodrome"}}, "", 0},
      {{{"name", "X"}, {"railway", "rail"}, {"shop", "bakery"}}, "poi", 0},
      {{{"name", "X"}, {"natural", "tree"}}, "", 0},
      {{{"name", "X"}, {"natural", "peak"}}, "poi", 0},
      {{{"name", "X"}, {"aeroway", "terminal"}}, "poi", 0},
      {{{"name", "X"}, {"place", "province"}}, "state", 0},
      {{{"name", "X"}, {"place", "islet"}}, "area", 0},
      {{{"name", "X"}, {"place", "farm"}, {"office", "it"}}, "poi", 0},
      {{{"place", "town"}}, "", 0},
      {{{"name", ""}, {"place", "town"}}, "", 0},
  };
  for (const pointRow& r : points) {
    std::ostringstream what;
    for (auto& [k, v] : r.tags) what << k << "=" << v << " ";
    SCOPED_TRACE(what.str());
    EXPECT_EQ(osmLevel(r.tags), r.level);
    auto [p, ok] = osmPointOf(r.tags, 48.1, 11.5);
    EXPECT_EQ(ok, !r.level.empty());
    if (!ok) continue;
    EXPECT_EQ(p.Level, r.level);
    EXPECT_EQ(p.P.Pop, r.pop);
    // 48.1 has no exact binary form, so the expected value must be rounded to 32 bits as well.
    EXPECT_EQ(p.P.Lat, 48.1f);
    EXPECT_TRUE(p.P.CC.empty() && p.P.Admin1.empty());
  }

  // Rings kept, dropped and thinned.
  osmTags town{{"name", "T"}, {"place", "town"}};
  // Three vertices are too few even though they span a triangle; with the first one repeated there
  // are four and the ring is kept.
  EXPECT_FALSE(shapeOf(town, {{{0, 0}, {1, 0}, {0, 1}}}).ok);
  auto tri = shapeOf(town, {{{0, 0}, {1, 0}, {0, 1}, {0, 0}}});
  ASSERT_TRUE(tri.ok);
  EXPECT_EQ(tri.shape.Rings.at(0).size(), 4u);
  // The centre averages the stored vertices, the repeated one included: (0 + 0 + 1 + 0) / 4 =
  // 0.25, not 1/3.
  EXPECT_EQ(tri.centre.P.Lat, float(0.25));
  EXPECT_FALSE(shapeOf({{"name", "S"}, {"place", "state"}}, {circle(8, 0, 0, 1)}).ok);
  // A ring of 256 vertices stays whole. The longer results match keeping every second vertex of
  // 257, which leaves 129, and every third of 513, which leaves 171.
  for (auto [n, kept] : {std::pair<size_t, size_t>{256, 256}, {257, 129}, {513, 171}}) {
    auto s = shapeOf(town, {circle(n, 10, 10, 0.1)});
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.shape.Rings.at(0).size(), kept) << n;
  }

  // Ways joined into rings.
  vertex A{0, 0}, B{1, 0}, C{1, 1};
  // The second way runs backwards, so it has to be reversed to continue from B; the ring is then
  // closed by repeating A.
  auto rings = joinRings({{A, B}, {C, B}});
  ASSERT_EQ(rings.size(), 1u);
  EXPECT_EQ(rings[0], (std::vector<vertex>{A, B, C, A}));
  // Closed input first, single vertices dropped; a ring only grows at its
  // end, so D->A, which would fit before A, starts a ring of its own.
  vertex D{0, 1};
  rings = joinRings({{A, B}, {D}, {C, D, C}, {D, A}, {B, C}});
  ASSERT_EQ(rings.size(), 3u);
  EXPECT_EQ(rings[0], (std::vector<vertex>{C, D, C}));
  EXPECT_EQ(rings[1], (std::vector<vertex>{A, B, C, A}));
  // The leftover segment is closed too, giving three vertices, a count that shapeOf refuses.
  EXPECT_EQ(rings[2], (std::vector<vertex>{D, A, D}));
  // Both ends of a segment are tried before the next: B->C reversed as C->B.
  rings = joinRings({{A, B}, {C, B}, {B, D}});
  ASSERT_EQ(rings.size(), 2u);
  EXPECT_EQ(rings[0], (std::vector<vertex>{A, B, C, A}));
  EXPECT_EQ(rings[1], (std::vector<vertex>{B, D, B}));

  // Cells of the index: 16 x 16 filed cell by cell, 16 x 17 in big.
  shapeIndex ix = newShapeIndex();
  // The counts fit cells of 0.02 degrees: 0.319 / 0.02 = 15.95 falls in cell 15, and 0.339 / 0.02
  // = 16.95 in cell 16.
  ix.add(boxShape("sq", "town", 0.001, 0.001, 0.319, 0.319));
  ix.add(boxShape("wide", "town", 0.001, 0.001, 0.319, 0.339));
  // 16 x 17 = 272 cells exceeds 256, so the second shape, index 1, goes to big; 16 x 16 is exactly
  // 256 and does not.
  EXPECT_EQ(ix.big, std::vector<uint32_t>{1});
  ASSERT_NE(ix.cellList({15, 15}), nullptr);
  EXPECT_EQ(*ix.cellList({15, 15}), std::vector<uint32_t>{0});
  EXPECT_EQ(ix.cellList({16, 0}), nullptr);

  // The smaller box wins in either order of adding.
  for (bool smallFirst : {true, false}) {
    shapeIndex two = newShapeIndex();
    // The boxes measure 0.25 and 0.01 square degrees, and Small lies wholly within Big.
    gShape big = boxShape("Big", "town", 45, 7, 45.5, 7.5), small = boxShape("Small", "town", 45.2, 7.2, 45.3, 7.3);
    if (smallFirst) two.add(small);
    two.add(big);
    if (!smallFirst) two.add(small);
    auto [s, ok] = two.containing("town", 45.25, 7.25);
    ASSERT_TRUE(ok);
    EXPECT_EQ(s.Name, "Small");
    // North and east of Small, so Big is the sole match. The next check asks for a level that
    // neither shape has.
    EXPECT_EQ(two.containing("town", 45.45, 7.45).first.Name, "Big");
    EXPECT_FALSE(two.containing("area", 45.25, 7.25).second);
  }
  // A point on the box edge outside the ring (a triangle) is not contained.
  auto t = shapeOf(town, {{{0, 0}, {1, 0}, {0, 1}, {0, 0}}});
  EXPECT_FALSE(t.shape.contains(1, 1));
  // Inside the box but beyond the slanted edge, since 0.9 + 0.9 > 1. The box test alone would
  // accept it.
  EXPECT_FALSE(t.shape.contains(0.9, 0.9));
  EXPECT_TRUE(t.shape.contains(0.1, 0.1));
  EXPECT_FALSE(t.shape.contains(1.0001, 0.1));
  // Inner rings are not kept apart: a point in a courtyard counts as inside.
  auto yard = shapeOf({{"name", "Y"}, {"leisure", "park"}}, {{{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}}, {{1, 1}, {3, 1}, {3, 3}, {1, 3}, {1, 1}}});
  ASSERT_TRUE(yard.ok);
  EXPECT_TRUE(yard.shape.contains(2, 2));
  EXPECT_TRUE(yard.shape.contains(0.5, 0.5));
  EXPECT_FALSE(yard.shape.contains(2, 4.5));
}

// Random star-shaped polygons and points, checked by Debian's shapely;
// points within a small distance of an edge are left out.
TEST(OsmShapes, ContainsAgreesWithShapely) {
  // The fixed seed repeats the same shapes on each run, so a failure can be reproduced.
  std::mt19937 rng(6103);
  std::uniform_real_distribution<double> u(0, 1);
  std::ostringstream py;
  // 17 significant digits carry a double through text unchanged, so Python tests the same
  // coordinates.
  py.precision(17);
  py << "import sys\nfrom shapely.geometry import Polygon, Point\nout=[]\n";
  struct probe {
    size_t shape;
    double lat, lon;
  };
  std::vector<gShape> shapes;
  std::vector<probe> probes;
  osmTags tags{{"name", "R"}, {"place", "suburb"}};
  for (int k = 0; k < 40; k++) {
    // Odd k gives 300 to 599 vertices, enough to be thinned; even k gives 5 to 44, stored whole.
    size_t n = k % 2 ? 300 + size_t(u(rng) * 300) : 5 + size_t(u(rng) * 40);
    double clat = 40 + u(rng), clon = -3 + u(rng);
    std::vector<vertex> ring;
    for (size_t i = 0; i < n; i++) {
      // The angle only grows and the radius stays positive, so the outline cannot cross itself.
      double a = 2 * M_PI * double(i) / double(n), r = 0.02 + 0.08 * u(rng);
      ring.emplace_back(clon + r * std::cos(a), clat + r * std::sin(a));
    }
    ring.push_back(ring.front());
    auto s = shapeOf(tags, {ring});
    ASSERT_TRUE(s.ok);
    shapes.push_back(s.shape);
    // The ring as stored (thinned when long, in 32-bit floats).
    py << "p=Polygon([";
    for (auto [x, y] : s.shape.Rings[0]) py << "(" << double(x) << "," << double(y) << "),";
    py << "])\n";
    for (int q = 0; q < 60; q++) {
      // Probes lie up to 0.125 degrees from the centre on each axis and the outline at most 0.1,
      // so both answers occur.
      double lat = clat + (u(rng) - 0.5) * 0.25, lon = clon + (u(rng) - 0.5) * 0.25;
      probes.push_back({shapes.size() - 1, lat, lon});
      py << "pt=Point(" << lon << "," << lat << ")\n"
         << "out.append('-' if p.exterior.distance(pt) < 1e-6 else ('1' if p.contains(pt) else '0'))\n";
    }
  }
  py << "sys.stdout.write(''.join(out))\n";
  // "-" makes Python read the script from standard input, so one process answers for the whole
  // set.
  auto r = runProgram({"/usr/bin/python3", "-"}, std::chrono::seconds(120), py.str());
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->exitCode, 0) << r->err;
  // One character per probe, in order; the loop below indexes the output by probe number.
  ASSERT_EQ(r->out.size(), probes.size());
  int compared = 0;
  for (size_t i = 0; i < probes.size(); i++) {
    if (r->out[i] == '-') continue;
    compared++;
    EXPECT_EQ(shapes[probes[i].shape].contains(probes[i].lat, probes[i].lon), r->out[i] == '1')
        << "shape " << probes[i].shape << " at " << probes[i].lat << "," << probes[i].lon;
  }
  // Of 40 x 60 = 2400 probes, more than 2000 must really be compared, or skipped ones could hide a
  // broken run.
  EXPECT_GT(compared, 2000);
}

}  // namespace
}  // namespace brindlex
