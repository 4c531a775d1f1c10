/*
 * Tables of stems with the parts expected from them, plus direct checks of withVotes, plainBase
 * and validUser. The tables fix the edge cases of the grammar, so a change to its rules should
 * show up here as a new or altered row.
 */
#include "core/library/name_grammar.h"

#include <gtest/gtest.h>

#include <limits>

namespace brindlex {
namespace {

TEST(NameGrammar, SplitVotes) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* stem;
    const char* base;
    int64_t rating;
    Votes votes;
    // Null skips the rebuild check, for stems whose number is too large to come back as it was
    // written.
    const char* rebuilt;  // withVotes of the result
  };
  // For "a__2__bob1__4__bob3" the groups are 2, bob1, 4 and bob3: 4 replaces 2 and bob's 3
  // replaces his 1, which leaves "a__4__bob3". A rebuilt stem can therefore be shorter than its
  // source. 18446744073709551617 is 2^64 + 1, which would pass as a vote of 1 if it wrapped.
  const Case cases[] = {
      {"IMG_1234", "IMG_1234", 0, {}, "IMG_1234"},
      {"IMG_1234__3", "IMG_1234", 3, {}, "IMG_1234__3"},
      {"IMG_1234__3__ann2__bob5", "IMG_1234", 3, {{"ann", 2}, {"bob", 5}}, "IMG_1234__3__ann2__bob5"},
      {"IMG_1234__3__ann2", "IMG_1234", 3, {{"ann", 2}}, "IMG_1234__3__ann2"},
      {"IMG_1234__ann4", "IMG_1234", 0, {{"ann", 4}}, "IMG_1234__ann4"},
      {"IMG_1234_beach_sunset___2", "IMG_1234_beach_sunset_", 2, {}, "IMG_1234_beach_sunset___2"},
      {"IMG_1234__0", "IMG_1234", 0, {}, "IMG_1234"},
      {"Trip__2023", "Trip", 2023, {}, "Trip__2023"},
      {"IMG__ann0", "IMG", 0, {}, "IMG"},
      // Later groups override earlier ones; votes are written back sorted.
      {"a__2__bob1__4__bob3", "a", 4, {{"bob", 3}}, "a__4__bob3"},
      {"a__bob2__ann1", "a", 0, {{"ann", 1}, {"bob", 2}}, "a__ann1__bob2"},
      // The whole stem may be the run.
      {"__5", "", 5, {}, "__5"},
      // Not a run: one underscore, no digits, upper case, a 13-letter user.
      {"IMG_3", "IMG_3", 0, {}, "IMG_3"},
      {"IMG__", "IMG__", 0, {}, "IMG__"},
      {"IMG__Ann2", "IMG__Ann2", 0, {}, "IMG__Ann2"},
      {"IMG__abcdefghijklm2", "IMG__abcdefghijklm2", 0, {}, "IMG__abcdefghijklm2"},
      {"IMG__abcdefghijkl2", "IMG", 0, {{"abcdefghijkl", 2}}, "IMG__abcdefghijkl2"},
      // A broken group ends the run: only the groups after it count.
      {"IMG__x__Y1__3", "IMG__x__Y1", 3, {}, "IMG__x__Y1__3"},
      {"IMG___3", "IMG_", 3, {}, "IMG___3"},
      // A digit run longer than int64 saturates instead of wrapping.
      {"IMG__99999999999999999999999", "IMG", kMax, {}, nullptr},
      {"IMG__ann18446744073709551617", "IMG", 0, {{"ann", kMax}}, nullptr},
      {"IMG__9223372036854775807", "IMG", kMax, {}, "IMG__9223372036854775807"},
  };
  for (const Case& c : cases) {
    SplitStem s = splitVotes(c.stem);
    EXPECT_EQ(s.base, c.base) << c.stem;
    EXPECT_EQ(s.rating, c.rating) << c.stem;
    EXPECT_EQ(s.votes, c.votes) << c.stem;
    if (c.rebuilt) {
      EXPECT_EQ(withVotes(s.base, s.rating, s.votes), c.rebuilt) << c.stem;
    }
  }
  EXPECT_EQ(withVotes("IMG", 0, {{"bob", 1}, {"ann", 3}}), "IMG__ann3__bob1");
  // Neither a negative rating nor a vote of 0 is written.
  EXPECT_EQ(withVotes("IMG", -1, {{"bob", 0}}), "IMG");
}

TEST(NameGrammar, NameTags) {
  struct Case {
    const char* base;
    std::vector<std::string> given;
    const char* plain;
    std::vector<std::string> tags;
  };
  // "IMG_1_2024_x_" appears twice to show what given tags change: with them "2024" is a tag,
  // without them its digits make it the end of the plain base. Tags that do not match, such as
  // "sea", fall back to the search for digits.
  const Case cases[] = {
      {"IMG_1234_beach_sunset_", {}, "IMG_1234", {"beach", "sunset"}},
      {"holiday_beach_", {}, "holiday", {"beach"}},
      {"beach_", {}, "beach_", {}},
      {"IMG_1234_", {}, "IMG", {"1234"}},
      {"IMG_1_beach_", {"beach"}, "IMG_1", {"beach"}},
      {"IMG_1_beach_", {"sea"}, "IMG_1", {"beach"}},
      // The given tags are recognised exactly, even holding digits.
      {"IMG_1_2024_x_", {"2024", "x"}, "IMG_1", {"2024", "x"}},
      {"IMG_1_2024_x_", {}, "IMG_1_2024", {"x"}},
      {"IMG_1234", {}, "IMG_1234", {}},
      {"IMG_1234", {"beach"}, "IMG_1234", {}},
      {"", {}, "", {}},
      {"_", {}, "_", {}},
      // Empty parts are no tags.
      {"IMG_1__a_", {}, "IMG_1", {"a"}},
      {"IMG_1__", {}, "IMG_1__", {}},
  };
  for (const Case& c : cases) {
    NameTags t = nameTags(c.base, c.given);
    EXPECT_EQ(t.plain, c.plain) << c.base;
    EXPECT_EQ(t.tags, c.tags) << c.base;
  }
  // The run "__2__ann3" goes first, and the base left behind keeps the closing underscore that
  // marks its tags.
  EXPECT_EQ(plainBase("IMG_1234_beach_sunset___2__ann3"), "IMG_1234");
  EXPECT_EQ(plainBase("IMG_1234__3"), "IMG_1234");
}

TEST(NameGrammar, ValidUser) {
  // An empty name is accepted, so a caller that needs a real user has to test for that itself.
  for (const char* ok : {"", "ann", "abcdefghijkl"}) EXPECT_TRUE(validUser(ok)) << ok;
  // The last one is a letter outside ASCII, whose UTF-8 bytes both lie outside a to z.
  for (const char* bad : {"Ann", "ann1", "abcdefghijklm", "an n", "\xc3\xa9"}) EXPECT_FALSE(validUser(bad)) << bad;
}

}  // namespace
}  // namespace brindlex
