/*
 * Runs a real job against a local test server, with a clock that moves only when it is read, and
 * checks status lines and notice spacing exactly. A recording changeNotices stamps each notice
 * with that clock. A second test checks how points are thinned to cells.
 */
#include "core/places/places_job.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <mutex>
#include <thread>

#include "core/library/library.h"
#include "core/library/test_tree.h"
#include "core/places/places_conf.h"
#include "core/platform/settings_dir.h"
#include "tests/place_server.h"

namespace brindlex {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using steadyTime = std::chrono::steady_clock::time_point;

// broadcast runs on the job's thread while the test reads the list, hence the mutex. clock must be
// set before the job starts, since it is dereferenced for each notice.
struct heard : changeNotices {
  std::mutex mu;
  std::vector<std::pair<steadyTime, Json>> notices;
  steadyTime* clock = nullptr;
  void broadcast(const Library&, Json n) override {
    std::lock_guard lk(mu);
    notices.push_back({*clock, std::move(n)});
  }
};

// Every block changes the status line; notices come no closer than 500 ms
// on a clock that moves 200 ms per reading.
TEST(PlacesJob, ProgressNoticesAreSpacedWhileTheStatusShowsEveryBlock) {
#ifndef BRINDLEX_TEST_HOOKS
  GTEST_SKIP() << "needs a test-hooks build";
#else
  TempDir settings, geo, certs, src;
  testing::PlaceServer srv(certs.path());
  setenv("BRINDLEX_GEONAMES_HOST", srv.host("geonames").c_str(), 1);
  setenv("BRINDLEX_CA_FILE", srv.ca().c_str(), 1);
  setDataDirForTest(settings.path());
  resetPlacesConfForTest();
  // Makes geo the GeoNames folder, without which the offer's file would be refused with 400.
  ASSERT_TRUE(setPlacesConf({false, geo.path(), true, ""}, false).ok());
  testing::touch(src / "big.txt", std::string(6 << 20, 'q'));
  srv.routes({{"geonames /export/dump/big.txt", {{"file", src / "big.txt"}}}});

  steadyTime t{};
  std::vector<std::string> msgs;
  // Each reading records the status line of that moment. The first comes from runJob before any
  // block, so the list opens with the starting message. The lambda takes the job lock through
  // placesFetchJson, so the job must not hold it when reading the clock.
  setPlacesClockForTest([&] {
    t += 200ms;
    msgs.push_back(placesFetchJson()["msg"]);
    return t;
  });
  heard h;
  h.clock = &t;
  Json offer = {{"kind", "geonames"}, {"name", "Big"}, {"url", srv.url("geonames", "/export/dump/big.txt")},
                {"file", geo / "big.txt"}, {"bytes", 6 << 20}, {"size", "6 MB"}};
  auto rep = startPlacesFetch(Json{{"downloads", Json::array({offer})}}, h, std::make_shared<Library>());
  ASSERT_EQ(rep.status, 200) << rep.err;
  waitPlacesJobForTest();
  // The end notice follows the status.
  for (int i = 0; i < 200; i++) {
    {
      // Waits at most 200 times 10 ms, or 2 seconds; the job thread may still be adding notices,
      // so the list is read under its lock.
      std::lock_guard lk(h.mu);
      if (!h.notices.empty() && h.notices.back().second.contains("finished")) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  // The clock holds references to t and msgs, so it has to go before they leave scope.
  setPlacesClockForTest(nullptr);

  EXPECT_EQ(placesFetchJson()["msg"], "Place names downloaded");
  std::vector<std::string> want{"Downloading place names…"};
  for (int mb = 1; mb <= 6; mb++) want.push_back("Downloading Big… " + std::to_string(mb) + " MB of 6 MB");
  EXPECT_EQ(msgs, want);
  std::vector<steadyTime> at;
  // Only progress notices carry done. The job's first reading is 200 ms and the six blocks read
  // 400 to 1400, so notices go out at 800 and 1400, 600 ms apart.
  for (auto& [when, n] : h.notices)
    if (n.contains("done")) at.push_back(when);
  ASSERT_GE(at.size(), 2u);
  for (size_t i = 1; i < at.size(); i++) EXPECT_GT(at[i] - at[i - 1], 500ms);
  ASSERT_GE(h.notices.size(), 2u);
  EXPECT_EQ(h.notices.back().second, Json::parse(R"({"kind":"job","finished":true,"msg":"Place names downloaded"})"));

  resetPlacesConfForTest();
  setDataDirForTest("");
  unsetenv("BRINDLEX_GEONAMES_HOST");
  unsetenv("BRINDLEX_CA_FILE");
#endif
}

TEST(PlacesJob, OnePointPerTenthOfADegree) {
  // The cells are (488,23) twice, (0,10) twice, (-1,10) and (0,0), so the second and fourth points
  // are dropped.
  auto got = thinPoints({{48.801, 2.35}, {48.845, 2.35}, {0.05, 1}, {-0.05, 1}, {-0.15, 1}, {0.05, -0.05}});
  std::vector<std::pair<double, double>> ll;
  for (auto& p : got) ll.push_back({p.Lat, p.Lon});
  EXPECT_EQ(ll, (std::vector<std::pair<double, double>>{{48.801, 2.35}, {0.05, 1}, {-0.15, 1}, {0.05, -0.05}}));
}

}  // namespace
}  // namespace brindlex
