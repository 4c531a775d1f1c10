/*
 * Drives the download code two ways: plain functions such as fetchable and humanSize are checked
 * against tables, while the rest runs through the Fetch fixture against a local HTTPS server. The
 * fixture points the three service hosts and the extra CA at that server through environment
 * variables, so the production address check stays in force during the tests. Each test sets
 * routes, builds an offer, fetches it, and then looks at the file, its ".part" and the server's
 * request log. The configuration, the remembered sizes and the two limits are shared by the whole
 * process, so SetUp puts them back before each test.
 */
#include "core/places/place_fetch.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "core/library/test_tree.h"
#include "core/places/places_conf.h"
#include "core/places/trip_areas.h"
#include "core/platform/settings_dir.h"
#include "internal/base/json.h"
#include "tests/place_server.h"

namespace brindlex {
namespace {

using namespace std::chrono_literals;
using testing::slurp;
using testing::TempDir;
using testing::touch;
namespace fs = std::filesystem;

using testing::EnvVar;

TEST(Fetchable, OnlyTheServicesHostsOverHTTPSWithoutDotDot) {
  // With an override left in the environment the default hosts would no longer be accepted, and
  // the rows marked true would fail.
  unsetenv("BRINDLEX_GEONAMES_HOST");
  unsetenv("BRINDLEX_GEOFABRIK_HOST");
  unsetenv("BRINDLEX_OVERPASS_HOST");
  struct {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://download.geonames.org/export/dump/cities500.zip", true},
      {"HTTPS://download.geonames.org/export/dump/cities500.zip", true},
      {"https://download.geofabrik.de/europe/malta-latest.osm.pbf", true},
      {"https://download.geofabrik.de:443/index-v1.json", false},  // a written port makes the host differ
      {"http://download.geofabrik.de/index-v1.json", false},
      {"https://download.geonames.org/export/../dump/x.zip", false},
      {"https://download.geonames.org/export/%2e%2e/x.zip", false},
      {"https://download.geonames.org/a..b", false},
      {"https://overpass-api.de/api/interpreter", true},
      {"https://overpass-api.de/api/interpreter?data=%5Bout%3Ajson%5D", true},
      {"https://overpass-api.de/api/interpreter/", false},
      {"https://overpass-api.de/api/status", false},
      {"https://evildownload.geonames.org/export/dump/x", false},
      {"https://mirror-download.geofabrik.de/x", false},
      {"https://download.geonames.org.example.com/x", false},
      {"https://download.geonames.org@example.com/x", false},
      {"ftp://download.geonames.org/x", false},
      {"download.geonames.org/export/dump/x", false},
      {"", false},
  };
  for (auto& c : cases) EXPECT_EQ(fetchable(c.url), c.ok) << c.url;

  // An override replaces the default exactly as written, port included.
  EnvVar g("BRINDLEX_GEONAMES_HOST", "127.0.0.1:8443");
  EnvVar o("BRINDLEX_OVERPASS_HOST", "127.0.0.1:8444");
  EXPECT_TRUE(fetchable("https://127.0.0.1:8443/export/dump/x"));
  EXPECT_FALSE(fetchable("https://127.0.0.1/export/dump/x"));
  EXPECT_FALSE(fetchable("https://download.geonames.org/export/dump/x"));
  // The query service is tied to one path as well as to its host, so /x on the very same host and
  // port is refused.
  EXPECT_TRUE(fetchable("https://127.0.0.1:8444/api/interpreter"));
  EXPECT_FALSE(fetchable("https://127.0.0.1:8444/x"));
  EXPECT_FALSE(fetchable("http://127.0.0.1:8443/export/dump/x"));
}

TEST(HumanSize, AsTheUserSeesIt) {
  struct {
    int64_t n;
    const char* text;
  } cases[] = {{-1, "size unknown"}, {0, "0 KB"},        {1, "1 KB"},
               {1048575, "1024 KB"}, {1048576, "1 MB"}, {1073741823, "1024 MB"},
               {1073741824, "1.0 GB"}, {3 * 1073741824LL / 2, "1.5 GB"}};
  // The unit follows from the exact byte count before rounding. 1048575 is one byte short of a
  // megabyte, so it stays in KB and reads "1024 KB". Kilobytes round up: a single byte is already
  // "1 KB", and 0 alone gives "0 KB".
  for (auto& c : cases) EXPECT_EQ(humanSize(c.n), c.text) << c.n;
}

TEST(PlaceDL, KeysInOrderIdOnlyWhenSetBoxAlways) {
  placeDL d{"geonames", "", "GeoNames countryInfo.txt", "https://h/x", "/g/countryInfo.txt", -1, "size unknown", {}};
  // Comparing the whole text pins the order of the keys as well as their values. The empty ID
  // leaves no "id" key, while the unset Box still appears as four zeros.
  EXPECT_EQ(jsonCompact(placeDLJson(d)),
            R"({"kind":"geonames","name":"GeoNames countryInfo.txt","url":"https://h/x","file":"/g/countryInfo.txt",)"
            R"("bytes":-1,"size":"size unknown","box":[0,0,0,0]})");
  d.ID = "europe/malta";
  d.Box = {35.8, 14.1, 36.1, 14.6};
  auto j = placeDLJson(d);
  // Once set, the id takes second place, right after "kind", rather than being added at the end.
  EXPECT_EQ(j.begin().key(), "kind");
  EXPECT_EQ((++j.begin()).key(), "id");
  EXPECT_EQ(jsonCompact(j["box"]), "[35.8,14.1,36.1,14.6]");
}

// The place folders and the stand-in services for one test.
class Fetch : public ::testing::Test {
 protected:
  // Members are built in the order written, and later ones use earlier ones: the server needs the
  // folder for its certificates, and the environment variables need the server's hosts and CA
  // file. Moving srv above certs, or an EnvVar above srv, would use an object that does not exist
  // yet.
  TempDir settings, geo, osm, certs;
  testing::PlaceServer srv{certs.path()};
  EnvVar gh{"BRINDLEX_GEONAMES_HOST", srv.host("geonames")};
  EnvVar fh{"BRINDLEX_GEOFABRIK_HOST", srv.host("geofabrik")};
  EnvVar oh{"BRINDLEX_OVERPASS_HOST", srv.host("overpass")};
  EnvVar ca{"BRINDLEX_CA_FILE", srv.ca()};

