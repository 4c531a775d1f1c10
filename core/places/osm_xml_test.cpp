/*
 * Feeds small XML texts to readOSMXML and checks the resulting counts, coordinates and errors. The
 * cases cover inline members, roles, unknown references, namespace prefixes, empty and malformed
 * input, and external entities. Builders shared with the other reader tests supply most of the
 * XML, and xmllint gives a second opinion on the malformed texts.
 */
#include "core/places/osm_xml.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/places/osm_testutil.h"

namespace brindlex {
namespace {

using namespace brindlex::testing;

// A square as five nd elements, the last repeating the first. These inputs have no way 9, so the
// vertices can come only from the nd elements. With withRole false the role attribute is absent
// rather than empty.
std::string inlineMember(const std::string& role, double lat, double lon, double d, bool withRole = true) {
  std::string s = "  <member type=\"way\" ref=\"9\"";
  if (withRole) s += " role=\"" + role + "\"";
  s += ">\n";
  double pts[5][2] = {{lat, lon}, {lat, lon + d}, {lat + d, lon + d}, {lat + d, lon}, {lat, lon}};
  for (auto& p : pts) s += "   <nd lat=\"" + std::to_string(p[0]) + "\" lon=\"" + std::to_string(p[1]) + "\"/>\n";
  return s + "  </member>\n";
}

// The tags follow the members, so the reader learns the relation's type after it has collected the
// vertices.
std::string overpassRelation(const std::string& type, const std::string& members) {
  return osmFile("  <relation id=\"1\">\n" + members + "   <tag k=\"type\" v=\"" + type +
                 "\"/>\n   <tag k=\"name\" v=\"Lakeside\"/>\n   <tag k=\"place\" v=\"suburb\"/>\n  </relation>\n");
}

TEST(OsmXml, EdgeCases) {
  // Nodes 77 and 78 do not exist. Way 5 keeps 1, 2, 3, 4, 1, five vertices, but way 6 shrinks to
  // 1, 2, 1 and is too short for a shape.
  std::string missingNodes =
      squareNodes(1, 10, 20, 0.1) +
      osmWay(5, {1, 2, 77, 3, 4, 1}, {{"name", "Known"}, {"place", "town"}}) +
      osmWay(6, {1, 2, 77, 78, 1}, {{"name", "Too few"}, {"place", "town"}});
  struct row {
    const char* name;
    std::string xml;
    size_t shapes, rings, vertices;  // vertices of the first ring of the first shape
  } rows[] = {
      {"inline nd members, no ways", overpassRelation("multipolygon", inlineMember("outer", 10, 20, 0.1)), 1, 1, 5},
      {"two loops, one without a role",
       overpassRelation("boundary", inlineMember("outer", 10, 20, 0.1) + inlineMember("", 11, 21, 0.1, false)), 1, 2, 5},
      {"inner contributes nothing",
       overpassRelation("multipolygon", inlineMember("outer", 10, 20, 0.1) + inlineMember("inner", 10.02, 20.02, 0.01)),
       1, 1, 5},
      {"only inner", overpassRelation("multipolygon", inlineMember("inner", 10, 20, 0.1)), 0, 0, 0},
      {"route", overpassRelation("route", inlineMember("outer", 10, 20, 0.1)), 0, 0, 0},
      {"unknown nd refs", osmFile(missingNodes), 1, 1, 5},
      {"namespaced names", "<?xml version='1.0'?><o:osm xmlns:o='x'><o:node id='1' lat='1.5' lon='2.5'>"
                           "<o:tag k='name' v='Ns'/><o:tag k='place' v='city'/></o:node></o:osm>", 0, 0, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    auto got = readOSMXML(r.xml);
    ASSERT_TRUE(got.ok()) << got.error().message();
    ASSERT_EQ(got->shapes.size(), r.shapes);
    // Each shape brings its centre point, so the counts match, except in the namespaced row, whose
    // single node adds a point and no shape.
    EXPECT_EQ(got->points.size(), r.shapes + (std::string(r.name) == "namespaced names"));
    // Without a shape the indexing below would run past the end of the vector.
    if (r.shapes == 0) continue;
    EXPECT_EQ(got->shapes[0].Rings.size(), r.rings);
    EXPECT_EQ(got->shapes[0].Rings[0].size(), r.vertices);
  }
  // Index 6 is the namespaced row, so a row inserted before it shifts this lookup.
  auto ns = readOSMXML(rows[6].xml);
  ASSERT_EQ(ns->points.size(), 1u);
  EXPECT_EQ(ns->points[0].P.Name, "Ns");
  EXPECT_FLOAT_EQ(ns->points[0].P.Lat, 1.5f);

  // Numbers that don't parse count as 0.
  auto zero = readOSMXML(osmFile("<node id='x' lat='north' lon='1e400x'><tag k='name' v='Z'/><tag k='place' v='town'/></node>"));
  ASSERT_TRUE(zero.ok());
  ASSERT_EQ(zero->points.size(), 1u);
  EXPECT_EQ(zero->points[0].P.Lat, 0.0f);
  EXPECT_EQ(zero->points[0].P.Lon, 0.0f);
}

// Input without any element counts as an empty extract, while broken XML must fail even if a
// complete place came first. The cut at 150 characters falls inside the first tag element, so the
// input ends with elements still open.
TEST(OsmXml, MalformedAndEmpty) {
  tempDir d;
  struct row {
    const char* name;
    std::string xml;
    bool ok;
  } rows[] = {
      {"nothing", "", true},
      {"only the declaration", "<?xml version='1.0' encoding='UTF-8'?>\n", true},
      {"unclosed root", osmFile(osmNode(1, 1, 2, {{"name", "A"}, {"place", "city"}})).substr(0, 150), false},
      {"mismatched tag", "<osm><node id='1' lat='1' lon='2'><tag k='name' v='A'/><tag k='place' v='city'/></way></osm>", false},
      {"bad token", osmFile(osmNode(1, 1, 2, {{"name", "A"}, {"place", "city"}})) + "<<", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    auto got = readOSMXML(r.xml);
    if (r.ok) {
      ASSERT_TRUE(got.ok()) << got.error().message();
      // Success alone is not enough: an empty extract must not produce results either.
      EXPECT_TRUE(got->points.empty());
      EXPECT_TRUE(got->shapes.empty());
      continue;
    }
    ASSERT_FALSE(got.ok());
    EXPECT_FALSE(got.error().message().empty());
    if (r.xml.empty()) continue;
    // xmllint agrees that the file is not well-formed.
    writeBytes(d / "bad.osm", r.xml);
    // A nonzero exit code shows that the row is really malformed and not merely refused by this
    // reader.
    auto lint = runProgram({"xmllint", "--noout", d / "bad.osm"}, std::chrono::seconds(30));
    ASSERT_TRUE(lint.ok());
    EXPECT_NE(lint->exitCode, 0);
  }
  // The reader passes on expat's own error text; index 3 is the row whose node is closed as a way.
  EXPECT_EQ(readOSMXML(rows[3].xml).error().message(), "mismatched tag");
}

// Reading must finish without opening anything the document names.
TEST(OsmXml, NeverLoadsExternalEntities) {
  tempDir d;
  // A FIFO with no writer: anything that opened it for reading would hang the test.
  ASSERT_EQ(mkfifo((d / "secret").c_str(), 0600), 0);
  // The external DTD leads to the FIFO through a parameter entity, and the document below names it
  // again through a general entity, so both routes are covered.
  writeBytes(d / "evil.dtd", "<!ENTITY % p SYSTEM 'file://" + d.path + "/secret'>%p;");
  std::string xml = "<?xml version='1.0'?>\n<!DOCTYPE osm SYSTEM 'file://" + d.path +
                    "/evil.dtd' [\n<!ENTITY ext SYSTEM 'file://" + d.path + "/secret'>\n]>\n"
                    "<osm><note>&ext;</note><node id='1' lat='1' lon='2'><tag k='name' v='A'/><tag k='place' v='city'/></node>"
                    "<node id='2' lat='1' lon='2'><tag k='name' v='Plain'/><tag k='place' v='city'/></node></osm>";
  auto got = readOSMXML(xml);
  ASSERT_TRUE(got.ok()) << got.error().message();
  // Both nodes come after the entity reference, so finding them shows that parsing went on past
  // it.
  ASSERT_EQ(got->points.size(), 2u);
  EXPECT_EQ(got->points[0].P.Name, "A");
  EXPECT_EQ(got->points[1].P.Name, "Plain");
}

}  // namespace
}  // namespace brindlex
