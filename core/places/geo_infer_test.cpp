/*
 * Checks the planner with made-up items: which sources fall into the window, how clock corrections
 * move times, which items count as sources or targets, and how longitudes behave at the 180°
 * meridian. The plan helper supplies the geo-only sources and the time of the guesses itself, so
 * results depend on neither the saved folders nor the current time. Clock corrections are global
 * state, which is why the fixture resets them before and after each test.
 */
#include "core/places/geo_infer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "core/media/clock.h"
#include "core/platform/settings_dir.h"

namespace brindlex {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kMin = 60000;
constexpr int64_t k10h = 1714989600000;  // 2024-05-06 10:00 UTC

// The folder is left unset, so the plan helper files these items under "/photos/".
Item photo(const std::string& stem, int64_t t, const std::string& geo = "", double lat = 0, double lon = 0,
           const std::string& cam = "") {
  Item it;
  it.Stem = stem;
  it.meta.T = t;
  it.meta.Geo = geo;
  it.meta.Lat = lat;
  it.meta.Lon = lon;
  it.meta.Cam = cam;
  return it;
}

class InferPlan : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "brindlex-infer-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    // Points the data directory at the temporary folder before any clock is added, so a test
    // leaves the user's own settings alone.
    setDataDirForTest(dir);
    resetClocksForTest();
  }
  void TearDown() override {
    resetClocksForTest();
    setDataDirForTest("");
    fs::remove_all(dir);
  }
  geoPlan plan(const std::vector<Item>& items, int64_t minutes, const std::vector<geoSrc>& geoOnly = {}) {
    return inferPlanWith(items, [](const Item& it) { return "/photos/" + it.Folder; }, minutes, geoOnly, at);
  }
  std::string dir;
  // 2026-01-02 03:00 UTC, the stamp the first test expects in At.
  std::chrono::system_clock::time_point at =
      std::chrono::sys_days(std::chrono::year(2026) / 1 / 2) + std::chrono::hours(3);
};

TEST_F(InferPlan, WindowDecidesBetweenNearOrNothing) {
  // A phone photo A, a camera photo 3 minutes later, phone photo B 7 minutes after that.
  std::vector<Item> items = {photo("A", k10h, "gps", 10, 20), photo("CAM", k10h + 3 * kMin),
                             photo("B", k10h + 10 * kMin, "gps", 20, 40)};
  // The camera photo lies 3 minutes after A and 7 before B: a window of 15 reaches both, 5 reaches
  // only A, and 2 reaches neither.
  geoTarget key{"/photos/", "CAM", k10h + 3 * kMin};
  struct Case {
    int64_t minutes;
    const char* how;  // nullptr: no guess
    double lat, lon;
    const char* from;
  } cases[] = {
      {15, "between", 13, 26, "A \u2192 B"},
      {5, "near", 10, 20, "A"},
      {2, nullptr, 0, 0, ""},
  };
  for (const Case& c : cases) {
    auto p = plan(items, c.minutes);
    if (!c.how) {
      EXPECT_TRUE(p.empty()) << c.minutes;
      continue;
    }
    ASSERT_EQ(p.size(), 1u) << c.minutes;
    ASSERT_TRUE(p.count(key)) << c.minutes;
    const geoGuess& g = p.at(key);
    EXPECT_EQ(g.How, c.how) << c.minutes;
    EXPECT_NEAR(g.Lat, c.lat, 1e-9) << c.minutes;
    EXPECT_NEAR(g.Lon, c.lon, 1e-9) << c.minutes;
    EXPECT_EQ(g.From, c.from) << c.minutes;
    // Holds for both kinds of guess, since A is the nearer source either way: 3 minutes are 180
    // seconds.
    EXPECT_EQ(g.DT, 180) << c.minutes;
    EXPECT_EQ(g.At, "2026-01-02T03:00:00Z");
  }
}