  void SetUp() override {
#ifndef BRINDLEX_TEST_HOOKS
    // The setters below are declared only when BRINDLEX_TEST_HOOKS is defined, so without it the
    // fixture can't isolate a test and skips it.
    GTEST_SKIP() << "needs a test-hooks build";
#else
    // The data directory moves to a temporary folder before the configuration is reset and
    // written, so that the steps after it work with the test's own folder.
    setDataDirForTest(settings.path());
    resetPlacesConfForTest();
    resetSizeCacheForTest();
    // These are the normal limits. Other tests lower them to 1500 ms and 100000 bytes, and since
    // the values outlive a test, a later one would otherwise inherit them.
    setPlacesStallForTest(10min);
    setUnzipLimitForTest(1073741824);
    // GeoNames is switched on with geo as its folder, and osm is the folder for map files. Offers
    // built below must point into these two folders.
    ASSERT_TRUE(setPlacesConf({true, geo.path(), false, osm.path()}, false).ok());
#endif
  }
  void TearDown() override {
#ifdef BRINDLEX_TEST_HOOKS
    resetPlacesConfForTest();
    setDataDirForTest("");
#endif
  }
  // The kind decides the folder: "geonames" files go to geo, everything else to osm. Bytes keeps
  // its default of -1, so a total named in an error message has to come from the server's answer
  // and not from the offer.
  placeDL offer(const std::string& service, const std::string& path, const std::string& file,
                const std::string& kind = "geonames") {
    placeDL d;
    d.Kind = kind;
    d.Name = "test " + file;
    d.URL = srv.url(service, path);
    d.File = (kind == "geonames" ? geo : osm) / file;
    return d;
  }
  Status fetch(const placeDL& d, std::vector<int64_t>* blocks = nullptr) {
    // The callback holds the pointer by value and ignores progress when no vector was given, so
    // tests that care only about the result can leave it out.
    return fetchOne(Context::background(), [blocks](int64_t n) {
      if (blocks) blocks->push_back(n);
    }, d);
  }
  // Nothing of the download is left: neither the file nor its ".part".
  void expectNothingLeft(const placeDL& d) {
    EXPECT_FALSE(fs::exists(d.File)) << d.File;
    EXPECT_FALSE(fs::exists(d.File + ".part")) << d.File;
  }
  size_t requests(const std::string& method) {
    size_t n = 0;
    // The comparison gives true or false, which adds 1 or 0, so n ends as the number of logged
    // requests with this method.
    for (auto& e : srv.log()) n += e["method"] == method;
    return n;
  }
};

TEST_F(Fetch, AFileArrivesInBlocksWithOurUserAgentAndNoAcceptEncoding) {
  // The size is two full blocks of 1048576 bytes and a rest of 12345. The letters repeat every 26
  // bytes, and 1048576 leaves a remainder of 22, so the second block starts at 'w' instead of 'a';
  // swapped or repeated blocks would therefore show up in the comparison.
  std::string body(2 * 1048576 + 12345, '\0');
  for (size_t i = 0; i < body.size(); i++) body[i] = char('a' + i % 26);
  touch(certs / "data.txt", body);
  srv.routes({{"geonames /export/dump/countryInfo.txt", {{"file", certs / "data.txt"}}}});
  auto d = offer("geonames", "/export/dump/countryInfo.txt", "countryInfo.txt");
  std::vector<int64_t> blocks;
  auto s = fetch(d, &blocks);
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(slurp(d.File), body);
  EXPECT_FALSE(fs::exists(d.File + ".part"));
  // Progress reports the size of each block, not a running total, so a caller has to add the
  // numbers up itself.
  EXPECT_EQ(blocks, (std::vector<int64_t>{1048576, 1048576, 12345}));
  auto log = srv.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["headers"].value("User-Agent", ""), "Brindlex (https://brindlex.app)");
  EXPECT_FALSE(log[0]["headers"].contains("Accept-Encoding"));
}

TEST_F(Fetch, FiveRedirectsWithinTheServicesSucceedASixthOrOneElsewhereFails) {
  // r1 → r2 → … → rN → the file, alternating between two of the services.
  auto chain = [&](int n) {
    nlohmann::json r = {{"geofabrik /file", {{"body", "data"}}}};
    // Odd steps live on the geonames host and even ones on geofabrik, so that each redirect but
    // possibly the last changes host. With n = 5 the path is r1, r2, r3, r4, r5 and then /file.
    for (int i = 1; i <= n; i++) {
      std::string svc = i % 2 ? "geonames" : "geofabrik";
      // The last step leads to the file. The others name the host of step i + 1, which has to
      // match the parity used for svc or the next request would find no route.
      std::string next = i == n ? srv.url("geofabrik", "/file")
                                : srv.url((i + 1) % 2 ? "geonames" : "geofabrik", "/r" + std::to_string(i + 1));
      r[svc + " /r" + std::to_string(i)] = {{"status", 302}, {"location", next}};
    }
    srv.routes(r);
  };
  chain(5);
  auto d = offer("geonames", "/r1", "admin1CodesASCII.txt");
  auto s = fetch(d);
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(slurp(d.File), "data");
  // Five redirects and the file itself make six requests.
  EXPECT_EQ(srv.log().size(), 6u);

  // A file that is present and not empty is kept without a request, so the next fetch would
  // succeed at once if this one stayed.
  fs::remove(d.File);
  chain(6);
  s = fetch(d);
  ASSERT_FALSE(s.ok());
  // Running out of redirects gives the same message as leaving the services, although each of
  // these six hops stays on an accepted host.
  EXPECT_EQ(s.error().message(), "place names: redirected off GeoNames, Geofabrik or Overpass");
  expectNothingLeft(d);

  // localhost is the same machine but not a service's host as written.
  srv.routes({{"geonames /r1", {{"status", 302}, {"location", "https://localhost:" + std::to_string(srv.port("geonames")) + "/x"}}}});
  s = fetch(d);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "place names: redirected off GeoNames, Geofabrik or Overpass");
  // The query service's host only at its one path.
  srv.routes({{"geonames /r1", {{"status", 307}, {"location", srv.url("overpass", "/elsewhere")}}}});
  s = fetch(d);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "place names: redirected off GeoNames, Geofabrik or Overpass");
  expectNothingLeft(d);
}

