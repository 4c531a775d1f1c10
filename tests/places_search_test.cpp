// The region tree, region sizes and the search by name through the real
// program, with the service hosts pointed at the stand-in services and their
// test CA trusted.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <set>

#include "core/places/geonames_testutil.h"
#include "internal/base/json.h"
#include "tests/harness.h"
#include "tests/place_server.h"

namespace brindlex::e2e {
namespace {

namespace fs = std::filesystem;
// Runs the program against two folders, gn for GeoNames files and osm for Geofabrik's index and
// extracts, and asks for the region tree, download sizes and name matches. Some tests write files
// while the program runs, and so check that an index or area list is picked up on the next
// request. Town files are different: the gazetteer is built from them, so a test calls conf()
// after writing them and before searching. Expected JSON is often compared as dumped text, which
// fixes the member order and the absence of optional members.
const std::string kCode = "97531";

// Builds one GeoJSON feature of the index. A top region gets no parent member at all, and the
// shape is a fixed small triangle, whose ring repeats its first point to close.
Json region(const std::string& id, const std::string& parent, const std::string& name, const std::string& pbf) {
  Json ring = Json::array({Json::array({0, 0}), Json::array({1, 0}), Json::array({1, 1}), Json::array({0, 0})});
  Json props = {{"id", id}, {"name", name}, {"urls", {{"pbf", pbf}}}};
  if (!parent.empty()) props["parent"] = parent;
  return {{"type", "Feature"},
          {"properties", props},
          {"geometry", {{"type", "Polygon"}, {"coordinates", Json::array({ring})}}}};
}

std::string escapeQuery(const std::string& s) {
  std::string out;
  // Bytes, not characters, are escaped: é is C3 A9 in UTF-8 and becomes %C3%A9. Unsigned is
  // needed, since isalnum on a negative char is undefined and %02X would print a sign-extended
  // value longer than two digits.
  for (unsigned char c : s) {
    if (isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += char(c);
    } else {
      char buf[4];
      snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// Keeps the list's order. Null and an empty array both give an empty vector, so a test that cares
// about the difference has to look at the JSON itself.
std::vector<std::string> names(const Json& list) {
  std::vector<std::string> out;
  for (const Json& e : list) out.push_back(e["name"]);
  return out;
}

class PlacesSearch : public ::testing::Test {
 protected:
  TempDir certs, cfg, d;
  testing::PlaceServer srv{certs.path()};
  std::string gn = d.path() + "/gn", osm = d.path() + "/osm";
  void SetUp() override {
    srv.useForServices();
    fs::create_directories(gn);
    fs::create_directories(osm);
  }
  void TearDown() override {
    testing::PlaceServer::forgetServices();
  }
  // Saving the settings also has the gazetteer built afresh on its next use.
  void conf(Served& p) {
    HttpReply r = p.post("api/places", Json{{"geoNames", true}, {"geoNamesDir", gn}, {"noOSM", false}, {"osmDir", osm}});
    ASSERT_EQ(r.status, 200) << r.body;
  }
  std::string pbf(const std::string& id) { return srv.url("geofabrik", "/" + id + "-latest.osm.pbf"); }
  // Returns a value, so it can't use ASSERT, which needs a void function; a failed request is
  // noted and the reply still parsed.
  Json search(Served& p, const std::string& q) {
    HttpReply r = p.get("api/places/search?q=" + escapeQuery(q));
    EXPECT_EQ(r.status, 200) << r.body;
    return jsonOf(r);
  }
  // The nested regions the search cases need, a chain 14 deep and a loop of parents.
  void writeIndex() {
    Json f = Json::array();
    f.push_back(region("europe", "", "Europe", pbf("europe")));
    f.push_back(region("germany", "europe", "Germany", pbf("germany")));
    f.push_back(region("baden-wuerttemberg", "germany", "Baden-Württemberg", pbf("baden-wuerttemberg")));
    f.push_back(region("niedersachsen", "germany", "Lower Saxony", pbf("niedersachsen")));
    f.push_back(region("sachsen", "germany", "Saxony", pbf("sachsen")));
    f.push_back(region("france", "europe", "France", pbf("france")));
    f.push_back(region("ile-de-france", "france", "Île-de-France", pbf("ile-de-france")));
    // deep00 is a top region and deep13 has 13 ancestors, more than a path shows. For i = 0 the
    // parent buffer would read deep-1, so an empty parent is passed instead.
    for (int i = 0; i < 14; i++) {
      char id[16], name[16];
      snprintf(id, sizeof id, "deep%02d", i);
      snprintf(name, sizeof name, "Deep %02d", i);
      char parent[16];
      snprintf(parent, sizeof parent, "deep%02d", i - 1);
      f.push_back(region(id, i ? parent : "", name, pbf(id)));
    }
    f.push_back(region("loopa", "loopb", "Loop A", pbf("loopa")));
    f.push_back(region("loopb", "loopa", "Loop B", pbf("loopb")));
    spit(osm + "/geofabrik-index-v1.json", jsonCompact(Json{{"type", "FeatureCollection"}, {"features", f}}));
  }
};

TEST_F(PlacesSearch, RegionsOfferTheIndexWhenMissingThenListTheTree) {
  srv.routes({{"geofabrik /index-v1.json", {{"bytes", 3 * 1048576}}}});
  Served p({}, kCode, cfg.path());
  ASSERT_FALSE(p.url.empty()) << p.err();
  conf(p);

  HttpReply r = p.get("api/places/regions");
  ASSERT_EQ(r.status, 200) << r.body;
  Json need = jsonOf(r)["needIndex"];
  EXPECT_EQ(need["kind"], "osmindex");
  EXPECT_EQ(need["name"], "Geofabrik's list of OpenStreetMap regions");
  EXPECT_EQ(need["url"], srv.url("geofabrik", "/index-v1.json"));
  EXPECT_EQ(need["file"], osm + "/geofabrik-index-v1.json");
  EXPECT_EQ(need["bytes"], 3 * 1048576);
  EXPECT_EQ(need["size"], "3 MB");
  // Without an index the reply holds needIndex alone, with no empty region list beside it.
  EXPECT_EQ(jsonOf(r).size(), 1u) << r.body;

  writeIndex();
  // The name is the region's id plus -latest.osm.pbf; the file being there is what sets have for
  // Germany below.
  spit(osm + "/germany-latest.osm.pbf", "present");
  r = p.post("api/places/regions", Json::object());  // any method
  ASSERT_EQ(r.status, 200) << r.body;
  Json j = jsonOf(r);
  EXPECT_TRUE(j["areas"].is_null()) << r.body;
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"regions", "areas"}));
  std::map<std::string, Json> byID;
  std::vector<std::string> order;
  for (const Json& row : j["regions"]) {
    byID[row["id"]] = row;
    order.push_back(row["name"]);
  }
  std::vector<std::string> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(order, sorted);
  EXPECT_EQ(order.back(), "Île-de-France");  // byte order puts the accented letter last
  EXPECT_EQ(byID["baden-wuerttemberg"].dump(),
            R"({"id":"baden-wuerttemberg","parent":"germany","name":"Baden-Württemberg","path":"Europe › Germany › Baden-Württemberg"})");
  // kids counts direct children: three states here, and for Europe its two countries without their
  // states. Members with nothing to say are left out, as the row before shows: it has neither have
  // nor kids.
  EXPECT_EQ(byID["germany"].dump(),
            R"({"id":"germany","parent":"europe","name":"Germany","path":"Europe › Germany","have":true,"kids":3})");
  EXPECT_EQ(byID["europe"].dump(), R"({"id":"europe","name":"Europe","path":"Europe","kids":2})");
  // Only the nearest 8 ancestors, the highest first.
  EXPECT_EQ(byID["deep13"]["path"], "Deep 05 › Deep 06 › Deep 07 › Deep 08 › Deep 09 › Deep 10 › Deep 11 › Deep 12 › Deep 13");
  // A loop of parents ends at the cap.
  EXPECT_EQ(byID["loopa"]["path"], "Loop A › Loop B › Loop A › Loop B › Loop A › Loop B › Loop A › Loop B › Loop A");
  EXPECT_EQ(byID["loopa"]["kids"], 1);

  // The list is passed on as stored, although the file it names isn't there; the search by name is
  // stricter and wants the file.
  Json areas = Json::array({{{"file", "area-paris-10km.osm"}, {"name", "OpenStreetMap: Paris, 10 km around"},
                             {"box", Json::array({48.7, 2.2, 49, 2.5})}}});
  spit(osm + "/areas.json", jsonIndent(areas, 1));
  j = jsonOf(p.get("api/places/regions"));
  EXPECT_EQ(j["areas"], areas);
}

TEST_F(PlacesSearch, SizesPriceTheFirst80KnownRegionsEightAtATime) {
  // The delay keeps requests open long enough to overlap. One at a time, 79 of them would take
  // about 12 s; eight at a time, ten rounds take 1.5 s.
  srv.routes({{"geofabrik *", {{"bytes", 2048}, {"delay", 0.15}}}});
  Served p({}, kCode, cfg.path());
  ASSERT_FALSE(p.url.empty()) << p.err();
  conf(p);
  Json ids = Json::array();
  for (int i = 0; i < 100; i++) ids.push_back(i == 5 ? "nowhere" : "r" + std::to_string(i));

  HttpReply r = p.post("api/places/sizes", Json{{"ids", ids}});
  EXPECT_EQ(r.status, 409) << r.body;
  EXPECT_NE(jsonOf(r)["error"].get<std::string>().find("index-v1.json"), std::string::npos) << r.body;

  Json f = Json::array();
  for (int i = 0; i < 100; i++) f.push_back(region("r" + std::to_string(i), "", "R" + std::to_string(i), pbf("r" + std::to_string(i))));
  spit(osm + "/geofabrik-index-v1.json", jsonCompact(Json{{"type", "FeatureCollection"}, {"features", f}}));
  EXPECT_EQ(p.post("api/places/sizes", Json{{"ids", 5}}).status, 400);
  EXPECT_EQ(p.postRaw("api/places/sizes", "{\"ids\": [").status, 400);
  // Well-formed JSON of the right type, so its length of just over 1 MiB is what earns the 400.
  EXPECT_EQ(p.postRaw("api/places/sizes", "{\"ids\": [\"" + std::string(1048576, 'x') + "\"]}").status, 400);
  r = p.post("api/places/sizes", Json::object());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body.find("{}"), 0u) << r.body;

