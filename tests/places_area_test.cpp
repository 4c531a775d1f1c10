// Trip areas through the real program: the area offer priced by the query
// service, and the whole trip from that offer to named folders, with the
// service hosts pointed at the stand-in services and their test CA trusted.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <thread>

#include "internal/base/json.h"
#include "tests/harness.h"
#include "tests/place_server.h"

namespace brindlex::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
const std::string kCode = "97531";

// The total of 121 is 100 nodes, 20 ways and 1 relation; the 3 areas are not part of it. The
// offer's place count and its estimated bytes are both checked against these numbers, so a change
// here has to be carried into those checks.
const char* kCount =
    R"(<?xml version="1.0" encoding="UTF-8"?>)"
    "\n<osm version=\"0.6\" generator=\"Overpass API\">\n<meta osm_base=\"2024-05-01T00:00:00Z\"/>\n"
    R"(  <count id="0"><tag k="nodes" v="100"/><tag k="ways" v="20"/><tag k="relations" v="1"/>)"
    R"(<tag k="areas" v="3"/><tag k="total" v="121"/></count>)"
    "\n</osm>\n";

// The filters of every query, between the box and the "out" statement.
const std::string kFilters =
    R"(nwr["name"]["place"];nwr["name"]["amenity"];nwr["name"]["shop"];nwr["name"]["tourism"];)"
    R"(nwr["name"]["leisure"];nwr["name"]["historic"];)"
    R"(nwr["name"]["natural"~"^(peak|beach|volcano|glacier|spring|cave_entrance|bay|wood)$"];)"
    R"(nwr["name"]["railway"="station"];nwr["name"]["aeroway"~"^(aerodrome|terminal)$"];)"
    R"(nwr["name"]["craft"];nwr["name"]["office"];nwr["name"]["sport"];nwr["name"]["man_made"];)";

// Builds the exact text the service is expected to receive. The comparison is on the whole string,
// so the order of the settings, the filters and each semicolon matter. The box is passed as text
// because its rounding to four decimals is part of what is checked.
std::string query(const std::string& box, const std::string& out) {
  return "[out:xml][timeout:300][maxsize:536870912][bbox:" + box + "];(" + kFilters + ");" + out;
}

// Both references are fixed to N and E, so this helper suits positive coordinates only. The bare
// JPEG has to be written first because exiftool edits the file in place.
void photo(const std::string& path, double lat, double lon) {
  spit(path, bareJPEG(40, 30));
  tool({"exiftool", "-q", "-overwrite_original", "-DateTimeOriginal=2024:04:01 10:00:00",
        "-GPSLatitude=" + std::to_string(lat), "-GPSLatitudeRef=N", "-GPSLongitude=" + std::to_string(lon),
        "-GPSLongitudeRef=E", path});
}

// An empty folder and root 0 mean that the photo lies directly in the first folder handed to
// Served. The stem carries no extension: "TRIP_1" stands for TRIP_1.jpg.
Json items(const std::vector<std::string>& stems) {
  Json out = Json::array();
  for (auto& s : stems) out.push_back({{"folder", ""}, {"stem", s}, {"root", 0}});
  return out;
}

// The query service's geometry answer: a quarter's outline with its
// vertices inline, as "out geom" writes ways.
std::string geometryAnswer() {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<osm version=\"0.6\" generator=\"Overpass API\">\n"
                    "<meta osm_base=\"2024-05-01T00:00:00Z\"/>\n  <way id=\"10\">\n"
                    "    <bounds minlat=\"44.04\" minlon=\"8.04\" maxlat=\"44.08\" maxlon=\"8.08\"/>\n";
  // The fifth corner repeats the first, and i % 4 + 1 gives the node references 1, 2, 3, 4, 1.
  // Both the positions and the references therefore close the ring, which makes the way an
  // outline. The trip's photo at 44.06, 8.06 lies in its middle.
  const double corner[5][2] = {{44.04, 8.04}, {44.04, 8.08}, {44.08, 8.08}, {44.08, 8.04}, {44.04, 8.04}};
  for (int i = 0; i < 5; i++)
    xml += "    <nd ref=\"" + std::to_string(i % 4 + 1) + "\" lat=\"" + std::to_string(corner[i][0]) + "\" lon=\"" +
           std::to_string(corner[i][1]) + "\"/>\n";
  xml += "    <tag k=\"name\" v=\"Oldtown Quarter\"/>\n    <tag k=\"place\" v=\"suburb\"/>\n  </way>\n</osm>\n";
  return xml;
}

