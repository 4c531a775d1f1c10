// /api/places through the real program, with the GeoNames host pointed at
// the stand-in services and their test CA trusted.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "internal/base/json.h"
#include "tests/harness.h"
#include "tests/place_server.h"

namespace brindlex::e2e {
namespace {

const std::string kCode = "24680";

class PlacesRoute : public ::testing::Test {
 protected:
  // Order matters: srv is initialised from certs.path(), so certs has to be declared first, and it
  // is destroyed after srv.
  TempDir certs, cfg, geo;
  testing::PlaceServer srv{certs.path()};
  void SetUp() override {
    // The program inherits these.
    srv.useForServices();
  }
  void TearDown() override {
    testing::PlaceServer::forgetServices();
  }
  // The program keeps its files in a Brindlex folder under the configuration path that Served gets
  // as its third argument.
  std::string settings() const { return cfg.path() + "/Brindlex"; }
};

TEST_F(PlacesRoute, SavesWholeFoldersOnlyAndAnswersTheDefaultsForEmptyOnes) {
  Served p({}, kCode, cfg.path());
  ASSERT_EQ(p.post("api/places", Json{{"geoNames", true}, {"osmDir", "/osm/here"}}).status, 200);
  std::string before = readAll(settings() + "/places.json");
  HttpReply r = p.post("api/places", Json{{"geoNames", true}, {"osmDir", "  rel/osm \t"}});
  EXPECT_EQ(r.status, 400);
  // The blanks and the tab are trimmed before the check, so the message quotes rel/osm bare.
  EXPECT_EQ(jsonOf(r)["error"], "rel/osm: give the whole path");
  EXPECT_EQ(readAll(settings() + "/places.json"), before);
  r = p.post("api/places", Json{{"geoNamesDir", "gn"}, {"osmDir", "also relative"}});
  EXPECT_EQ(jsonOf(r)["error"], "gn: give the whole path");  // the GeoNames folder first

  r = p.post("api/places", Json{{"geoNames", true}, {"geoNamesDir", ""}, {"osmDir", ""}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json j = jsonOf(r);
  // An empty folder is dropped, not stored as an empty string: conf keeps geoNames alone, and the
  // two folders in the reply come from the defaults.
  EXPECT_EQ(j["conf"], Json::parse(R"({"geoNames":true})"));
  EXPECT_EQ(j["geoNamesDir"], settings() + "/geo/geonames");
  EXPECT_EQ(j["osmDir"], settings() + "/geo/osm");
  EXPECT_EQ(j["geoNames"], true);
  EXPECT_EQ(j["osm"], true);
  EXPECT_TRUE(j["osmFiles"].is_null());
  EXPECT_EQ(j["cli"], false);
  EXPECT_FALSE(j.contains("geoNamesHave"));
  EXPECT_EQ(j["fetch"], Json::parse(R"({"running":false,"done":0,"total":0,"msg":"","error":""})"));
  // The member order is checked too. Looking up single members can't show a reordering, so the
  // keys are collected as they come in the reply.
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"conf", "geoNamesDir", "geoNames", "osmDir", "osm", "osmFiles", "cli", "fetch"}));
  EXPECT_EQ(readAll(settings() + "/places.json"), "{\n \"geoNames\": true\n}");
  // Published to the user's other devices under this device's id: the id
  // that its other local changes (here the transfer setting) carry too.
  ASSERT_EQ(p.post("api/transfer", Json{{"verifyAll", true}}).status, 200);
  // Read after the transfer post, so that both entries exist and their ids in d can be compared.
  Json synced = Json::parse(readAll(settings() + "/synced.json"));
  EXPECT_EQ(synced["app/places"]["v"], Json::parse(R"({"geoNames":true})"));
  EXPECT_EQ(synced["app/places"]["d"].get<std::string>().size(), 16u);
  EXPECT_EQ(synced["app/places"]["d"], synced["app/transfer"]["d"]);
}

TEST_F(PlacesRoute, SizesOfTheMissingGeoNamesFilesAreAskedOnce) {
  srv.routes({{"geonames /export/dump/cities500.zip", {{"bytes", 3 * 1048576}}},
              {"geonames /export/dump/admin1CodesASCII.txt", {{"bytes", 150000}}},
              {"geonames /export/dump/countryInfo.txt", {{"status", 404}}}});
  // 5000 bytes (4.9 KiB) are listed as 5 KB below and a single byte as 1 KB; notes.txt, with
  // neither ending, is left out of osmFiles.
  spit(geo.path() + "/extracts/b.osm.pbf", std::string(5000, 'x'));
  spit(geo.path() + "/extracts/A.osm", "x");
  spit(geo.path() + "/extracts/notes.txt", "x");
  Served p({}, kCode, cfg.path());
  HttpReply r = p.post("api/places", Json{{"geoNamesDir", geo.path() + "/gn"}, {"osmDir", geo.path() + "/extracts"}, {"noOSM", true}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(srv.log().empty());  // no sizes asked for
  Json j = jsonOf(p.get("api/places?sizes=1"));
  EXPECT_EQ(j["geoNamesHave"], false);
  EXPECT_EQ(j["geoNamesSize"], "3 MB");  // 3 MiB + 150000 bytes; the 404 adds nothing
  EXPECT_EQ(j["osm"], false);
  EXPECT_EQ(j["osmFiles"], Json::parse(R"([{"name":"A.osm","size":"1 KB"},{"name":"b.osm.pbf","size":"5 KB"}])"));
  j = jsonOf(p.get("api/places?sizes=1"));
  EXPECT_EQ(j["geoNamesSize"], "3 MB");
  std::map<std::string, int> asked;
  for (auto& e : srv.log()) asked[e["path"].get<std::string>()]++;
  EXPECT_EQ(asked["/export/dump/cities500.zip"], 1);
  EXPECT_EQ(asked["/export/dump/admin1CodesASCII.txt"], 1);
  EXPECT_EQ(asked["/export/dump/countryInfo.txt"], 2);  // a failed size is asked again

  // One byte each is enough: the files count as had by being there, and nothing is left to
  // download, hence 0 KB.
  spit(geo.path() + "/gn/cities500.txt", "x");
  spit(geo.path() + "/gn/admin1CodesASCII.txt", "x");
  spit(geo.path() + "/gn/countryInfo.txt", "x");
  j = jsonOf(p.get("api/places?sizes=1"));
  EXPECT_EQ(j["geoNamesHave"], true);
  EXPECT_EQ(j["geoNamesSize"], "0 KB");
  // Sizes are given for the exact value 1; true, 01 and an empty value count as not asking.
  for (const char* q : {"api/places", "api/places?sizes=true", "api/places?sizes=01", "api/places?sizes="}) {
    j = jsonOf(p.get(q));
    EXPECT_FALSE(j.contains("geoNamesHave")) << q;
    EXPECT_FALSE(j.contains("geoNamesSize")) << q;
  }
}

TEST_F(PlacesRoute, TheCommandLineFolderReplacesBothButConfShowsWhatIsStored) {
  // Written before the start, like a setting left from an earlier run; -geodata replaces the
  // folders in use but not conf.
  spit(settings() + "/places.json", "{\n \"osmDir\": \"/stored/osm\"\n}");
  Served p({"-geodata", geo.path()}, kCode, cfg.path());
  Json j = jsonOf(p.get("api/places"));
  EXPECT_EQ(j["cli"], true);
  EXPECT_EQ(j["conf"], Json::parse(R"({"osmDir":"/stored/osm"})"));
  EXPECT_EQ(j["geoNamesDir"], geo.path());
  EXPECT_EQ(j["osmDir"], geo.path());
}

}  // namespace
}  // namespace brindlex::e2e