  srv.clearLog();
  r = p.post("api/places/sizes", Json{{"ids", ids}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json j = jsonOf(r);
  // The first 80 ids are taken, less the unknown one at 5, which leaves 79. It still uses up its
  // place: r80 doesn't move up to fill the gap.
  EXPECT_EQ(j.size(), 79u);
  EXPECT_FALSE(j.contains("nowhere"));
  EXPECT_FALSE(j.contains("r80"));
  EXPECT_EQ(j["r7"].dump(), Json({{"kind", "osm"}, {"id", "r7"}, {"name", "OpenStreetMap: R7"}, {"url", pbf("r7")},
                                  {"file", osm + "/r7-latest.osm.pbf"}, {"bytes", 2048}, {"size", "2 KB"},
                                  {"box", Json::array({0, 0, 0, 0})}})
                                .dump());
  std::set<std::string> asked;
  // The highest number of requests that the server saw open at once. The lower bound below is 2
  // rather than 8, since how far they overlap depends on timing.
  int most = 0;
  for (const Json& e : srv.log()) {
    if (e["service"] != "geofabrik") continue;
    EXPECT_EQ(e["method"], "HEAD");
    asked.insert(e["path"].get<std::string>());
    most = std::max(most, e["running"].get<int>());
  }
  std::set<std::string> want;
  for (int i = 0; i < 80; i++)
    if (i != 5) want.insert("/r" + std::to_string(i) + "-latest.osm.pbf");
  EXPECT_EQ(asked, want);
  EXPECT_LE(most, 8);
  EXPECT_GE(most, 2) << "the sizes were asked one by one";
}

TEST_F(PlacesSearch, FindsRegionsAndTownsByFoldedName) {
  Served p({}, kCode, cfg.path());
  ASSERT_FALSE(p.url.empty()) << p.err();
  conf(p);
  // No files yet: the term still gets its entry, with empty lists, and the two flags say that
  // there was nothing to search.
  EXPECT_EQ(search(p, "paris").dump(), R"({"results":[{"q":"paris","regions":[],"towns":[]}],"towns":false,"regions":false})");

  using testing::citiesRow;
  // FR.99, FR.53 and XX have no names in the files below, so those rows show what where falls back
  // to. Le Saint has far more people than the ten Saint towns and would lead their list if a match
  // inside the name counted.
  std::string cities = citiesRow("Paris", "48.8566", "2.3522", "FR", "11", "2138551") + "\n" +
                       citiesRow("Parisot", "44.26", "1.86", "FR", "99", "5625") + "\n" +
                       citiesRow("Paris Nowhere", "10", "10", "XX", "", "0") + "\n" +
                       citiesRow("Île-Tudy", "47.84", "-4.17", "FR", "53", "700") + "\n" +
                       citiesRow("Le Saint", "47.9", "-3.5", "FR", "53", "600000") + "\n";
  for (int i = 0; i < 10; i++)
    cities += citiesRow("Saint " + std::string(1, char('A' + i)), "45", "4", "FR", "84", std::to_string(1000 * (i + 1))) + "\n";
  spit(gn + "/cities500.txt", cities);
  spit(gn + "/admin1CodesASCII.txt", "FR.11\tÎle-de-France\tIle-de-France\t3012874\nFR.84\tAuvergne-Rhône-Alpes\tx\t1\n");
  spit(gn + "/countryInfo.txt", "#ISO\tISO3\tnum\tfips\tCountry\nFR\tFRA\t250\tFR\tFrance\n");
  writeIndex();
  // The box spans 48.7 to 49 north and 2.2 to 2.5 east. Paris lies inside and gets have; Parisot,
  // at 44.26, doesn't.
  spit(osm + "/areas.json", jsonIndent(Json::array({{{"file", "area-paris-10km.osm"}, {"name", "Paris"},
                                                     {"box", Json::array({48.7, 2.2, 49, 2.5})}}}),
                                       1));
  // An area counts only once its file is there.
  spit(osm + "/area-paris-10km.osm", "<?xml version=\"1.0\"?>\n<osm version=\"0.6\"></osm>\n");
  conf(p);

  // Terms folding to fewer than 2 bytes are passed over.
  EXPECT_EQ(search(p, "a").dump(), R"({"results":[],"towns":true,"regions":true})");
  // The first term folds to e, one byte, and the others are empty, so there are no results at all,
  // rather than entries with empty lists. The flags are true now that data is there.
  EXPECT_EQ(search(p, " é , ,").dump(), R"({"results":[],"towns":true,"regions":true})");

  Json j = search(p, " saint , Paris");
  ASSERT_EQ(j["results"].size(), 2u) << j.dump();
  EXPECT_EQ(j["results"][0]["q"], "saint");
  EXPECT_EQ(j["results"][1]["q"], "Paris");
  // Terms are trimmed of Unicode white space too (no-break, ideographic).
  EXPECT_EQ(search(p, "\u00a0Paris\u3000")["results"][0]["q"], "Paris");
  // By population, cut at 8; "Le Saint" doesn't begin with the term.
  EXPECT_EQ(names(j["results"][0]["towns"]),
            (std::vector<std::string>{"Saint J", "Saint I", "Saint H", "Saint G", "Saint F", "Saint E", "Saint D", "Saint C"}));
  EXPECT_EQ(j["results"][0]["towns"][0]["where"], "Auvergne-Rhône-Alpes, France");
  Json towns = j["results"][1]["towns"];
  ASSERT_EQ(names(towns), (std::vector<std::string>{"Paris", "Parisot", "Paris Nowhere"})) << towns.dump();
  // Coordinates come back with float precision, so the expected values take the same way:
  // double(48.8566f) isn't 48.8566 and dumps with different digits.
  EXPECT_EQ(towns[0].dump(), Json({{"name", "Paris"}, {"where", "Île-de-France, France"}, {"lat", double(48.8566f)},
                                   {"lon", double(2.3522f)}, {"pop", 2138551}, {"km", 32}, {"have", true}})
                                 .dump());
  EXPECT_EQ(towns[1]["where"], "France");  // no name for the division
  // The three distances fit 3 + sqrt(pop) / 50: 5625 gives 3 + 1.5 = 4.5, then 5; 2138551 gives
  // 32.2, then 32; 0 gives 3.
  EXPECT_EQ(towns[1]["km"], 5);            // 4.5 rounded away from zero
  EXPECT_FALSE(towns[1].contains("have"));
  EXPECT_EQ(towns[2]["where"], "XX");  // no name for the country
  EXPECT_EQ(towns[2]["km"], 3);
  EXPECT_TRUE(j["results"][1]["regions"].is_array());

  // Regions are matched at the start of the name or after a blank, unlike towns, which match at
  // the start. DEEP fits 14 regions and the list stops at 12.
  struct {
    std::string q;
    std::vector<std::string> regions;
  } cases[] = {
      {"ile", {"Île-de-France"}},
      {"baden", {"Baden-Württemberg"}},
      {"wurt", {}},                          // no blank before it
      {"saxony", {"Saxony", "Lower Saxony"}},  // the equal name first
      {"DEEP", {"Deep 00", "Deep 01", "Deep 02", "Deep 03", "Deep 04", "Deep 05", "Deep 06", "Deep 07", "Deep 08",
                "Deep 09", "Deep 10", "Deep 11"}},
      {"germ", {"Germany"}},
  };
  for (const auto& c : cases) {
    Json r = search(p, c.q)["results"];
    ASSERT_EQ(r.size(), 1u) << c.q;
    EXPECT_EQ(names(r[0]["regions"]), c.regions) << c.q;
  }
  j = search(p, "ile");
  EXPECT_EQ(names(j["results"][0]["towns"]), std::vector<std::string>{"Île-Tudy"});
  EXPECT_EQ(j["results"][0]["regions"][0].dump(),
            R"({"id":"ile-de-france","parent":"france","name":"Île-de-France","path":"Europe › France › Île-de-France"})");
}

// A long town list is scanned in slices: the towns at every slice's edges are found.
TEST_F(PlacesSearch, FindsTownsAcrossTheWholeLongList) {
  // First and last row, and both sides of 25000, 50000 and 75000, where four equal slices would
  // meet. Eight markers are as many towns as one term returns.
  const std::set<int> markers{0, 24999, 25000, 49999, 50000, 74999, 75000, 99999};
  std::string cities;
  for (int i = 0; i < 100000; i++) {
    std::string name = markers.count(i) ? "Marker " + std::to_string(i) : "Filler " + std::to_string(i);
    // The population is the row number, so the expected order is simply descending; Marker 0, with
    // a population of 0, must still be found.
    cities += testing::citiesRow(name, "10", "10", "XX", "", std::to_string(i)) + "\n";
  }
  spit(gn + "/cities500.txt", cities);
  Served p({}, kCode, cfg.path());
  ASSERT_FALSE(p.url.empty()) << p.err();
  conf(p);
  Json towns = search(p, "marker")["results"][0]["towns"];
  EXPECT_EQ(names(towns), (std::vector<std::string>{"Marker 99999", "Marker 75000", "Marker 74999", "Marker 50000",
                                                    "Marker 49999", "Marker 25000", "Marker 24999", "Marker 0"}));
}

}  // namespace
}  // namespace brindlex::e2e
