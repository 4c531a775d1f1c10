/*
 * Compares the formatters and parsers with literal texts and numbers, mostly in tables that pair
 * an input with the expected result. Time and calendar code is also checked by round trips, where
 * a value is converted and read back. The rows sit largely at the edges: where a float changes
 * form, where 64 bits overflow, and around the epoch. A parser's refusal is expected as an empty
 * optional.
 */
#include "internal/base/gofmt.h"

#include <gtest/gtest.h>

namespace brindlex {
namespace {

using namespace std::chrono;

TEST(GoFormat, Quote) {
  EXPECT_EQ(goQuote("abc"), "\"abc\"");
  EXPECT_EQ(goQuote("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(goQuote("tab\there\n"), "\"tab\\there\\n\"");
  // A byte that cannot start a sequence is escaped by its value, while the valid two-byte letter
  // below is copied unchanged. U+2028 is valid but invisible, so it is escaped by code point.
  EXPECT_EQ(goQuote("\xff"), "\"\\xff\"");
  EXPECT_EQ(goQuote("\x01"), "\"\\x01\"");
  EXPECT_EQ(goQuote("\xc3\xa9"), "\"\xc3\xa9\"");
  EXPECT_EQ(goQuote("\xe2\x80\xa8"), "\"\\u2028\"");
}

// 0.0001 has exponent -4 and is the last to stay fixed on the small side; 1e20 is written out in
// full and 1e21 is not.
TEST(GoFormat, FloatV) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {{0.00001, "1e-05"}, {0.0001, "0.0001"}, {1.5, "1.5"}, {1e20, "100000000000000000000"},
               {1e21, "1e+21"}, {0, "0"}, {-2.25, "-2.25"}, {1.0 / 3, "0.3333333333333333"}};
  for (auto& c : cases) EXPECT_EQ(goFloat(c.in), c.want) << c.in;
  EXPECT_EQ(goFloat32(0.1f), "0.1");
}

// Differs from FloatV only in the upper limit: 123456 has exponent 5 and stays fixed, 1e6
// switches.
TEST(GoFormat, FloatG) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {{0.00001, "1e-05"}, {0.0001, "0.0001"}, {-122.4194, "-122.4194"}, {123456, "123456"},
               {1e6, "1e+06"}, {-1234567.5, "-1.2345675e+06"}, {0, "0"}, {1.0 / 3, "0.3333333333333333"}};
  for (auto& c : cases) EXPECT_EQ(goFloatG(c.in), c.want) << c.in;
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
  // The day after 29 February 2000, which exists only because years divisible by 400 are leap
  // years.
  EXPECT_EQ(daysFromCivil(2000, 3, 1), 11017);
  EXPECT_EQ(daysFromCivil(1969, 12, 31), -1);
  auto t = system_clock::time_point(seconds(1714555800));
  EXPECT_EQ(rfc3339UTC(t), "2024-05-01T09:30:00Z");
}

// The rows with broken UTF-8 check that trimming works on whole sequences: the bytes E3 80 begin
// an ideographic space, but without the third byte they must stay.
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

namespace brindlex {
namespace {

// The repeated values test the sum, not the single terms. Twice 9223372036854775808ns is 1<<64,
// which would wrap to 0 if added unchecked; twice 4611686018427387904ns is exactly 1<<63, allowed
// only with a minus sign. The 21-digit fraction has more digits than 63 bits hold and must still
// give 0.1h, or 360 s.
TEST(GoFormat, ParseDurationAsGoDoes) {
  struct Case {
    const char* in;
    std::optional<int64_t> want;  // nanoseconds; nothing: refused
  } cases[] = {
      {"1h30m", 5400000000000},
      {"-45s", -45000000000},
      {"+5m", 300000000000},
      {"1.5h", 5400000000000},
      {"90m", 5400000000000},
      {"300ms", 300000000},
      {"2us", 2000},
      {"2\u00b5s", 2000},
      {"2\u03bcs", 2000},
      {"7ns", 7},
      {".5s", 500000000},
      {"5.s", 5000000000},
      {"-1.001s", -1001000000},
      {"1h-5m", std::nullopt},
      {"0", 0},
      {"-0", 0},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"5", std::nullopt},
      {"s", std::nullopt},
      {".s", std::nullopt},
      {"5d", std::nullopt},
      {"1h 5m", std::nullopt},
      {"9223372036854775807ns", INT64_MAX},
      {"9223372036854775808ns", std::nullopt},
      {"-9223372036854775808ns", INT64_MIN},
      {"2562048h", std::nullopt},
      {"2562047h47m16.854775807s", INT64_MAX},
      {"2562047h47m16.854775808s", std::nullopt},
      {"99999999999999999999s", std::nullopt},
      {"9223372036854775808ns9223372036854775808ns", std::nullopt},
      {"-4611686018427387904ns4611686018427387904ns", INT64_MIN},
      {"0.100000000000000000000h", 360000000000},
  };
  for (auto& c : cases) EXPECT_EQ(parseGoDuration(c.in), c.want) << c.in;
}

TEST(GoFormat, RFC3339ReadsWhatItWrites) {
  using namespace std::chrono;
  for (int64_t ns : {int64_t(0), int64_t(1714987871123456789), int64_t(1714987871000000000), int64_t(-1500000000)}) {
    auto t = system_clock::time_point(duration_cast<system_clock::duration>(nanoseconds(ns)));
    // The text carries its zone offset and the parser subtracts it, so the machine need not run in
    // UTC.
    EXPECT_EQ(parseRFC3339Nanos(rfc3339NanoLocal(t)), ns) << rfc3339NanoLocal(t);
    // The UTC form has no fraction, so the expected value is ns rounded down to a whole second:
    // -1500000000 has remainder 500000000 and gives -2000000000.
    EXPECT_EQ(parseRFC3339Nanos(rfc3339UTC(t)), ns - (ns % 1000000000 + 1000000000) % 1000000000);
  }
  // 12:11:00.5 at +02:00 is 10:11:00.5 UTC.
  EXPECT_EQ(parseRFC3339Nanos("2024-05-06T12:11:00.5+02:00"), int64_t(1714990260500000000));
  for (const char* bad : {"", "2024-05-06", "2024-05-06T10:11:12", "2024-02-30T00:00:00Z", "2023-02-29T00:00:00Z",
                          "2024-05-06T10:11:12.Z", "2024-05-06T10:11:12+0200", "2024-05-06T24:00:00Z",
                          "2024-05-06T10:11:12Zx"})
    EXPECT_FALSE(parseRFC3339Nanos(bad).has_value() || validRFC3339(bad)) << bad;
  // Year 1 lies some 62 billion seconds before 1970, too far for 64 bits of nanoseconds, yet its
  // syntax and date are valid.
  EXPECT_FALSE(parseRFC3339Nanos("0001-01-01T00:00:00Z").has_value());
  EXPECT_TRUE(validRFC3339("0001-01-01T00:00:00Z"));
}

TEST(GoFormat, CivilDatesBothWays) {
  // -719468 is 0000-03-01, the first day of an era, and 2932896 is 9999-12-31; the powers of two
  // reach far beyond four-digit years on both sides.
  for (int64_t days : {int64_t(-719468), int64_t(-1), int64_t(0), int64_t(19849), int64_t(2932896),
                       int64_t(1) << 40, -(int64_t(1) << 40)}) {
    civilDate c = civilFromDays(days);
    EXPECT_EQ(daysFromCivil(c.y, c.m, c.d), days) << days;
  }
  civilTime t = civilFromMillis(1714989660000);  // 2024-05-06 10:01:00 UTC
  EXPECT_EQ(t.y, 2024);
  EXPECT_EQ(t.mo, 5u);
  EXPECT_EQ(t.d, 6u);
  EXPECT_EQ(t.h, 10u);
  EXPECT_EQ(t.mi, 1u);
  // One millisecond before the epoch must land on the previous day, not on a negative time of day.
  civilTime before = civilFromMillis(-1);
  EXPECT_EQ(before.y, 1969);
  EXPECT_EQ(before.s, 59u);
  EXPECT_EQ(before.ms, 999u);
  // Both ends of the 64-bit range work, since dividing by 86400000 leaves day numbers of only
  // about 107 billion.
  civilTime far = civilFromMillis(INT64_MAX);
  EXPECT_EQ(far.y, 292278994);
  civilTime early = civilFromMillis(INT64_MIN);
  EXPECT_EQ(early.y, -292275055);
}

}  // namespace
}  // namespace brindlex