TEST_F(Fetch, RemoteSizesAreAskedOnceUnlessTheyFailed) {
  srv.routes({{"geonames /export/dump/a.zip", {{"bytes", 5000}}},
              {"geonames /export/dump/nolength", {{"body", "xyz"}, {"length", -1}}}});
  EXPECT_EQ(remoteSize(srv.url("geonames", "/export/dump/a.zip")), 5000);
  EXPECT_EQ(remoteSize(srv.url("geonames", "/export/dump/a.zip")), 5000);
  // Two calls but a single HEAD: the second answer came from the remembered sizes.
  EXPECT_EQ(requests("HEAD"), 1u);
  // A size request sends no header of its own.
  EXPECT_NE(srv.log()[0]["headers"].value("User-Agent", ""), "Brindlex (https://brindlex.app)");
  // Emptying the log restarts the count, so the 2 below stands for the two failed calls alone. A
  // failure gives -1 and is not remembered, which lets a later call succeed.
  srv.clearLog();
  EXPECT_EQ(remoteSize(srv.url("geonames", "/export/dump/missing")), -1);
  EXPECT_EQ(remoteSize(srv.url("geonames", "/export/dump/missing")), -1);
  EXPECT_EQ(requests("HEAD"), 2u);
  // An answer that carries no length also counts as unknown and gives -1, not 0.
  EXPECT_EQ(remoteSize(srv.url("geonames", "/export/dump/nolength")), -1);
}

