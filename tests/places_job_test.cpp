// The download plan and the place-data download job through the real
// program, with the three service hosts pointed at the stand-in services and
// their test CA trusted.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <thread>

#include "internal/base/json.h"
#include "tests/harness.h"
#include "tests/place_server.h"

namespace brindlex::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
const std::string kCode = "86420";

// Exif stores coordinates without a sign, so the absolute value is written and the hemisphere goes
// into the reference: -0.05 becomes 0.050000 with S. With located false the photo gets only its
// date, and lat and lon are ignored.
void photo(const std::string& path, double lat, double lon, bool located = true) {
  spit(path, bareJPEG(40, 30));
  std::vector<std::string> argv{"exiftool", "-q", "-overwrite_original", "-DateTimeOriginal=2024:04:01 10:00:00"};
  if (located) {
    argv.push_back("-GPSLatitude=" + std::to_string(std::fabs(lat)));
    argv.push_back(std::string("-GPSLatitudeRef=") + (lat < 0 ? "S" : "N"));
    argv.push_back("-GPSLongitude=" + std::to_string(std::fabs(lon)));
    argv.push_back(std::string("-GPSLongitudeRef=") + (lon < 0 ? "W" : "E"));
  }
  argv.push_back(path);
  tool(argv);
}

// An empty folder and root 0 place each photo directly in the first folder given to Served. The
// order of the stems is kept, which matters to the plan, where the first photo of a cell decides.
Json items(const std::vector<std::string>& stems) {
  Json out = Json::array();
  for (auto& s : stems) out.push_back({{"folder", ""}, {"stem", s}, {"root", 0}});
  return out;
}

// Describes a rectangular region as the index does. The edges come as west, south, east, north,
// the points are written longitude first, and the first point is repeated to close the ring. The
// id also serves as the name, so an offer for "north" is called "OpenStreetMap: north".
Json boxFeature(const std::string& id, const std::string& pbfURL, double w, double s, double e, double n) {
  Json ring = Json::array({Json::array({w, s}), Json::array({e, s}), Json::array({e, n}), Json::array({w, n}),
                           Json::array({w, s})});
  return {{"type", "Feature"},
          {"properties", {{"id", id}, {"name", id}, {"urls", {{"pbf", pbfURL}}}}},
          {"geometry", {{"type", "Polygon"}, {"coordinates", Json::array({ring})}}}};
}