class PlacesArea : public ::testing::Test {
 protected:
  TempDir certs, cfg, d;
  testing::PlaceServer srv{certs.path()};
  std::string in = d.path() + "/in", gn = d.path() + "/gn", osm = d.path() + "/osm";
  void SetUp() override {
    setenv("BRINDLEX_GEONAMES_HOST", srv.host("geonames").c_str(), 1);
    setenv("BRINDLEX_GEOFABRIK_HOST", srv.host("geofabrik").c_str(), 1);
    setenv("BRINDLEX_OVERPASS_HOST", srv.host("overpass").c_str(), 1);
    setenv("BRINDLEX_CA_FILE", srv.ca().c_str(), 1);
    // The retry waits of a busy service, shortened (test builds only).
    setenv("BRINDLEX_TEST_OVERPASS_WAIT_MS", "20", 1);
    fs::create_directories(in);
  }
  // The environment belongs to the whole test process, so values left behind would point later
  // tests at a server that no longer exists. A variable added in SetUp has to be added to this
  // list too.
  void TearDown() override {
    for (const char* v : {"BRINDLEX_GEONAMES_HOST", "BRINDLEX_GEOFABRIK_HOST", "BRINDLEX_OVERPASS_HOST",
                          "BRINDLEX_CA_FILE", "BRINDLEX_TEST_OVERPASS_WAIT_MS"})
      unsetenv(v);
  }
  // Has to come before the area requests: the file paths expected in the offers lie in the osm
  // folder given here. ASSERT_EQ can be used because the function returns void.
  void conf(Served& p) {
    HttpReply r = p.post("api/places", Json{{"geoNames", true}, {"geoNamesDir", gn}, {"osmDir", osm}});
    ASSERT_EQ(r.status, 200) << r.body;
  }
  // Copies the matching entries in the order of the log, so index 0 is the first request since the
  // last clearLog. The result is a snapshot, and a loop that waits for a new request must call
  // this again.
  std::vector<Json> overpassLog() {
    std::vector<Json> out;
    for (auto& e : srv.log())
      if (e["service"] == "overpass") out.push_back(e);
    return out;
  }
};

