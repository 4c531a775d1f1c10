/*
 * Checks that repeated option values add up in one list and that a time is cut to its minute in
 * UTC.
 */
#include "core/places/geo_only.h"

#include <gtest/gtest.h>

namespace brindlex {
namespace {

TEST(StringList, SetSplitsTrimsAndAccumulates) {
  stringList l;
  EXPECT_TRUE(l.Set("a, b,,c").ok());
  EXPECT_EQ(l.items, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(l.Set("  ,\t d e ,").ok());
  EXPECT_TRUE(l.Set("").ok());
  EXPECT_EQ(l.items, (std::vector<std::string>{"a", "b", "c", "d e"}));
  EXPECT_EQ(l.String(), "a,b,c,d e");
}

TEST(GeoOnlyTime, MinutesInUTC) {
  EXPECT_EQ(geoOnlyTime(1714989600000), "2024-05-06 10:00");
  EXPECT_EQ(geoOnlyTime(1714989659999), "2024-05-06 10:00");
  // Before 1970 too the minute is rounded down, not towards zero.
  EXPECT_EQ(geoOnlyTime(-1), "1969-12-31 23:59");
}

}  // namespace
}  // namespace brindlex
