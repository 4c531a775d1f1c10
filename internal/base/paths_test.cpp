/*
 * Checks distances, tilde expansion and the name rules against tables of inputs and expected
 * results. Expansion is tested with the home folder passed in, so the outcome doesn't depend on
 * who runs it.
 */
#include "internal/base/paths.h"

#include <gtest/gtest.h>

#include <cmath>

namespace brindlex {
namespace {

TEST(Haversine, KnownDistances) {
  struct {
    double lat1, lon1, lat2, lon2, metres, tolerance;
  } cases[] = {
      {0, 0, 0, 0, 0, 0},
      {0, 0, 0, 1, 111194.93, 1},                   // one degree on the equator: pi*D/360
      {0, 0, 0, 180, 20015086.8, 1},                // half the globe
      {90, 0, -90, 0, 20015086.8, 1},               // pole to pole
      {48.8566, 2.3522, 51.5074, -0.1278, 343.5e3, 1e3},  // Paris - London
      {40.7128, -74.0060, 34.0522, -118.2437, 3936e3, 5e3},  // New York - Los Angeles
      {37.75, -122.42, 37.76, -122.43, 1417.8, 2},
  };
  // The tolerance is in metres and is wider for the city pairs, whose distances are rounded. Two
  // equal points have tolerance 0 and must give exactly 0. Swapping the ends must not change the
  // distance.
  for (const auto& c : cases) {
    double d = haversine(c.lat1, c.lon1, c.lat2, c.lon2);
    EXPECT_NEAR(d, c.metres, c.tolerance) << c.lat1 << "," << c.lon1 << " " << c.lat2 << "," << c.lon2;
    EXPECT_NEAR(haversine(c.lat2, c.lon2, c.lat1, c.lon1), d, 1e-6);
  }
}

TEST(ExpandHome, TildeFormsAndNoHome) {
  struct {
    const char* in;
    const char* home;
    const char* out;
    bool known;
  } cases[] = {
      {"~", "/home/ann", "/home/ann", true},
      {"~/x", "/home/ann", "/home/ann/x", true},
      {"~/x/../y/", "/home/ann/", "/home/ann/y", true},
      {"~x", "/home/ann", "~x", true},
      {"/a/~", "/home/ann", "/a/~", true},
      {"x/~/y", "/home/ann", "x/~/y", true},
      {"", "/home/ann", "", true},
      {"~", "", "~", false},
      {"~/x", "", "~/x", false},
      {"~x", "", "~x", true},
  };
  // homeKnown turns false only where a home was needed and missing: "~x" without a home is an
  // ordinary name and stays true.
  for (const auto& c : cases) {
    auto e = expandHomeIn(c.in, c.home);
    EXPECT_EQ(e.path, c.out) << c.in;
    EXPECT_EQ(e.homeKnown, c.known) << c.in;
  }
}

TEST(SafePaths, ElementsAndRelativePaths) {
  for (const char* ok : {"a", "Paris", "2026w03", "Local", "a.b", "a..b", "x~", "名"}) EXPECT_TRUE(safeElement(ok)) << ok;
  for (const char* bad : {"", ".", "..", ".x", "a/b", "a\\b", "a\tb", "a\nb", "\x7f"}) EXPECT_FALSE(safeElement(bad)) << bad;
  // ".x/y" passes here though ".x" alone fails safeElement: the path rule refuses just empty, "."
  // and ".." elements, not hidden names.
  for (const char* ok : {"a", "a/b", "2026/Local/Lisbon", ".x/y", "a/.b"}) EXPECT_TRUE(safeRelPath(ok)) << ok;
  for (const char* bad : {"", "/a", "a/", "a//b", "./a", "a/.", "..", "a/../b", "a/.."})
    EXPECT_FALSE(safeRelPath(bad)) << bad;
}

}  // namespace
}  // namespace brindlex
