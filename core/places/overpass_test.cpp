/*
 * Checks the path from a box to a size estimate in two layers. The box, the query text and the
 * count parser are called directly and compared with literals or with Python's own escaping. The
 * AreaService tests send real requests to a local PlaceServer, which environment variables put in
 * place of the public host. There a recording sleeper stands in for the retry waits, except in the
 * last test, which interrupts a real one.
 */
#include "core/places/overpass.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <cmath>
#include <future>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "core/frame/addresses.h"
#include "core/library/test_tree.h"
#include "core/places/place_fetch.h"
#include "tests/place_server.h"

namespace brindlex {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// Python's urllib.parse.quote_plus of the bytes, the escaping's oracle.
std::string quotePlus(const std::string& bytes) {
  // The bytes travel to Python as hex, so quotes, blanks and zero bytes need no shell quoting. An
  // empty input becomes '' so that sys.argv[1] still exists.
  static const char hex[] = "0123456789abcdef";
  std::string h;
  for (unsigned char c : bytes) {
    h += hex[c >> 4];
    h += hex[c & 15];
  }
  std::string cmd = "python3 -c 'import urllib.parse,sys; sys.stdout.write(urllib.parse.quote_plus("
                    "bytes.fromhex(sys.argv[1])))' " + (h.empty() ? std::string("''") : h);
  FILE* f = popen(cmd.c_str(), "r");
  // This text can't equal a real escaping of the tested strings, so the comparison in the caller
  // fails and shows it.
  if (!f) return "popen failed";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

using testing::EnvVar;

TEST(BoxAround, RoundsEachEdgeHalfAwayFromZeroAndFloorsTheCosine) {
  // Zero kilometres leave the point itself, rounded: 2.5 and -1234.5
  // ten-thousandths go away from zero.
  EXPECT_EQ(boxAround(0.00025, -0.12345, 0), (areaBox{0.0003, -0.1235, 0.0003, -0.1235}));
  // 11.1 / 111 is 0.1, and at the equator the cosine is 1, so the box is square.
  EXPECT_EQ(boxAround(0, 0, 11.1), (areaBox{-0.1, -0.1, 0.1, 0.1}));
  // At 88 and 89 degrees the cosine (about 0.035 and 0.017) is below the floor of 0.05; the other
  // latitudes use the real cosine.
  for (double lat : {89.0, -89.0, 88.0, 60.0, 37.7749, 0.0}) {
    for (double km : {1.0, 7.0, 50.0, 100.0}) {
      areaBox b = boxAround(lat, -122.4194, km);
      for (double v : b) EXPECT_NEAR(v * 10000, std::round(v * 10000), 1e-6) << lat << " " << km;
      double ratio = (b[3] - b[1]) / (b[2] - b[0]);
      double want = 1 / std::max(std::cos(lat * M_PI / 180), 0.05);
      // The 2 percent leaves room for rounding: a 1 km box is only about 0.018 degrees tall, so a
      // shift of 0.0001 already changes the ratio by about half a percent.
      EXPECT_NEAR(ratio, want, want * 0.02) << lat << " " << km;
      // At most 20 times wider than tall, but for each edge's rounding.
      EXPECT_LE(b[3] - b[1], 20 * (b[2] - b[0]) + 21 * 0.0001) << lat << " " << km;
    }
  }
}

TEST(OverpassQuery, TheTextAndItsEscaping) {
  // An override left in the environment would replace the public host expected below.
  unsetenv("BRINDLEX_OVERPASS_HOST");
  areaBox box{37.7749, -122.4194, 37.8, -122.4};
  // Spelled out in full, not built from the filter list, so a changed, dropped or reordered filter
  // shows up here.
  const std::string body =
      R"([out:xml][timeout:300][maxsize:536870912][bbox:37.7749,-122.4194,37.8,-122.4];()"
      R"(nwr["name"]["place"];nwr["name"]["amenity"];nwr["name"]["shop"];nwr["name"]["tourism"];)"
      R"(nwr["name"]["leisure"];nwr["name"]["historic"];)"
      R"(nwr["name"]["natural"~"^(peak|beach|volcano|glacier|spring|cave_entrance|bay|wood)$"];)"
      R"(nwr["name"]["railway"="station"];nwr["name"]["aeroway"~"^(aerodrome|terminal)$"];)"
      R"(nwr["name"]["craft"];nwr["name"]["office"];nwr["name"]["sport"];nwr["name"]["man_made"];);)";
  const std::string base = "https://overpass-api.de/api/interpreter?data=";
  EXPECT_EQ(overpassQuery(true, box), base + quotePlus(body + "out count;"));
  EXPECT_EQ(overpassQuery(false, box), base + quotePlus(body + "out geom qt;"));
  // fetchOne refuses an address that fetchable rejects, so the download query has to pass it.
  EXPECT_TRUE(fetchable(overpassQuery(false, box)));

  // Go's %g of each edge: shortest digits, exponents from 1e6 and below 1e-4.
  std::string q = overpassQuery(true, {-0.0001, 0, 1e6, 123456.5});
  EXPECT_NE(q.find(queryEscape("[bbox:-0.0001,0,1e+06,123456.5]")), std::string::npos) << q;

  // Covers each byte value, zero included, which is why the string is built byte by byte.
  std::string every;
  for (int c = 0; c < 256; ++c) every += char(c);
  for (const std::string& s : {every, std::string("a b  c+d"), std::string("São Paulo ~x_y.z-1"), std::string()})
    EXPECT_EQ(queryEscape(s), quotePlus(s));
}

TEST(AreaCount, TheCountReplysTagsGiveTheEstimate) {
  // Three tags here must not affect the result: nodes directly under the root, areas, which the
  // estimate does not use, and ways inside sub. Were the last one read, 999 would overwrite the 3.
  auto s = parseAreaCount(R"(<?xml version="1.0" encoding="UTF-8"?>
<osm version="0.6" generator="Overpass API">
<note>The data included in this document is from www.openstreetmap.org.</note>
<meta osm_base="2024-01-01T00:00:00Z"/>
<tag k="nodes" v="999999"/>
  <count id="0">
    <tag k="nodes" v="10"/>
    <tag k="ways" v="3"/>
    <tag k="relations" v="2"/>
    <tag k="areas" v="7"/>
    <tag k="total" v="15"/>
    <sub><tag k="ways" v="999"/></sub>
  </count>
</osm>)");
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(s->Bytes, 10 * 260 + 3 * 1400 + 2 * 9000);
  EXPECT_EQ(s->Places, 15);

  // "1e3", " 2" and "many" all read as 0, so the one relation alone makes up the 9000 bytes.
  s = parseAreaCount(R"(<osm><count><tag k="nodes" v="1e3"/><tag k="ways" v=" 2"/><tag k="relations" v="+1"/>)"
                     R"(<tag k="total" v="many"/></count></osm>)");
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(s->Bytes, 9000);  // only "+1" is a base-10 integer
  EXPECT_EQ(s->Places, 0);

  // The tag is never closed, so the end tag of count does not match it.
  s = parseAreaCount("<osm><count><tag k=\"nodes\" v=\"1\"></count>");
  EXPECT_FALSE(s.ok());
  s = parseAreaCount("");
  EXPECT_FALSE(s.ok());
}

// Covers the three ways a wait can end: its time passes, an earlier deadline cuts it, or a stop is
// requested.
TEST(SleepFor, EndsEarlyWhenTheContextEnds) {
  EXPECT_TRUE(sleepFor(Context::background(), 10ms));
  EXPECT_FALSE(sleepFor(Context::withTimeout(20ms), 10s));
  std::stop_source stop;
  std::jthread ender([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  EXPECT_FALSE(sleepFor(Context::withStop(stop.get_token()), 60s));
}

// Members are built in the order they are declared, and that order matters: the server needs the
// certificate directory, and both variables take their values from the running server.
class AreaService : public ::testing::Test {
 protected:
  TempDir certs;
  testing::PlaceServer srv{certs.path()};
  EnvVar host{"BRINDLEX_OVERPASS_HOST", srv.host("overpass")};
  EnvVar ca{"BRINDLEX_CA_FILE", srv.ca()};
  std::vector<std::chrono::milliseconds> waits;
  // Notes the wait asked for and reports it as passed at once, so the retries run without delay.
  areaSleeper recorder = [this](const Context&, std::chrono::milliseconds d) {
    waits.push_back(d);
    return true;
  };
  const areaBox box{52.3, 4.8, 52.4, 4.9};
  static constexpr const char* kCount =
      R"(<osm><count id="0"><tag k="nodes" v="100"/><tag k="ways" v="20"/><tag k="relations" v="1"/>)"
      R"(<tag k="total" v="121"/></count></osm>)";
};

TEST_F(AreaService, BusyAnswersAreTriedAgainAfterFiveAndTenSeconds) {
  // The array holds one answer per request, in order: two refusals, then the count.
  srv.routes({{"overpass count", Json::array({{{"status", 429}}, {{"status", 429}}, {{"body", kCount}}})}});
  auto r = areaEstimate(Context::background(), box, recorder);
  ASSERT_TRUE(r.ok()) << r.error().message();
  // 26000 + 28000 + 9000 = 63000.
  EXPECT_EQ(r->Bytes, 100 * 260 + 20 * 1400 + 9000);
  EXPECT_EQ(r->Places, 121);
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{5s, 10s}));
  auto log = srv.log();
  ASSERT_EQ(log.size(), 3u);
  // The retries must repeat the same count query, so each logged request is held to the same text.
  for (auto& e : log) {
    EXPECT_EQ(e["method"], "GET");
    EXPECT_EQ(e["headers"]["User-Agent"], placesUserAgent());
    EXPECT_EQ(e["data"], R"([out:xml][timeout:300][maxsize:536870912][bbox:52.3,4.8,52.4,4.9];()"
                         R"(nwr["name"]["place"];nwr["name"]["amenity"];nwr["name"]["shop"];)"
                         R"(nwr["name"]["tourism"];nwr["name"]["leisure"];nwr["name"]["historic"];)"
                         R"(nwr["name"]["natural"~"^(peak|beach|volcano|glacier|spring|cave_entrance|bay|wood)$"];)"
                         R"(nwr["name"]["railway"="station"];nwr["name"]["aeroway"~"^(aerodrome|terminal)$"];)"
                         R"(nwr["name"]["craft"];nwr["name"]["office"];nwr["name"]["sport"];)"
                         R"(nwr["name"]["man_made"];);out count;)");
  }
}

TEST_F(AreaService, ThreeBusyAnswersGiveTheLastOneAndOtherFailuresAreNotTriedAgain) {
  srv.routes({{"overpass count", {{"status", 503}}}});
  auto r = areaEstimate(Context::background(), box, recorder);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Overpass is busy; try again in a minute (503 Service Unavailable)");
  // An error wrapped with a longer message must keep its kind, so callers further up can still
  // tell that the service was busy.
  EXPECT_TRUE(Error("places: area: " + r.error().message(), r.error()).is(ErrKind::Busy));
  EXPECT_EQ(srv.log().size(), 3u);
  // Three requests have only two waits between them; none follows the last answer.
  EXPECT_EQ(waits.size(), 2u);

  struct {
    int status;
    std::string want;
  } cases[] = {{400, "Overpass: 400 Bad Request"}, {500, "Overpass: 500 Internal Server Error"}};
  for (auto& c : cases) {
    // Both records are emptied so that the counts below belong to this status alone.
    srv.clearLog();
    waits.clear();
    srv.routes({{"overpass count", {{"status", c.status}}}});
    r = areaEstimate(Context::background(), box, recorder);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.want);
    EXPECT_FALSE(r.error().is(ErrKind::Busy));
    EXPECT_EQ(srv.log().size(), 1u);
    EXPECT_TRUE(waits.empty());
  }
  // areaCount is called directly here, as one answer is enough to show the kind.
  for (int status : {502, 504}) {
    srv.routes({{"overpass count", {{"status", status}}}});
    auto one = areaCount(Context::background(), box);
    ASSERT_FALSE(one.ok());
    EXPECT_TRUE(one.error().is(ErrKind::Busy)) << one.error().message();
  }
  // A 200 with unfinished XML is a failure as well, not an estimate of zero.
  srv.routes({{"overpass count", {{"body", "<osm><count>"}}}});
  EXPECT_FALSE(areaEstimate(Context::background(), box, recorder).ok());
}

TEST_F(AreaService, AContextEndedDuringAWaitReturnsTheLastError) {
  srv.routes({{"overpass count", {{"status", 429}}}});
  std::stop_source stop;
  auto began = std::chrono::steady_clock::now();
  // The run is ended once it is waiting, however long the first answer took
  // on a loaded machine; the wait itself is the real sleeper's.
  std::promise<void> waiting;
  std::once_flag once;
  // Declared after the promise and the stop source, so this thread is joined before either of them
  // is destroyed.
  std::jthread ender([&, w = waiting.get_future()] {
    w.wait();
    stop.request_stop();
  });
  auto r = areaEstimate(Context::withStop(stop.get_token()), box, [&](const Context& ctx, std::chrono::milliseconds d) {
    // A promise can be set only once; without call_once a second wait would throw here instead of
    // failing the checks below.
    std::call_once(once, [&] { waiting.set_value(); });
    return sleepFor(ctx, d);
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Overpass is busy; try again in a minute (429 Too Many Requests)");
  // After the interrupted wait no further count may be sent.
  EXPECT_EQ(srv.log().size(), 1u);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 4s);  // the 5 s wait was cut short
}

}  // namespace
}  // namespace brindlex
