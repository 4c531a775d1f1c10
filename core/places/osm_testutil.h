// Extract fixtures for the OpenStreetMap reader tests: written as .osm XML and
// converted by osmium-tool, the reference reader and writer of the format.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/places/osm_pbf.h"
#include "internal/base/runner.h"

namespace brindlex::testing {

struct tempDir {
  std::string path;
  tempDir() {
    std::string t = ::testing::TempDir() + "osmXXXXXX";
    path = mkdtemp(t.data());
  }
  ~tempDir() { std::filesystem::remove_all(path); }
  std::string operator/(const std::string& n) const { return path + "/" + n; }
};

inline void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}
inline std::string readBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// osmium cat in to out with extra arguments (a format, say); fails the test when it fails.
inline void osmiumCat(const std::string& in, const std::string& out, std::vector<std::string> extra = {}) {
  std::vector<std::string> argv{"osmium", "cat", "--no-progress", "-O", in, "-o", out};
  argv.insert(argv.end(), extra.begin(), extra.end());
  auto r = runProgram(argv, std::chrono::seconds(60));
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r->exitCode, 0) << r->err;
}

// A node element; tags as k=v pairs.
inline std::string osmNode(int64_t id, double lat, double lon, std::vector<std::pair<std::string, std::string>> tags = {}) {
  char c[96];
  snprintf(c, sizeof c, "  <node id=\"%lld\" version=\"1\" lat=\"%.7f\" lon=\"%.7f\"", (long long)id, lat, lon);
  std::string s = c;
  if (tags.empty()) return s + "/>\n";
  s += ">\n";
  for (auto& [k, v] : tags) s += "    <tag k=\"" + k + "\" v=\"" + v + "\"/>\n";
  return s + "  </node>\n";
}
inline std::string osmWay(int64_t id, std::vector<int64_t> refs, std::vector<std::pair<std::string, std::string>> tags = {}) {
  std::string s = "  <way id=\"" + std::to_string(id) + "\" version=\"1\">\n";
  for (int64_t r : refs) s += "    <nd ref=\"" + std::to_string(r) + "\"/>\n";
  for (auto& [k, v] : tags) s += "    <tag k=\"" + k + "\" v=\"" + v + "\"/>\n";
  return s + "  </way>\n";
}
inline std::string osmRelation(int64_t id, std::vector<std::pair<int64_t, std::string>> wayMembers,
                               std::vector<std::pair<std::string, std::string>> tags) {
  std::string s = "  <relation id=\"" + std::to_string(id) + "\" version=\"1\">\n";
  for (auto& [ref, role] : wayMembers)
    s += "    <member type=\"way\" ref=\"" + std::to_string(ref) + "\" role=\"" + role + "\"/>\n";
  for (auto& [k, v] : tags) s += "    <tag k=\"" + k + "\" v=\"" + v + "\"/>\n";
  return s + "  </relation>\n";
}
inline std::string osmFile(const std::string& body) {
  return "<?xml version='1.0' encoding='UTF-8'?>\n<osm version=\"0.6\" generator=\"test\">\n" + body + "</osm>\n";
}

// A square of four corner nodes starting at id, the ring closed by the first id.
inline std::string squareNodes(int64_t id, double lat, double lon, double d) {
  return osmNode(id, lat, lon) + osmNode(id + 1, lat, lon + d) + osmNode(id + 2, lat + d, lon + d) +
         osmNode(id + 3, lat + d, lon);
}

// The reader's output as sorted lines, coordinates to 1e-5 degrees (the
// centre of a PBF ring averages 32-bit floats, that of an XML ring doubles).
inline std::vector<std::string> canon(const osmData& d) {
  std::vector<std::string> out;
  char c[128];
  for (const osmPoint& p : d.points) {
    snprintf(c, sizeof c, "|%.5f|%.5f|%d", p.P.Lat, p.P.Lon, p.P.Pop);
    out.push_back("point " + p.Level + "|" + p.P.Name + c);
  }
  for (const gShape& s : d.shapes) {
    std::string line = "shape " + s.Level + "|" + s.Name;
    snprintf(c, sizeof c, "|box %.5f %.5f %.5f %.5f", s.Box[0], s.Box[1], s.Box[2], s.Box[3]);
    line += c;
    std::vector<std::string> rings;
    for (const auto& r : s.Rings) {
      std::string rs = "|ring";
      for (auto [x, y] : r) {
        snprintf(c, sizeof c, " %.5f,%.5f", x, y);
        rs += c;
      }
      rings.push_back(rs);
    }
    std::sort(rings.begin(), rings.end());
    for (auto& r : rings) line += r;
    out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Every kind of object the readers keep or leave out.
inline std::string fixtureXML() {
  std::string b;
  b += osmNode(1, 45.0, 9.0, {{"name", "Bigcity"}, {"place", "city"}, {"population", "250,000"}});
  b += osmNode(2, 45.1, 9.1, {{"name", "Smallville"}, {"place", "village"}});
  b += osmNode(3, 45.2, 9.2, {{"name", "Oldquarter"}, {"place", "suburb"}});
  b += osmNode(4, 45.3, 9.3, {{"name", "Cafe Nero"}, {"amenity", "cafe"}});
  b += osmNode(5, 45.4, 9.4, {{"name", "Lombardy"}, {"place", "state"}});
  b += osmNode(6, 45.5, 9.5, {{"name", "Italy"}, {"place", "country"}});
  b += osmNode(7, 45.6, 9.6, {{"amenity", "bench"}});
  b += osmNode(8, 45.7, 9.7, {{"name", "A bench"}, {"amenity", "bench"}});
  // A museum (closed way), a named building (nothing), a way closed by id with 3 ids (nothing).
  b += squareNodes(100, 45.01, 9.01, 0.001);
  b += osmWay(200, {100, 101, 102, 103, 100}, {{"name", "Museum"}, {"tourism", "museum"}});
  b += osmWay(201, {100, 101, 102, 103, 100}, {{"name", "Tower block"}, {"building", "yes"}});
  b += osmWay(202, {100, 101, 100}, {{"name", "Tiny"}, {"tourism", "attraction"}});
  // A multipolygon: loop A from two open ways, loop B one closed way, an inner way.
  b += squareNodes(110, 46.0, 10.0, 0.1);
  b += squareNodes(120, 46.5, 10.5, 0.1);
  b += squareNodes(130, 46.02, 10.02, 0.02);
  b += osmWay(210, {110, 111, 112});
  b += osmWay(211, {112, 113, 110});
  b += osmWay(212, {120, 121, 122, 123, 120});
  b += osmWay(213, {130, 131, 132, 133, 130});
  b += osmRelation(300, {{210, "outer"}, {211, ""}, {212, "outer"}, {213, "inner"}},
                   {{"type", "multipolygon"}, {"name", "Twin Lakes"}, {"place", "suburb"}});
  // A route over a closed way that nothing else keeps.
  b += squareNodes(140, 47.0, 11.0, 0.05);
  b += osmWay(214, {140, 141, 142, 143, 140});
  b += osmRelation(301, {{214, ""}}, {{"type", "route"}, {"name", "Bus 1"}, {"tourism", "attraction"}});
  // A town polygon whose way refers to node 999, which the file lacks.
  b += squareNodes(150, 48.0, 12.0, 0.2);
  b += osmWay(215, {150, 151, 999, 152, 153, 150}, {{"name", "Ringtown"}, {"place", "town"}});
  return osmFile(b);
}

}  // namespace brindlex::testing