TEST_F(Fetch, GeoNamesNeedsWhatIsMissingAndCitiesTextStandsForItsZip) {
  srv.routes({{"geonames /export/dump/admin1CodesASCII.txt", {{"bytes", 2000}}},
              {"geonames /export/dump/countryInfo.txt", {{"bytes", 30000}}}});
  // One byte is enough to count as present. The unpacked text makes its zip unnecessary, so of the
  // three files two remain.
  touch(geo / "cities500.txt", "x");
  auto needs = geoNamesNeeds();
  ASSERT_EQ(needs.size(), 2u);
  EXPECT_EQ(needs[0].Name, "GeoNames admin1CodesASCII.txt");
  EXPECT_EQ(needs[0].URL, srv.url("geonames", "/export/dump/admin1CodesASCII.txt"));
  EXPECT_EQ(needs[0].File, geo / "admin1CodesASCII.txt");
  EXPECT_EQ(needs[0].Bytes, 2000);
  // 30000 bytes are 29.3 KB, which is rounded up to 30.
  EXPECT_EQ(needs[1].Size, "30 KB");
  // An empty file is missing; GeoNames off needs nothing.
  touch(geo / "admin1CodesASCII.txt", "");
  touch(geo / "countryInfo.txt", "y");
  // The one need left is the emptied admin1CodesASCII.txt; countryInfo.txt now has content and
  // cities500.txt still stands for its zip.
  ASSERT_EQ(geoNamesNeeds().size(), 1u);
  ASSERT_TRUE(setPlacesConf({false, geo.path(), false, osm.path()}, false).ok());
  EXPECT_TRUE(geoNamesNeeds().empty());
}

TEST_F(Fetch, APresentFileIsKeptWithoutAskingAnEmptyOneIsFetchedAgain) {
  // The wildcard answers any request with "fresh", so finding "old" afterwards shows that the
  // present file was not overwritten.
  srv.routes({{"* *", {{"body", "fresh"}}}});
  auto d = offer("geonames", "/export/dump/countryInfo.txt", "countryInfo.txt");
  touch(d.File, "old");
  ASSERT_TRUE(fetch(d).ok());
  EXPECT_EQ(slurp(d.File), "old");
  EXPECT_TRUE(srv.log().empty());
  // An empty file counts as missing, so this fetch does go to the server, and the log below shows
  // exactly one request.
  touch(d.File, "");
  ASSERT_TRUE(fetch(d).ok());
  EXPECT_EQ(slurp(d.File), "fresh");
  EXPECT_EQ(srv.log().size(), 1u);
}

TEST_F(Fetch, FailuresLeaveNothingBehind) {
  // The first route announces 100000 bytes and breaks off after 40000. The second is a complete
  // answer of 150 bytes, which is too short to be accepted as map data; the area test further down
  // gets through with 500.
  srv.routes({{"geonames /cut", {{"bytes", 100000}, {"cut", 40000}}},
              {"overpass /api/interpreter", {{"body", std::string(150, 'o')}}},
              {"geofabrik /elsewhere", {{"body", "x"}}}});
  // No route covers /nothing, so the server answers 404. That message begins with the address,
  // while the two after it begin with the offer's name.
  auto missing = offer("geonames", "/nothing", "countryInfo.txt");
  auto s = fetch(missing);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), missing.URL + ": 404 Not Found");
  expectNothingLeft(missing);

  auto cut = offer("geonames", "/cut", "countryInfo.txt");
  s = fetch(cut);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "test countryInfo.txt: incomplete (40000 of 100000 bytes)");
  expectNothingLeft(cut);

  auto area = offer("overpass", "/api/interpreter", "trip.osm", "area");
  s = fetch(area);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "test trip.osm: Overpass sent nothing; try again later");
  expectNothingLeft(area);
  // An area is entered in areas.json after its download has succeeded, so a refused answer must
  // not create the list.
  EXPECT_FALSE(fs::exists(osm / "areas.json"));

  auto off = offer("geofabrik", "/elsewhere", "x.osm.pbf", "osm");
  // The address is replaced after the offer was built, so the kind and the target file are
  // acceptable and the host alone is the reason for the refusal.
  off.URL = "https://example.com/x.osm.pbf";
  s = fetch(off);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "https://example.com/x.osm.pbf: not a GeoNames or Geofabrik address");
}