// Common ground for the job tests: conf chooses the sources, plan asks what is needed, and
// waitIdle follows the job that a fetch started. The members are built in the order written, so
// certs must precede srv and d must precede the three paths.
class PlacesJob : public ::testing::Test {
 protected:
  TempDir certs, cfg, d;
  testing::PlaceServer srv{certs.path()};
  std::string in = d.path() + "/in", gn = d.path() + "/gn", osm = d.path() + "/osm";
  // The hosts are redirected before a test body creates its Served, and TearDown takes that back
  // so that later tests in the same process do not inherit it.
  void SetUp() override {
    srv.useForServices();
    fs::create_directories(in);
  }
  void TearDown() override {
    testing::PlaceServer::forgetServices();
  }
  // The setting for OpenStreetMap is a negative one, hence the inversion. A test may call this
  // again on a running program to switch the sources, as the plan test does.
  void conf(Served& p, bool geoNames, bool osmOn) {
    HttpReply r = p.post("api/places", Json{{"geoNames", geoNames}, {"geoNamesDir", gn}, {"noOSM", !osmOn}, {"osmDir", osm}});
    ASSERT_EQ(r.status, 200) << r.body;
  }
  Json plan(Served& p, const std::vector<std::string>& stems) {
    // EXPECT_EQ and not ASSERT_EQ, since a fatal assertion cannot be used in a function that
    // returns a value. After a failure the caller still receives the parsed answer.
    HttpReply r = p.post("api/places/plan", Json{{"items", items(stems)}});
    EXPECT_EQ(r.status, 200) << r.body;
    return jsonOf(r);
  }
  // The job's status once it has ended.
  Json waitIdle(Served& p) {
    // Gives the job 600 polls of 50 ms, about thirty seconds. On a timeout the failure is recorded
    // and null returned, so a caller's own checks on the status fail too.
    for (int i = 0; i < 600; i++) {
      Json f = jsonOf(p.get("api/places"))["fetch"];
      if (!f["running"].get<bool>()) return f;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "the job did not end";
    return nullptr;
  }
  // The kind is "geonames" for each offer made here, even for the extract from the other service
  // in the progress test, which is accepted all the same. The address and the target file are what
  // the refusals turn on.
  Json offer(const std::string& name, const std::string& url, const std::string& file, int64_t bytes = -1) {
    return {{"kind", "geonames"}, {"name", name}, {"url", url}, {"file", file}, {"bytes", bytes}, {"size", ""}};
  }
};

TEST_F(PlacesJob, PlansListWhatTheLocatedPhotosStillNeed) {
  // The sizes in the offers come from the services: every GeoNames file is 2048 bytes here and the
  // index 3 MiB.
  srv.routes({{"geonames *", {{"bytes", 2048}}}, {"geofabrik /index-v1.json", {{"bytes", 3 * 1048576}}}});
  photo(in + "/A_none.jpg", 0, 0, false);
  // The 0.044 degrees between the two are 0.044 times 111, or 4.9 km. The border between the
  // regions north and south, at 48.83, runs between them, so sharing a cell has a visible effect
  // below.
  photo(in + "/B_north.jpg", 48.801, 2.35);  // 4.9 km from C_south, in the same cell
  photo(in + "/C_south.jpg", 48.845, 2.35);
  photo(in + "/D_up.jpg", 0.05, 10.05);      // the cells of 0.05 and -0.05 are both 0
  photo(in + "/E_down.jpg", -0.05, 10.05);
  Served p({in}, kCode, cfg.path());
  ASSERT_FALSE(p.url.empty()) << p.err();

  conf(p, true, false);
  // The photo has no position, yet the three GeoNames tables are offered: they are needed as a
  // whole and do not depend on where a photo was taken.
  Json j = plan(p, {"A_none"});
  ASSERT_TRUE(j["downloads"].is_array()) << j.dump();
  std::vector<std::string> names;
  for (auto& o : j["downloads"]) names.push_back(o["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"GeoNames cities500.zip", "GeoNames admin1CodesASCII.txt", "GeoNames countryInfo.txt"}));
  EXPECT_EQ(j["downloads"][0]["file"], gn + "/cities500.zip");
  // Three files of 2048 bytes are 6144 bytes, exactly 6 KB.
  EXPECT_EQ(j["total"], "6 KB");
  EXPECT_EQ(j["summary"], "GeoNames cities500.zip (2 KB), GeoNames admin1CodesASCII.txt (2 KB), GeoNames countryInfo.txt (2 KB)");

  // The content "x" is no usable table, so the plan goes by the presence of the files alone. The
  // unpacked cities500.txt satisfies the offer that was made for the zip.
  for (auto f : {"cities500.txt", "admin1CodesASCII.txt", "countryInfo.txt"}) spit(gn + "/" + f, "x");
  j = plan(p, {"A_none", "B_north"});
  // An empty plan has null for its downloads, not an empty array. Even B_north, which has a
  // position, asks for nothing while OpenStreetMap is off.
  EXPECT_EQ(j, Json::parse(R"({"downloads":null,"total":"0 KB","summary":""})"));

  // OpenStreetMap without an index: the index is the offer.
  conf(p, true, true);
  j = plan(p, {"B_north"});
  // Which extract a photo needs can only be read from the index, so no region is offered next to
  // it.
  ASSERT_EQ(j["downloads"].size(), 1u) << j.dump();
  EXPECT_EQ(j["downloads"][0]["kind"], "osmindex");
  EXPECT_EQ(j["downloads"][0]["name"], "Geofabrik's list of OpenStreetMap regions");
  EXPECT_EQ(j["downloads"][0]["url"], srv.url("geofabrik", "/index-v1.json"));
  EXPECT_EQ(j["downloads"][0]["file"], osm + "/geofabrik-index-v1.json");
  EXPECT_EQ(j["downloads"][0]["size"], "3 MB");
  EXPECT_EQ(j["summary"], "Geofabrik's list of OpenStreetMap regions (3 MB)");

  // One region per photo: a point per cell leaves one of each pair.
  Json index = {{"type", "FeatureCollection"},
                {"features", Json::array({boxFeature("north", srv.url("geofabrik", "/n.osm.pbf"), 2, 48.8, 3, 48.83),
                                          boxFeature("south", srv.url("geofabrik", "/s.osm.pbf"), 2, 48.83, 3, 49),
                                          boxFeature("up", srv.url("geofabrik", "/u.osm.pbf"), 10, 0, 11, 1),
                                          boxFeature("down", srv.url("geofabrik", "/d.osm.pbf"), 10, -1, 11, 0)})}};
  // The index is written while the program runs, and the next plan already uses it.
  spit(osm + "/geofabrik-index-v1.json", jsonCompact(index));
  // Each pair shares a cell and the first photo stands for both: B_north at 48.801 falls in north,
  // D_up in up. South and down are not offered, although C_south and E_down lie in them.
  j = plan(p, {"B_north", "C_south", "D_up", "E_down"});
  names.clear();
  for (auto& o : j["downloads"]) names.push_back(o["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"OpenStreetMap: north", "OpenStreetMap: up"})) << j.dump();
  // With the other halves asked alone, their own regions appear. The offers are sorted: down comes
  // before south, although C_south was listed first.
  j = plan(p, {"C_south", "E_down"});
  names.clear();
  for (auto& o : j["downloads"]) names.push_back(o["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"OpenStreetMap: down", "OpenStreetMap: south"})) << j.dump();
}

TEST_F(PlacesJob, FetchesAreCheckedBeforeAnythingStartsAndOneRunsAtATime) {
  Served p({in}, kCode, cfg.path());
  ASSERT_FALSE(p.url.empty()) << p.err();
  conf(p, true, true);
  // Empties the log so that the check after the refusals sees only requests made from here on.
  srv.clearLog();
  Json good = offer("GeoNames countryInfo.txt", srv.url("geonames", "/export/dump/countryInfo.txt"), gn + "/countryInfo.txt");
  // Each bad offer is wrong in one way: a folder that is not configured, a subfolder, a climb to
  // the parent, a backslash in the name, a foreign host, or the right host without TLS. A target
  // must be a plain file name directly in one of the two data folders.
  struct {
    Json bad;
  } cases[] = {
      {offer("Elsewhere", srv.url("geonames", "/export/dump/x.txt"), d.path() + "/x.txt")},
      {offer("Below", srv.url("geonames", "/export/dump/x.txt"), gn + "/sub/x.txt")},
      {offer("Climbing", srv.url("geonames", "/export/dump/x.txt"), gn + "/..")},
      {offer("Backslash", srv.url("geonames", "/export/dump/x.txt"), gn + "/a\\b.txt")},
      {offer("Other host", "https://example.com/export/dump/x.txt", gn + "/x.txt")},
      {offer("Plain HTTP", "http://" + srv.host("geonames") + "/x.txt", osm + "/x.txt")},
  };
  for (auto& c : cases) {
    // The valid offer comes first on purpose of the check: one bad entry refuses the whole list,
    // and the error names the bad one.
    HttpReply r = p.post("api/places/fetch", Json{{"downloads", Json::array({good, c.bad})}});
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(jsonOf(r)["error"], c.bad["name"].get<std::string>() + ": not a place-name download");
  }
  // Nothing was asked of the services, not even for the valid offer, so the whole list is checked
  // before the first download begins.
  EXPECT_TRUE(srv.log().empty()) << srv.log().dump();
  EXPECT_EQ(jsonOf(p.get("api/places"))["fetch"]["running"], false);

  // The server holds the body, so the job runs while the second start is asked.
  srv.routes({{"geonames /export/dump/countryInfo.txt", {{"bytes", 4000}, {"stall", 100}}}});
  // The offered size feeds the total: 4000 bytes are shown as "4 KB" in the reply and kept as the
  // plain number 4000 in the status.
  good["bytes"] = 4000;
  Json body = {{"downloads", Json::array({good})}};
  HttpReply r = p.post("api/places/fetch", body);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(jsonOf(r), Json::parse(R"({"started":true,"total":"4 KB"})"));
  Json f = jsonOf(p.get("api/places"))["fetch"];
  EXPECT_EQ(f["running"], true);
  EXPECT_EQ(f["total"], 4000);
  // The first job is still waiting for its body, so the second start is refused with 409 and is
  // not queued. The running job goes on undisturbed.
  r = p.post("api/places/fetch", body);
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(jsonOf(r)["error"], "place names are downloading already");
  // Letting go of the held reply ends the transfer without the full body, so this job finishes
  // with an error. It has to happen before waitIdle, which would otherwise poll a job that cannot
  // end.
  srv.release();
  f = waitIdle(p);
  EXPECT_EQ(f["msg"], "Place names: " + f["error"].get<std::string>());
  EXPECT_NE(f["error"], "");

  // The same request succeeds now, so a failed job does not block the next one. The offer still
  // says 4000 bytes while the reply has 7, which shows that the offered size is only an estimate.
  srv.routes({{"geonames /export/dump/countryInfo.txt", {{"body", "FR\tFRA\n"}}}});
  r = p.post("api/places/fetch", body);
  ASSERT_EQ(r.status, 200) << r.body;
  f = waitIdle(p);
  EXPECT_EQ(f["msg"], "Place names downloaded");
  EXPECT_EQ(f["error"], "");
  EXPECT_EQ(readAll(gn + "/countryInfo.txt"), "FR\tFRA\n");

  // The second of three fails; the third still comes, and the outcome is that one failure.
  srv.routes({{"geonames /export/dump/one.txt", {{"body", "1"}}},
              {"geonames /export/dump/two.txt", {{"status", 404}}},
              {"geonames /export/dump/three.txt", {{"body", "3"}}}});
  Json three = Json::array({offer("One", srv.url("geonames", "/export/dump/one.txt"), gn + "/one.txt"),
                            offer("Two", srv.url("geonames", "/export/dump/two.txt"), gn + "/two.txt"),
                            offer("Three", srv.url("geonames", "/export/dump/three.txt"), gn + "/three.txt")});
  r = p.post("api/places/fetch", Json{{"downloads", three}});
  ASSERT_EQ(r.status, 200) << r.body;
  f = waitIdle(p);
  std::string err = f["error"];
  EXPECT_NE(err, "");
  // Several failures are joined with "; ", so its absence means that exactly one was recorded.
  EXPECT_EQ(err.find("; "), std::string::npos) << err;
  EXPECT_EQ(f["msg"], "Place names: " + err);
  EXPECT_EQ(readAll(gn + "/one.txt"), "1");
  EXPECT_EQ(readAll(gn + "/three.txt"), "3");
  // A failed download leaves no file under its final name, where a later plan would take it for
  // present.
  EXPECT_FALSE(fs::exists(gn + "/two.txt"));

  // An empty list is a valid job that has nothing to do. Its status also shows that a new job
  // resets the counters and clears the error left by the one before.
  r = p.post("api/places/fetch", Json{{"downloads", Json::array()}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(jsonOf(r), Json::parse(R"({"started":true,"total":"0 KB"})"));
  f = waitIdle(p);
  EXPECT_EQ(f, Json::parse(R"({"running":false,"done":0,"total":0,"msg":"Place names downloaded","error":""})"));
}

TEST_F(PlacesJob, AFailedOfferLeavesTheOthersAndTabsHearTheProgress) {
  std::string big = d.path() + "/big.bin";
  spit(big, std::string(3 << 20, 'z'));
  // The first reply is 2 MiB held at the 1 MiB mark, the second fails at once, and the third is a
  // complete file of 3 MiB. This gives a slow failure, a quick one and a success in a single job.
  srv.routes({{"geonames /export/dump/one.txt", {{"bytes", 2 << 20}, {"stall", 1 << 20}}},
              {"geonames /export/dump/two.txt", {{"status", 404}}},
              {"geofabrik /three.osm.pbf", {{"file", big}}}});
  Served p({in}, kCode, cfg.path());
  ASSERT_FALSE(p.url.empty()) << p.err();
  conf(p, true, true);
  // The stream belongs to another client than the one that posts the fetch. Waiting for hello
  // makes sure that it is connected before the job starts; otherwise early events could be missed.
  EventStream other(p.url, "/api/events?c=tab2&code=" + kCode);
  ASSERT_TRUE(other.waitFor("event: hello"));
  Json offers = Json::array({offer("One", srv.url("geonames", "/export/dump/one.txt"), gn + "/one.txt", 2 << 20),
                             offer("Two", srv.url("geonames", "/export/dump/two.txt"), gn + "/two.txt"),
                             offer("Three", srv.url("geofabrik", "/three.osm.pbf"), osm + "/three.osm.pbf", 3 << 20)});
  HttpReply r = p.post("api/places/fetch", Json{{"downloads", offers}});
  ASSERT_EQ(r.status, 200) << r.body;
  // 2 MiB and 3 MiB make 5 MB; the second offer brings no known size.
  EXPECT_EQ(jsonOf(r)["total"], "5 MB");
  // The first offer stalls past the notice interval, then breaks off.
  std::this_thread::sleep_for(900ms);
  srv.release();
  Json f = waitIdle(p);
  std::string err = f["error"];
  EXPECT_NE(err.find("; "), std::string::npos) << err;  // one and two failed
  EXPECT_NE(err.find("404"), std::string::npos) << err;
  EXPECT_EQ(f["msg"], "Place names: " + err);
  EXPECT_EQ(fs::file_size(osm + "/three.osm.pbf"), 3u << 20);
  EXPECT_FALSE(fs::exists(gn + "/two.txt"));

  // The status can turn idle before the last event has reached this stream, so the test waits for
  // it and only then takes a copy of the text.
  ASSERT_TRUE(other.waitFor("\"finished\":true")) << other.body();
  std::string events = other.body();
  // Each search finds the first occurrence. The positions are compared below to prove the order:
  // progress, then reading the place names, then the end. The reading step takes place although
  // two of the three offers failed.
  size_t progress = events.find("\"kind\":\"job\",\"done\":");
  size_t reading = events.find("Reading the place names (a large region takes a minute, once)…");
  size_t finished = events.find("\"finished\":true");
  ASSERT_NE(progress, std::string::npos) << events;
  EXPECT_NE(events.find("\"msg\":\"Downloading Three… "), std::string::npos) << events;
  // The total in the progress line is that of the whole job, not of the file being downloaded at
  // the moment.
  EXPECT_NE(events.find("of 5 MB\""), std::string::npos) << events;
  ASSERT_NE(reading, std::string::npos) << events;
  EXPECT_LT(progress, reading);
  EXPECT_LT(reading, finished);
  EXPECT_NE(events.find("\"msg\":\"Place names: "), std::string::npos) << events;
}

TEST_F(PlacesJob, DownloadedGeoNamesNameFoldersWithoutARestart) {
  std::string src = d.path() + "/src";
  spit(src + "/cities500.txt", "1\tParis\tParis\t\t48.8566\t2.3522\tP\tPPL\tFR\t\t11\t\t\t\t2138551\t\t35\tEurope/Paris\t2024-01-01\n");
  tool({"sh", "-c", "cd '" + src + "' && zip -q cities500.zip cities500.txt"});
  spit(src + "/admin1CodesASCII.txt", "FR.11\tÎle-de-France\tIle-de-France\t3012874\n");
  spit(src + "/countryInfo.txt", "#ISO\tISO3\tISO-Numeric\tfips\tCountry\nFR\tFRA\t250\tFR\tFrance\n");
  srv.routes({{"geonames /export/dump/cities500.zip", {{"file", src + "/cities500.zip"}}},
              {"geonames /export/dump/admin1CodesASCII.txt", {{"file", src + "/admin1CodesASCII.txt"}}},
              {"geonames /export/dump/countryInfo.txt", {{"file", src + "/countryInfo.txt"}}}});
  photo(in + "/PAR_1.jpg", 48.86, 2.34);
  Served p({in}, kCode, cfg.path());
  ASSERT_FALSE(p.url.empty()) << p.err();
  conf(p, true, false);
  Json j = plan(p, {"PAR_1"});
  ASSERT_EQ(j["downloads"].size(), 3u) << j.dump();
  // The plan's offers are sent back unchanged, so this also proves that what the plan proposes
  // passes the checks of the fetch.
  HttpReply r = p.post("api/places/fetch", Json{{"downloads", j["downloads"]}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json f = waitIdle(p);
  EXPECT_EQ(f["msg"], "Place names downloaded") << f.dump();
  // With the three tables in place the same photo needs nothing more, and the list is null again.
  EXPECT_EQ(plan(p, {"PAR_1"})["downloads"], nullptr);

  std::string dest = d.path() + "/by-city";
  r = p.post("api/move", Json{{"items", items({"PAR_1"})}, {"dest", dest}, {"org", {"--bylocation", "city"}}});
  ASSERT_EQ(r.status, 200) << r.body;
  // The same process that started without any tables now finds Paris for 48.86, 2.34, a point
  // close to the table's 48.8566, 2.3522.
  EXPECT_TRUE(fs::exists(dest + "/Paris/PAR_1.jpg")) << r.body;
}

// A region's extract downloaded by the job names folders at once: the town's
// outline from OpenStreetMap, which the program did not know before.
TEST_F(PlacesJob, DownloadedExtractNamesFoldersWithoutARestart) {
  // The only city in the table is 0.85 degrees away from the photos in both directions, more than
  // 100 km. The name Town can therefore come from the extract alone.
  spit(gn + "/cities500.txt", "1\tFarcity\tFarcity\t\t44.9\t8.9\tP\tPPL\tIT\t\t12\t\t\t\t100000\t\t35\tEurope/Rome\t2024-01-01\n");
  spit(gn + "/admin1CodesASCII.txt", "IT.12\tPiedmont\tPiedmont\t3170831\n");
  spit(gn + "/countryInfo.txt", "#ISO\tISO3\tISO-Numeric\tfips\tCountry\nIT\tITA\t380\tIT\tItaly\n");
  std::string src = d.path() + "/src";
  std::string xml = "<?xml version='1.0' encoding='UTF-8'?>\n<osm version=\"0.6\">\n";
  // Four nodes are enough because the way below refers to node 1 twice to close its ring. Unlike
  // the inline vertices of an "out geom" answer, an extract keeps the nodes apart and links them
  // by id. Both photos lie inside this square.
  const double corner[4][2] = {{44.0, 8.0}, {44.0, 8.1}, {44.1, 8.1}, {44.1, 8.0}};
  for (int i = 0; i < 4; i++)
    xml += "<node id=\"" + std::to_string(i + 1) + "\" version=\"1\" lat=\"" + std::to_string(corner[i][0]) +
           "\" lon=\"" + std::to_string(corner[i][1]) + "\"/>\n";
  xml += "<way id=\"1\" version=\"1\"><nd ref=\"1\"/><nd ref=\"2\"/><nd ref=\"3\"/><nd ref=\"4\"/><nd ref=\"1\"/>"
         "<tag k=\"name\" v=\"Town\"/><tag k=\"place\" v=\"town\"/></way>\n</osm>\n";
  spit(src + "/town.osm", xml);
  // The job downloads extracts in PBF form, so osmium converts the readable XML. The -O lets it
  // replace an existing output file.
  tool({"osmium", "cat", "--no-progress", "-O", src + "/town.osm", "-o", src + "/town.osm.pbf"});
  srv.routes({{"geofabrik /town.osm.pbf", {{"file", src + "/town.osm.pbf"}}}});
  Json index = {{"type", "FeatureCollection"},
                {"features", Json::array({boxFeature("europe/town", srv.url("geofabrik", "/town.osm.pbf"), 7.5, 43.5, 8.5, 44.5)})}};
  spit(osm + "/geofabrik-index-v1.json", jsonCompact(index));
  // Two photos, because the first is moved away before the download and the second is needed
  // afterwards.
  photo(in + "/TOWN_1.jpg", 44.05, 8.05);
  photo(in + "/TOWN_2.jpg", 44.06, 8.06);
  Served p({in}, kCode, cfg.path());
  ASSERT_FALSE(p.url.empty()) << p.err();
  conf(p, true, true);

  std::string before = d.path() + "/before";
  // This move runs before the extract exists and makes the program look up a place with the old
  // data. Without it, the later success would not show that data already in use is renewed.
  HttpReply r = p.post("api/move", Json{{"items", items({"TOWN_1"})}, {"dest", before}, {"org", {"--bylocation", "city"}}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_FALSE(fs::exists(before + "/Town")) << r.body;

  Json j = plan(p, {"TOWN_2"});
  ASSERT_EQ(j["downloads"].size(), 1u) << j.dump();
  // The slash in the id "europe/town" becomes an underscore, so the file stays directly in the
  // data folder. The name is made from the id and not from the address, which ends in
  // town.osm.pbf.
  EXPECT_EQ(j["downloads"][0]["file"], osm + "/europe_town-latest.osm.pbf");
  r = p.post("api/places/fetch", Json{{"downloads", j["downloads"]}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json f = waitIdle(p);
  EXPECT_EQ(f["msg"], "Place names downloaded") << f.dump();
  EXPECT_EQ(plan(p, {"TOWN_2"})["downloads"], nullptr);

  std::string after = d.path() + "/after";
  r = p.post("api/move", Json{{"items", items({"TOWN_2"})}, {"dest", after}, {"org", {"--bylocation", "city"}}});
  ASSERT_EQ(r.status, 200) << r.body;
  // The folder is named after the outline's name tag, found by the same running program that could
  // not name it above.
  EXPECT_TRUE(fs::exists(after + "/Town/TOWN_2.jpg")) << r.body;
}

}  // namespace
}  // namespace brindlex::e2e