TEST_F(InferPlan, SourcesAndTargets) {
  // Sets this camera's photos one hour later from time 0 on; the cases without a camera name show
  // what happens uncorrected.
  ASSERT_TRUE(addClock("Canon EOS R5", 0, 3600 * 1000, std::chrono::system_clock::now(), "set by hand").ok());
  Item video = photo("VID", k10h + kMin);
  video.meta.Video = true;
  Item doc = photo("DOC", k10h + kMin);
  doc.meta.Doc = true;
  struct Case {
    const char* name;
    std::vector<Item> items;
    std::vector<geoSrc> geoOnly;
    // The times in the keys are the stored ones: IMG_9 is matched at 10:02 but filed under 9:02. X
    // in the same case has that stored time without a correction, lies 58 minutes from A and gets
    // no guess.
    std::map<geoTarget, std::pair<std::string, std::string>> want;  // → (how, from)
  } cases[] = {
      {"a corrected camera is matched an hour later, filed under its own time",
       {photo("A", k10h, "gps", 10, 20), photo("IMG_9", k10h - 60 * kMin + 2 * kMin, "", 0, 0, "Canon EOS R5"),
        photo("X", k10h - 60 * kMin + 2 * kMin)},
       {},
       {{{"/photos/", "IMG_9", k10h - 58 * kMin}, {"near", "A"}}}},
      {"a library source of a corrected camera counts at its corrected time",
       {photo("G", k10h - 60 * kMin, "gps", 10, 20, "Canon EOS R5"), photo("X", k10h + 2 * kMin)},
       {},
       {{{"/photos/", "X", k10h + 2 * kMin}, {"near", "G"}}}},
      {"geo-only sources are used as they are",
       {photo("IMG_1", k10h + 2 * kMin, "", 0, 0, "Canon EOS R5"), photo("X", k10h + 2 * kMin)},
       {{k10h + 60 * kMin, 1, 2, "PXL_1 (geo-only)"}, {k10h, 3, 4, "PXL_0 (geo-only)"}},
       {{{"/photos/", "IMG_1", k10h + 2 * kMin}, {"near", "PXL_1 (geo-only)"}},
        {{"/photos/", "X", k10h + 2 * kMin}, {"near", "PXL_0 (geo-only)"}}}},
      {"videos, documents and time 0 are never targets",
       {photo("A", k10h, "gps", 10, 20), video, doc, photo("ZERO", 0)},
       {},
       {}},
      {"a GPS photo of time 0 is no source", {photo("G", 0, "gps", 10, 20), photo("P", kMin)}, {}, {}},
      {"an inferred position is guessed again",
       {photo("A", k10h, "gps", 10, 20), photo("OLD", k10h + kMin, "inferred", 50, 60)},
       {},
       {{{"/photos/", "OLD", k10h + kMin}, {"near", "A"}}}},
  };
  for (const Case& c : cases) {
    // The geo-only case passes its sources latest first, so it also depends on the planner sorting
    // them. There the corrected IMG_1 lands at 11:02 and takes the 11:00 source, while X stays at
    // 10:02 and takes the 10:00 one.
    auto p = plan(c.items, 15, c.geoOnly);
    // Reduced to how and from; positions and DT are covered by the other tests.
    std::map<geoTarget, std::pair<std::string, std::string>> got;
    for (auto& [k, g] : p) got[k] = {g.How, g.From};
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST_F(InferPlan, AcrossTheAntimeridianTakesTheShortArc) {
  // The sources are 10 minutes apart, so minute 8 means f = 0.8. The pair -90 and 90 differs by
  // exactly 180, where both ways are equally long, and stays on the plain linear branch, giving 0.
  struct Case {
    double lonA, lonB;
    int64_t minute;  // of 10
    double want;
  } cases[] = {
      {179.9, -179.9, 5, 180},  // half way: on the meridian, not near 0
      {179.9, -179.9, 8, -179.94},
      {-179.9, 179.9, 2, -179.94},
      {170, -170, 5, 180},
      {10, 30, 5, 20},  // any other pair is plain linear
      {-90, 90, 5, 0},
  };
  for (const Case& c : cases) {
    std::vector<Item> items = {photo("A", k10h, "gps", 1, c.lonA), photo("T", k10h + c.minute * kMin),
                               photo("B", k10h + 10 * kMin, "gps", 1, c.lonB)};
    auto p = plan(items, 15);
    ASSERT_EQ(p.size(), 1u);
    double lon = p.begin()->second.Lon;
    // 180 and -180 are the same meridian, and rounding may land on either sign, so only the size
    // is compared.
    if (std::fabs(c.want) == 180) {
      EXPECT_NEAR(std::fabs(lon), 180, 1e-9) << c.lonA << " " << c.lonB;
    } else {
      EXPECT_NEAR(lon, c.want, 1e-9) << c.lonA << " " << c.lonB;
    }
    EXPECT_LE(std::fabs(lon), 180);
  }
}

}  // namespace
}  // namespace brindlex