TEST_F(Fetch, ABodyThatStopsHalfwayEndsAfterTheStallLimit) {
#ifdef BRINDLEX_TEST_HOOKS
  // The limit has to be lowered before the fetch, because the client that carries it is made
  // during the call.
  setPlacesStallForTest(1500ms);
#endif
  // Half of the announced 3000000 bytes arrive and then nothing more, while the connection stays
  // open. This is the case that a check for a closed connection would miss.
  srv.routes({{"geofabrik /slow.osm.pbf", {{"bytes", 3000000}, {"stall", 1500000}}}});
  auto d = offer("geofabrik", "/slow.osm.pbf", "slow.osm.pbf", "osm");
  auto t0 = std::chrono::steady_clock::now();
  auto s = fetch(d);
  ASSERT_FALSE(s.ok());
  // Only a lower bound is checked: the limit must not strike early, but a busy machine may notice
  // it late.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 1500ms);
  EXPECT_EQ(s.error().message(), d.URL + ": the download stalled (nothing received for 1500 ms)");
  expectNothingLeft(d);
}

TEST_F(Fetch, AnAreaIsRegistered) {
  srv.routes({{"overpass /api/interpreter?data=x", {{"body", std::string(500, 'o')}}}});
  auto d = offer("overpass", "/api/interpreter?data=x", "area-1.osm", "area");
  // The prefix "OpenStreetMap: " belongs to the offer and is dropped on registration, so the area
  // is called "Valletta". Its file is likewise stored as a bare name without the folder.
  d.Name = "OpenStreetMap: Valletta";
  d.Box = {35.8, 14.4, 35.95, 14.6};
  auto s = fetch(d);
  ASSERT_TRUE(s.ok()) << s.error().message();
  auto areas = loadAreas();
  ASSERT_EQ(areas.size(), 1u);
  EXPECT_EQ(areas[0].File, "area-1.osm");
  EXPECT_EQ(areas[0].Name, "Valletta");
  // The box runs south, west, north, east, so latitude 35.9 lies between 35.8 and 35.95 and
  // longitude 14.5 between 14.4 and 14.6. Swapping the two axes would put the point outside.
  EXPECT_TRUE(inArea(35.9, 14.5));
}

TEST_F(Fetch, CertificatesAreCheckedAndAProxyFromTheEnvironmentIsUsed) {
  srv.routes({{"* *", {{"body", "data"}}}});
  auto d = offer("geonames", "/export/dump/countryInfo.txt", "countryInfo.txt");
  {
    // Without the extra CA the server's certificate can't be verified. The variable is set again
    // before the assertions, since a failing ASSERT leaves the test at once.
    unsetenv("BRINDLEX_CA_FILE");
    auto s = fetch(d);
    setenv("BRINDLEX_CA_FILE", srv.ca().c_str(), 1);
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.error().message().find("certificate"), std::string::npos) << s.error().message();
    expectNothingLeft(d);
  }
  EnvVar proxy("https_proxy", srv.proxy());
  auto s = fetch(d);
  ASSERT_TRUE(s.ok()) << s.error().message();
  auto log = srv.log();
  ASSERT_EQ(log.size(), 2u);  // the tunnel, the request through it (the refused one never got in)
  EXPECT_EQ(log[0]["method"], "CONNECT");
  // A CONNECT request names a host and port instead of a path, so the proxy sees where the tunnel
  // goes while the GET travels inside it.
  EXPECT_EQ(log[0]["path"], srv.host("geonames"));
  EXPECT_EQ(log[1]["method"], "GET");
}

// cities500.zip, made by Debian's zip with or without compression.
std::string makeZip(const TempDir& dir, const std::string& text, bool stored, const std::string& entry = "cities500.txt") {
  touch(dir / ("src/" + entry), text);
  // Changing into src first keeps folder names out of the archive, so the entry is plain
  // "cities500.txt". The old archive is deleted because zip adds to an existing one, and entries
  // from an earlier call would stay in it. The option -0 stores the bytes without compressing
  // them.
  std::string cmd = "cd " + dir.path() + "/src && rm -f ../cities500.zip && zip -q " + (stored ? "-0 " : "") +
                    "../cities500.zip " + entry;
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return dir / "cities500.zip";
}