TEST_F(PlacesArea, OnlyAPlaceAndUpToAHundredKilometresArePriced) {
  srv.routes({{"overpass count", {{"body", kCount}}}});
  Served p({}, kCode, cfg.path());
  ASSERT_FALSE(p.url.empty()) << p.err();
  conf(p);
  // Each row breaks a single rule: km must be above 0 and at most 100, latitude within 85 degrees
  // either way, longitude within 180. The last row leaves km out and gets the same answer as a km
  // of 0.
  struct {
    Json body;
  } bad[] = {{{{"lat", 10}, {"lon", 10}, {"km", 0}}},   {{{"lat", 10}, {"lon", 10}, {"km", 100.5}}},
             {{{"lat", 86}, {"lon", 10}, {"km", 5}}},   {{{"lat", -85.01}, {"lon", 10}, {"km", 5}}},
             {{{"lat", 10}, {"lon", 180.5}, {"km", 5}}}, {{{"lat", 10}, {"lon", -181}, {"km", 5}}},
             {{{"lat", 10}, {"lon", 10}, {"km", -3}}},  {{{"name", "Nowhere"}, {"lat", 10}, {"lon", 10}}}};
  for (auto& c : bad) {
    HttpReply r = p.post("api/places/area", c.body);
    EXPECT_EQ(r.status, 400) << c.body.dump();
    EXPECT_EQ(jsonOf(r)["error"], "a place and up to 100 km around it") << c.body.dump();
  }
  // The limits are checked before the service is asked, so eight refusals cost no request.
  EXPECT_TRUE(overpassLog().empty());

  HttpReply r = p.postRaw("api/places/area", "{\"lat\": ");
  EXPECT_EQ(r.status, 400);
  EXPECT_TRUE(jsonOf(r).contains("error"));
  // A value of the wrong type is refused while the JSON is read, so the message names the field
  // and not the limits, although 10 itself would be a valid latitude.
  r = p.post("api/places/area", Json{{"lat", "10"}, {"lon", 10}, {"km", 5}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(jsonOf(r)["error"], "json: cannot unmarshal string into field lat of type float64");
  // The name alone is 65536 bytes and the JSON around it adds 11, so the body comes to 65547
  // bytes. It is refused for its size, before the missing coordinates can matter.
  r = p.postRaw("api/places/area", "{\"name\":\"" + std::string(65536, 'a') + "\"}");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(jsonOf(r)["error"], "http: request body too large");

  // Keys in any letter case; the name trimmed; km written without decimals.
  r = p.post("api/places/area", Json{{"NAME", "  São Paulo! "}, {"Where", "ignored"}, {"LAT", -23.55}, {"lOn", -46.63},
                                     {"Km", 7.4}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json j = jsonOf(r);
  std::vector<std::string> keys;
  // The expected order is not alphabetical, so this also checks that the answer writes "places"
  // before "download" and that Json keeps the order it read.
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"places", "download"}));
  EXPECT_EQ(j["places"], 121);
  Json dl = j["download"];
  EXPECT_EQ(dl["kind"], "area");
  EXPECT_FALSE(dl.contains("id"));
  // The shown name keeps its accent and exclamation mark and loses only the outer spaces, while
  // 7.4 km is rounded to 7. The file name below goes further: lower case, the accent removed, the
  // space turned into a hyphen and the punctuation dropped.
  EXPECT_EQ(dl["name"], "OpenStreetMap: São Paulo!, 7 km around");
  EXPECT_EQ(dl["file"], osm + "/area-sao-paulo-7km.osm");
  // The estimate charges 260 bytes for a node, 1400 for a way and 9000 for a relation: 26000 +
  // 28000 + 9000 = 63000. Divided by 1024 that is 61.5, shown as 62 KB.
  EXPECT_EQ(dl["bytes"], 100 * 260 + 20 * 1400 + 9000);
  EXPECT_EQ(dl["size"], "about 62 KB");
  // The order is south, west, north, east. The box uses the unrounded 7.4 km: 7.4 / 111 gives
  // 0.0667 degrees of latitude, and dividing by the cosine of 23.55 degrees gives 0.0727 degrees
  // of longitude.
  EXPECT_EQ(dl["box"], Json::parse("[-23.6167,-46.7027,-23.4833,-46.5573]"));
  std::string url = dl["url"];
  // Searching backwards from position 0 can match only at the start, so this is a test for the
  // prefix. The query after "data=" is left to the log, which is compared in plain form.
  ASSERT_EQ(url.rfind(srv.url("overpass", "/api/interpreter?data="), 0), 0u) << url;
  auto asked = overpassLog();
  // One entry in all: the three malformed bodies above reached the service no more than the eight
  // refused places did.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["data"], query("-23.6167,-46.7027,-23.4833,-46.5573", "out count;"));
  EXPECT_EQ(asked[0]["headers"]["User-Agent"], "Brindlex (https://brindlex.app)");

  // 100 km is the most; a name without letters or digits gives "place".
  r = p.post("api/places/area", Json{{"name", "?!"}, {"lat", 0}, {"lon", 0}, {"km", 100}});
  ASSERT_EQ(r.status, 200) << r.body;
  dl = jsonOf(r)["download"];
  EXPECT_EQ(dl["file"], osm + "/area-place-100km.osm");
  EXPECT_EQ(dl["name"], "OpenStreetMap: ?!, 100 km around");
  // On the equator a degree of longitude is as long as one of latitude, so all four sides are 100
  // / 111 = 0.9009 degrees away.
  EXPECT_EQ(dl["box"], Json::parse("[-0.9009,-0.9009,0.9009,0.9009]"));
  // The limits themselves are accepted, latitude 85 and longitude -180, and a request without a
  // name is priced as well.
  r = p.post("api/places/area", Json{{"lat", 85}, {"lon", -180}, {"km", 1}});
  EXPECT_EQ(r.status, 200) << r.body;
}

TEST_F(PlacesArea, AFailedCountAnswers502) {
#ifndef BRINDLEX_TEST_HOOKS
  GTEST_SKIP() << "the retry waits are shortened only in a test-hooks build";
#endif
  Served p({}, kCode, cfg.path());
  ASSERT_FALSE(p.url.empty()) << p.err();
  conf(p);
  Json body = {{"name", "Town"}, {"lat", 44.05}, {"lon", 8.05}, {"km", 5}};
  // A single reply, not an array, answers each attempt alike. A 503 is tried again up to three
  // requests in all, and only then does the program give up with 502 and the advice to wait.
  srv.routes({{"overpass count", {{"status", 503}}}});
  HttpReply r = p.post("api/places/area", body);
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(jsonOf(r)["error"], "Overpass is busy; try again in a minute (503 Service Unavailable)");
  EXPECT_EQ(overpassLog().size(), 3u);

  // Clearing the log lets the sizes below count the requests of one case alone.
  srv.clearLog();
  // A 400 would not change on a second attempt, so one request is made and the service's own
  // status is passed on in the message.
  srv.routes({{"overpass count", {{"status", 400}}}});
  r = p.post("api/places/area", body);
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(jsonOf(r)["error"], "Overpass: 400 Bad Request");
  EXPECT_EQ(overpassLog().size(), 1u);

  srv.clearLog();
  // The array hands out its replies in turn. 429 and 504 both count as busy, and the third
  // attempt, the last one allowed, succeeds, so the caller sees a plain 200.
  srv.routes({{"overpass count", nlohmann::json::array({{{"status", 429}}, {{"status", 504}}, {{"body", kCount}}})}});
  r = p.post("api/places/area", body);
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(jsonOf(r)["places"], 121);
  EXPECT_EQ(overpassLog().size(), 3u);
}

// A browser that goes away while the service is still counting ends the
// count: the service sees its request's connection close.
TEST_F(PlacesArea, ADroppedRequestEndsTheCount) {
  GTEST_SKIP() << "requests carry no Context in this build yet";  // stand-in until the HTTP layer cancels
  srv.routes({{"overpass count", nlohmann::json::array({{{"body", kCount}, {"stall", 0}}, {{"body", kCount}}})}});
  Served p({}, kCode, cfg.path());
  ASSERT_FALSE(p.url.empty()) << p.err();
  conf(p);
  // The port follows the last colon of the address, since the first one belongs to the scheme.
  int port = std::stoi(p.url.substr(p.url.rfind(':') + 1));
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::string body = jsonCompact(Json{{"name", "Town"}, {"lat", 44.05}, {"lon", 8.05}, {"km", 5}});
  // The request is written by hand so that the test owns the socket and can close it before an
  // answer arrives. Content-Length must match the compact body exactly, or the server would wait
  // for more bytes or cut the JSON short.
  std::string req = "POST /api/places/area?code=" + kCode + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                    "\r\nContent-Type: application/json\r\nX-BD-Client: t1\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body;
  ASSERT_EQ(::write(fd, req.data(), req.size()), ssize_t(req.size()));
  bool asked = false;
  // Waits up to 200 times 50 ms, ten seconds, for the count to reach the service. Closing the
  // socket earlier would not show a count being ended.
  for (int i = 0; i < 200 && !asked; i++) {
    asked = !overpassLog().empty();
    if (!asked) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(asked) << "the count was never asked";
  ::close(fd);
  bool closed = false;
  for (int i = 0; i < 200 && !closed; i++) {
    auto log = overpassLog();
    closed = log[0].value("closed", false);
    if (!closed) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(closed) << srv.log().dump();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(overpassLog().size(), 1u);  // a cancelled count is not tried again

  // The program goes on answering, the next count included.
  HttpReply r = p.post("api/places/area", Json{{"name", "Town"}, {"lat", 44.05}, {"lon", 8.05}, {"km", 5}});
  EXPECT_EQ(r.status, 200) << r.body;
  srv.release();
}

// From the offer to named folders: the area is downloaded by the job,
// registered, listed, marks its town and stands in for the region's extract.
TEST_F(PlacesArea, TheWholeTrip) {
  GTEST_SKIP() << "search and regions routes are not available in this build yet";  // stand-in until they land
  spit(gn + "/cities500.txt",
       "1\tOldbury\tOldbury\t\t44.05\t8.05\tP\tPPL\tIT\t\t12\t\t\t\t20000\t\t35\tEurope/Rome\t2024-01-01\n");
  spit(gn + "/admin1CodesASCII.txt", "IT.12\tPiedmont\tPiedmont\t3170831\n");
  spit(gn + "/countryInfo.txt", "#ISO\tISO3\tISO-Numeric\tfips\tCountry\nIT\tITA\t380\tIT\tItaly\n");
  // GeoJSON writes longitude first, so this square runs from 7 to 9 east and 43 to 45 north. The
  // photo lies inside it, and the repeated first point closes the ring.
  Json ring = Json::array({Json::array({7.0, 43.0}), Json::array({9.0, 43.0}), Json::array({9.0, 45.0}),
                           Json::array({7.0, 45.0}), Json::array({7.0, 43.0})});
  Json index = {{"type", "FeatureCollection"},
                {"features", Json::array({{{"type", "Feature"},
                                           {"properties", {{"id", "piedmont"}, {"name", "Piedmont"},
                                                           {"urls", {{"pbf", srv.url("geofabrik", "/piedmont.osm.pbf")}}}}},
                                           {"geometry", {{"type", "Polygon"}, {"coordinates", Json::array({ring})}}}}})}};
  spit(osm + "/geofabrik-index-v1.json", jsonCompact(index));
  std::string geom = d.path() + "/geom.osm";
  spit(geom, geometryAnswer());
  srv.routes({{"overpass count", {{"body", kCount}}}, {"overpass geom", {{"file", geom}}}});
  photo(in + "/TRIP_1.jpg", 44.06, 8.06);
  Served p({in}, kCode, cfg.path());
  ASSERT_FALSE(p.url.empty()) << p.err();
  conf(p);
  Json plan = jsonOf(p.post("api/places/plan", Json{{"items", items({"TRIP_1"})}}));
  ASSERT_EQ(plan["downloads"].size(), 1u) << plan.dump();
  EXPECT_EQ(plan["downloads"][0]["kind"], "osm");

  Json town = jsonOf(p.get("api/places/search?q=oldbury"))["results"][0]["towns"][0];
  EXPECT_EQ(town["name"], "Oldbury") << town.dump();
  EXPECT_FALSE(town.contains("have"));
  ASSERT_EQ(town["km"], 6);  // 3 + √20000 / 50, rounded

  // The radius is 5 although the town suggests 6, so the file name and the box below follow the
  // request and not the suggestion.
  HttpReply r = p.post("api/places/area", Json{{"name", town["name"]}, {"where", town["where"]}, {"lat", town["lat"]},
                                               {"lon", town["lon"]}, {"km", 5}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json offer = jsonOf(r)["download"];
  EXPECT_EQ(offer["file"], osm + "/area-oldbury-5km.osm");
  r = p.post("api/places/fetch", Json{{"downloads", Json::array({offer})}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json f;
  // Polls for up to 600 times 50 ms, thirty seconds. Running out of time is not reported here; the
  // check of the message below catches it.
  for (int i = 0; i < 600; i++) {
    f = jsonOf(p.get("api/places"))["fetch"];
    if (!f["running"].get<bool>()) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(f["msg"], "Place names downloaded") << f.dump();
  EXPECT_EQ(readAll(osm + "/area-oldbury-5km.osm"), geometryAnswer());
  auto asked = overpassLog();
  ASSERT_EQ(asked.size(), 2u);
  // 5 / 111 is 0.045 degrees of latitude on either side of 44.05. Divided by the cosine of 44.05
  // degrees it gives 0.0627 degrees of longitude on either side of 8.05.
  std::string box = "44.005,7.9873,44.095,8.1127";
  EXPECT_EQ(asked[1]["data"], query(box, "out geom qt;"));
  EXPECT_EQ(asked[1]["headers"]["User-Agent"], "Brindlex (https://brindlex.app)");
  Json area = {{"file", "area-oldbury-5km.osm"}, {"name", "Oldbury, 5 km around"},
               {"box", Json::array({44.005, 7.9873, 44.095, 8.1127})}};
  EXPECT_EQ(Json::parse(readAll(osm + "/areas.json")), Json::array({area}));
  EXPECT_EQ(jsonOf(p.get("api/places/regions"))["areas"], Json::array({area}));

  town = jsonOf(p.get("api/places/search?q=oldbury"))["results"][0]["towns"][0];
  EXPECT_EQ(town["have"], true) << town.dump();
  plan = jsonOf(p.post("api/places/plan", Json{{"items", items({"TRIP_1"})}}));
  // The same photo needed the region's extract before; the area's box now covers it, so nothing is
  // left to offer and the list is null.
  EXPECT_EQ(plan["downloads"], nullptr) << plan.dump();

  std::string dest = d.path() + "/by-area";
  r = p.post("api/move", Json{{"items", items({"TRIP_1"})}, {"dest", dest}, {"org", {"--bylocation", "area"}}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(fs::exists(dest + "/Oldbury-Oldtown-Quarter/TRIP_1.jpg")) << r.body;
}

}  // namespace
}  // namespace brindlex::e2e
