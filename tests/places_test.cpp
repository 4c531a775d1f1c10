// Folders named after places through the real program started with
// -geodata: GeoNames files for a few towns in two countries.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/runner.h"
#include "tests/harness.h"

namespace brindlex::e2e {
namespace {

namespace fs = std::filesystem;
// Puts photos with GPS positions into a temporary library, starts the program with -geodata and
// posts moves by location, then compares the folders that appear on disk with the expected place
// names. The first test takes its names from GeoNames tables. The second takes them from an
// OpenStreetMap extract, twice over, so that the second process has to work from the cache file
// left by the first. The input is made on the spot with exiftool and osmium, which must be
// installed.
const std::string kCode = "13579";

// The references are fixed to N and E, so latitude and longitude must not be negative.
// -overwrite_original stops exiftool from leaving a backup copy in the library. A failed ASSERT
// ends this helper, not the calling test.
void photo(const std::string& path, double lat, double lon) {
  spit(path, bareJPEG(40, 30));
  auto r = runProgram({"exiftool", "-q", "-overwrite_original", "-DateTimeOriginal=2024:04:01 10:00:00",
                       "-GPSLatitude=" + std::to_string(lat), "-GPSLatitudeRef=N",
                       "-GPSLongitude=" + std::to_string(lon), "-GPSLongitudeRef=E", path},
                      std::chrono::seconds(60));
  ASSERT_TRUE(r.ok() && r->exitCode == 0);
}

// One GeoNames row of 19 tab-separated columns, ending in a newline, so that calls can be joined
// with +. The name serves as its ASCII form too, and the alternate names stay empty.
std::string city(const std::string& name, double lat, double lon, const std::string& cc, const std::string& a1,
                 const std::string& pop) {
  return "1\t" + name + "\t" + name + "\t\t" + std::to_string(lat) + "\t" + std::to_string(lon) + "\tP\tPPL\t" + cc +
         "\t\t" + a1 + "\t\t\t\t" + pop + "\t\t35\tEurope/Paris\t2024-01-01\n";
}

TEST(Places, MoveByLocationNamesFoldersFromTheGazetteer) {
  TempDir d;
  std::string in = d.path() + "/in", geo = d.path() + "/geo";
  spit(geo + "/cities500.txt", city("Paris", 48.8566, 2.3522, "FR", "11", "2138551") +
                                   city("Lyon", 45.764, 4.8357, "FR", "84", "522969") +
                                   city("Rome", 41.8919, 12.5113, "IT", "07", "2318895"));
  // Divisions are looked up by country and code: city() writes FR and 11, which leads to the row
  // FR.11.
  spit(geo + "/admin1CodesASCII.txt",
       "FR.11\tÎle-de-France\tIle-de-France\t3012874\nFR.84\tAuvergne-Rhône-Alpes\tAuvergne-Rhone-Alpes\t11071774\n"
       "IT.07\tLazio\tLazio\t3174976\n");
  spit(geo + "/countryInfo.txt", "#ISO\tISO3\tISO-Numeric\tfips\tCountry\nFR\tFRA\t250\tFR\tFrance\n"
                                 "IT\tITA\t380\tIT\tItaly\n");
  const std::map<std::string, std::pair<double, double>> at{
      {"PAR_1", {48.8566, 2.3522}}, {"PAR_2", {48.86, 2.34}}, {"LYO_1", {45.76, 4.84}}, {"ROM_1", {41.9, 12.5}}};
  // One set of photos per level, so that each move starts from the library.
  for (const char* level : {"city", "state", "country"})
    for (const auto& [stem, ll] : at) photo(in + "/" + level + "_" + stem + ".jpg", ll.first, ll.second);
  Served p({"-geodata", geo, in}, kCode);
  // folderOf serves twice: its keys name the photos to move, and the whole map is what the walk
  // over dest has to give back.
  struct row {
    std::string level;
    std::map<std::string, std::string> folderOf;
  } rows[] = {
      {"city", {{"PAR_1", "Paris"}, {"PAR_2", "Paris"}, {"LYO_1", "Lyon"}, {"ROM_1", "Rome"}}},
      {"state", {{"PAR_1", "Île-de-France"}, {"PAR_2", "Île-de-France"}, {"LYO_1", "Auvergne-Rhône-Alpes"}, {"ROM_1", "Lazio"}}},
      // Lyon would join the Paris cluster (400 km), whose centre then has no town within 30 km.
      {"country", {{"PAR_1", "France"}, {"PAR_2", "France"}, {"ROM_1", "Italy"}}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.level);
    std::string dest = d.path() + "/by-" + r.level;
    Json items = Json::array();
    for (const auto& [stem, folder] : r.folderOf)
      items.push_back({{"folder", ""}, {"stem", r.level + "_" + stem}, {"root", 0}});
    Json body = {{"items", items}, {"dest", dest}, {"rename", false}, {"org", {"--bylocation", r.level}}};
    HttpReply reply = p.post("api/move", body);
    ASSERT_EQ(reply.status, 200) << reply.body;
    Json j = jsonOf(reply);
    EXPECT_EQ(j["moved"], r.folderOf.size()) << j.dump();
    std::map<std::string, std::string> got;
    for (auto& e : fs::recursive_directory_iterator(dest))
      if (e.is_regular_file() && e.path().extension() == ".jpg")
        got[e.path().stem().string().substr(r.level.size() + 1)] = fs::relative(e.path().parent_path(), dest).string();
    EXPECT_EQ(got, r.folderOf);
  }
}

// The same through an OpenStreetMap extract beside GeoNames files whose only
// town is far away: the folders come from the extract's polygons and point,
// and after a restart from its cache without a parse.
TEST(Places, MoveByLocationNamesFoldersFromOpenStreetMap) {
#ifndef BRINDLEX_TEST_HOOKS
  GTEST_SKIP() << "needs a test-hooks build";
#else
  TempDir d;
  std::string in = d.path() + "/in", geo = d.path() + "/geo";
  // More than 600 km from the extract at 44 north, 8 east, so it can't be what names the folders.
  spit(geo + "/cities500.txt", city("Farcity", 48.0, 2.0, "FR", "11", "100000"));
  auto node = [](int id, double lat, double lon, const std::string& tags) {
    return "<node id=\"" + std::to_string(id) + "\" version=\"1\" lat=\"" + std::to_string(lat) + "\" lon=\"" +
           std::to_string(lon) + "\">" + tags + "</node>\n";
  };
  // Four corners with the ids id to id + 3, counter-clockwise from the south-west; d is the side
  // in degrees and hides the TempDir of that name.
  auto square = [&](int id, double lat0, double lon0, double d) {
    return node(id, lat0, lon0, "") + node(id + 1, lat0, lon0 + d, "") + node(id + 2, lat0 + d, lon0 + d, "") +
           node(id + 3, lat0 + d, lon0, "");
  };
  auto way = [](int id, int first, const std::string& tags) {
    std::string s = "<way id=\"" + std::to_string(id) + "\" version=\"1\">";
    for (int i : {0, 1, 2, 3, 0}) s += "<nd ref=\"" + std::to_string(first + i) + "\"/>";
    return s + tags + "</way>\n";
  };
  // Town covers 44.0 to 44.1 north and 8.0 to 8.1 east, Area a small square within it from 44.02
  // to 44.04 north. The café at 44.06 lies in Town but outside Area, which is why its folder is
  // Town-Café-Name; the blank turns into a hyphen.
  spit(d.path() + "/town.osm",
       "<?xml version='1.0' encoding='UTF-8'?>\n<osm version=\"0.6\">\n" + square(1, 44.0, 8.0, 0.1) +
           square(5, 44.02, 8.02, 0.02) +
           node(9, 44.06, 8.06, "<tag k=\"name\" v=\"Café Name\"/><tag k=\"amenity\" v=\"cafe\"/>") +
           way(1, 1, "<tag k=\"name\" v=\"Town\"/><tag k=\"place\" v=\"town\"/>") +
           way(2, 5, "<tag k=\"name\" v=\"Area\"/><tag k=\"place\" v=\"suburb\"/>") + "</osm>\n");
  auto conv = runProgram({"osmium", "cat", "--no-progress", "-O", d.path() + "/town.osm", "-o", geo + "/town.osm.pbf"},
                         std::chrono::seconds(60));
  ASSERT_TRUE(conv.ok() && conv->exitCode == 0);
  const std::map<std::string, std::pair<double, double>> at{
      {"city", {44.08, 8.08}}, {"area", {44.03, 8.03}}, {"business", {44.06, 8.06}}};
  const std::map<std::string, std::string> want{{"city", "Town"}, {"area", "Town-Area"}, {"business", "Town-Café-Name"}};
  // Two sets, made before the first start: a move takes a photo out of the library, so the second
  // run needs its own.
  for (const char* run : {"r1", "r2"})
    for (const auto& [level, ll] : at) photo(in + "/" + run + "_" + level + ".jpg", ll.first, ll.second);
  setenv("BRINDLEX_TEST_OSM_LOG", "1", 1);
  const std::string cache = geo + "/town.bdplaces";
  std::string cacheBytes;
  fs::file_time_type cacheTime;
  for (const std::string run : {"r1", "r2"}) {
    SCOPED_TRACE(run);
    Served p({"-geodata", geo, in}, kCode);
    for (const auto& [level, folder] : want) {
      SCOPED_TRACE(level);
      std::string dest = d.path() + "/" + run + "-" + level;
      Json items = Json::array({{{"folder", ""}, {"stem", run + "_" + level}, {"root", 0}}});
      Json body = {{"items", items}, {"dest", dest}, {"rename", false}, {"org", {"--bylocation", level}}};
      HttpReply reply = p.post("api/move", body);
      ASSERT_EQ(reply.status, 200) << reply.body;
      EXPECT_TRUE(fs::exists(dest + "/" + folder + "/" + run + "_" + level + ".jpg")) << reply.body;
    }
    // Stopped first, so that the error output is complete before the parses are counted.
    p.stop();
    size_t parses = 0;
    // at++ steps past the match just found; without it find would return the same position for
    // ever.
    for (size_t at = 0; (at = p.err().find("test: osm parse ", at)) != std::string::npos; at++) parses++;
    ASSERT_TRUE(fs::exists(cache));
    if (run == "r1") {
      EXPECT_EQ(parses, 1u) << p.err();
      cacheBytes = readFile(cache).valueOr("");
      cacheTime = fs::last_write_time(cache);
    } else {
      EXPECT_EQ(parses, 0u) << p.err();
      // The same bytes and the same modification time: the second run left the cache as it was.
      EXPECT_EQ(readFile(cache).valueOr(""), cacheBytes);
      EXPECT_EQ(fs::last_write_time(cache), cacheTime);
    }
  }
  unsetenv("BRINDLEX_TEST_OSM_LOG");
#endif
}

}  // namespace
}  // namespace brindlex::e2e