// The system's unzip serves as an independent reference for what the entry contains.
std::string unzipP(const std::string& zip) {
  std::string out;
  FILE* p = popen(("unzip -p " + zip + " cities500.txt").c_str(), "r");
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

TEST_F(Fetch, TheCitiesZipIsUnpackedBesideItself) {
  std::string text;
  for (int i = 0; i < 20000; i++) text += std::to_string(i) + "\tPlace " + std::to_string(i * 7) + "\t1.5\t2.5\n";
  // Both ways of storing an entry are covered, since a stored entry is copied while a deflated one
  // has to be decompressed.
  for (bool stored : {false, true}) {
    SCOPED_TRACE(stored ? "stored" : "deflated");
    TempDir z;
    std::string zip = makeZip(z, text, stored);
    srv.routes({{"geonames /export/dump/cities500.zip", {{"file", zip}}}});
    // Files left by the stored round would be taken as present in the deflated round, and nothing
    // would be fetched or unpacked.
    fs::remove(geo / "cities500.zip");
    fs::remove(geo / "cities500.txt");
    auto d = offer("geonames", "/export/dump/cities500.zip", "cities500.zip");
    auto s = fetch(d);
    ASSERT_TRUE(s.ok()) << s.error().message();
    // A single fetch of the zip also writes the text beside it. The zip itself stays unchanged,
    // and the temporary ".part" is gone.
    EXPECT_EQ(slurp(geo / "cities500.txt"), unzipP(zip));
    EXPECT_EQ(slurp(geo / "cities500.zip"), slurp(zip));
    EXPECT_FALSE(fs::exists(geo / "cities500.txt.part"));
  }
}

TEST_F(Fetch, AZipWithoutTheEntryDamagedOrTooLargeLeavesNoText) {
  TempDir z;
  std::string text(300000, 'c');
  text += "UNIQUE-MARK";
  // Without the entry: the zip stays.
  std::string zip = makeZip(z, "x", false, "other.txt");
  fs::copy_file(zip, geo / "cities500.zip");
  auto s = unzipOne(geo / "cities500.zip", "cities500.txt");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), geo / "cities500.zip" + ": no cities500.txt");
  EXPECT_TRUE(fs::exists(geo / "cities500.zip"));

  // A damaged byte of a stored entry fails its checksum.
  zip = makeZip(z, text, true);
  std::string bytes = slurp(zip);
  // A stored entry holds its bytes as they are, which is why the mark can be found in the archive.
  // Flipping the lowest bit turns 'U' into 'T': lengths and headers still agree, so the checksum
  // is what reveals the damage.
  bytes[bytes.find("UNIQUE-MARK")] ^= 1;
  touch(geo / "cities500.zip", bytes);
  s = unzipOne(geo / "cities500.zip", "cities500.txt");
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().message().find("checksum"), std::string::npos) << s.error().message();
  EXPECT_FALSE(fs::exists(geo / "cities500.txt"));
  EXPECT_FALSE(fs::exists(geo / "cities500.txt.part"));
  EXPECT_TRUE(fs::exists(geo / "cities500.zip"));

#ifdef BRINDLEX_TEST_HOOKS
  // Over the limit (lowered here from 1 GiB): no cut file takes its place.
  setUnzipLimitForTest(100000);
#endif
  // The text has 300011 bytes against a limit of 100000. Its long run of one letter deflates to
  // far less than that, so the compressed round shows that the unpacked size is what counts.
  for (bool stored : {false, true}) {
    zip = makeZip(z, text, stored);
    fs::copy_file(zip, geo / "cities500.zip", fs::copy_options::overwrite_existing);
    s = unzipOne(geo / "cities500.zip", "cities500.txt");
    ASSERT_FALSE(s.ok());
    // The message names 1 GiB as fixed text, even while the limit is lowered.
    EXPECT_EQ(s.error().message(), geo / "cities500.zip" + ": cities500.txt is larger than 1 GiB");
    EXPECT_FALSE(fs::exists(geo / "cities500.txt"));
    EXPECT_FALSE(fs::exists(geo / "cities500.txt.part"));
  }
}

}  // namespace
}  // namespace brindlex
