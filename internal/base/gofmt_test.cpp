#include "internal/base/gofmt.h"

#include <gtest/gtest.h>

namespace brindlex {
namespace {

using namespace std::chrono;

TEST(GoFormat, Quote) {
  EXPECT_EQ(goQuote("abc"), "\"abc\"");
  EXPECT_EQ(goQuote("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(goQuote("tab\there\n"), "\"tab\\there\\n\"");
  EXPECT_EQ(goQuote("\xff"), "\"\\xff\"");
  EXPECT_EQ(goQuote("\x01"), "\"\\x01\"");
  EXPECT_EQ(goQuote("\xc3\xa9"), "\"\xc3\xa9\"");
  EXPECT_EQ(goQuote("\xe2\x80\xa8"), "\"\\u2028\"");
}

TEST(GoFormat, FloatV) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {{0.00001, "1e-05"}, {0.0001, "0.0001"}, {1.5, "1.5"}, {1e20, "100000000000000000000"},
               {1e21, "1e+21"}, {0, "0"}, {-2.25, "-2.25"}, {1.0 / 3, "0.3333333333333333"}};
  for (auto& c : cases) EXPECT_EQ(goFloat(c.in), c.want) << c.in;
  EXPECT_EQ(goFloat32(0.1f), "0.1");
}

TEST(GoFormat, Duration) {
  struct Case {
    nanoseconds in;
    const char* want;
  } cases[] = {{0ns, "0s"},           {1500ms, "1.5s"},      {90s, "1m30s"}, {250ms, "250ms"},
               {3h + 2min + 1s, "3h2m1s"}, {1500ns, "1.5µs"}, {999ns, "999ns"}, {-2s, "-2s"},
               {1h, "1h0m0s"}};
  for (auto& c : cases) EXPECT_EQ(goDuration(c.in), c.want);
}

TEST(GoFormat, TimesAndDays) {
  EXPECT_EQ(daysFromCivil(1970, 1, 1), 0);
  EXPECT_EQ(daysFromCivil(2000, 3, 1), 11017);
  EXPECT_EQ(daysFromCivil(1969, 12, 31), -1);
  auto t = system_clock::time_point(seconds(1714555800));
  EXPECT_EQ(rfc3339UTC(t), "2024-05-01T09:30:00Z");
}

TEST(GoFormat, TrimSpaceAsGoDoes) {
  struct Case {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"ASCII", " \t\n\v\f\rCanon\r\n ", "Canon"},
      {"no-break space", "Jane Doe\u00a0", "Jane Doe"},
      {"ideographic space", "\u3000EOS R5\u3000", "EOS R5"},
      {"NEL", "\u0085x\u0085", "x"},
      {"en, thin and narrow no-break spaces", "\u2002\u2009x\u202f", "x"},
      {"line and paragraph separators", "\u2028x\u2029", "x"},
      {"ogham and medium mathematical spaces", "\u1680x\u205f", "x"},
      {"inside is kept", "a\u00a0b c", "a\u00a0b c"},
      {"zero-width space is not space", "\u200bx\u200b", "\u200bx\u200b"},
      {"byte-order mark is not space", "\ufeffx", "\ufeffx"},
      {"Mongolian vowel separator is not space", "x\u180e", "x\u180e"},
      {"only space", "\u00a0 \u3000", ""},
      {"empty", "", ""},
      {"a stray continuation byte stops it", " \x80 ", "\x80"},
      {"a cut sequence stops it", "x \xe3\x80", "x \xe3\x80"},
      {"a lone 0xa0 is not a no-break space", "x\xa0", "x\xa0"},
      {"NUL is not space", std::string("x\0", 2), std::string("x\0", 2)},
  };
  for (auto& c : cases) EXPECT_EQ(std::string(trimSpace(c.in)), c.want) << c.name;
}

}  // namespace
}  // namespace brindlex
