/*
 * Checks momentText at fixed times, including a leap day and both ends of int64_t.
 */
#include "core/places/same_moment.h"

#include <gtest/gtest.h>

namespace brindlex {
namespace {

TEST(SameMoment, MomentTextOfAnyCameraTime) {
  struct Case {
    int64_t t;
    const char* want;
  } cases[] = {
      {1714990260000, "6 May 2024 10:11"},
      {0, "1 Jan 1970 00:00"},
      {-1, "31 Dec 1969 23:59"},
      {951782400000, "29 Feb 2000 00:00"},
      {INT64_MAX, "17 Aug 292278994 07:12"},
      {INT64_MIN, "16 May -292275055 16:47"},
  };
  // One millisecond before the epoch gives 23:59, so minutes round down, not towards zero.
  for (auto& c : cases) EXPECT_EQ(momentText(c.t), c.want) << c.t;
}

}  // namespace
}  // namespace brindlex
