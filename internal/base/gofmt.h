// Go-style texts that the program shows and writes: %q quoting, the shortest
// round-trip form of floats (%v and JSON), durations ("1m30s") and RFC 3339 times.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brindlex {

// Go's strconv.Quote: double quotes, escapes, invalid UTF-8 as \x.., non-printable as \u.
std::string goQuote(std::string_view s);
// Go's %v of a float64: shortest digits, exponent form below 1e-4 or from 1e21 on ("1e-05", "1e+21").
std::string goFloat(double v);
// Go's %v of a float32.
std::string goFloat32(float v);
// Go's %g of a float64: shortest digits, exponent form below 1e-4 or from 1e6 on ("1e+06").
std::string goFloatG(double v);
// Go's encoding/json form of a float64: fixed from 1e-6 to below 1e21, else "1e-7", "1e+21".
std::string jsonFloat(double v);
// Go's Duration.String: "1h2m3.5s", "1.5s", "250ms", "0s".
std::string goDuration(std::chrono::nanoseconds d);
// RFC 3339 in local time with the zone offset ("2024-05-01T09:30:00+02:00", "Z" for UTC).
std::string rfc3339Local(std::chrono::system_clock::time_point t);
// RFC 3339 in UTC, seconds only.
std::string rfc3339UTC(std::chrono::system_clock::time_point t);
// RFC 3339 with nanoseconds as Go's time.RFC3339Nano writes it (trailing zeros dropped), local zone.
std::string rfc3339NanoLocal(std::chrono::system_clock::time_point t);

// Unix times.
int64_t unixNanos(std::chrono::system_clock::time_point t);
int64_t unixMillis(std::chrono::system_clock::time_point t);
int64_t nowUnixMillis();

// Days since 1970-01-01 of a proleptic Gregorian date (no time zone involved).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d);
struct civilDate {
  int64_t y;
  unsigned m, d;
};
// The date of a day number, the inverse of daysFromCivil; any 64-bit day
// number far enough from the limits works.
civilDate civilFromDays(int64_t days);
// The UTC date and time of Unix milliseconds, with every field split out.
struct civilTime {
  int64_t y;
  unsigned mo, d, h, mi, s, ms;
};
civilTime civilFromMillis(int64_t ms);

// Go's time.ParseDuration: "1h30m", "-45s", "1.5h", "300ms", "2us", "2µs",
// "+5m"; nanoseconds, or nothing for bad syntax or a value that overflows
// 64 bits of nanoseconds (as Go refuses it).
std::optional<int64_t> parseGoDuration(std::string_view s);
// RFC 3339 text with optional fractional seconds and "Z" or a numeric zone
// offset, as Go's time.Time reads it from JSON; Unix nanoseconds.
std::optional<int64_t> parseRFC3339Nanos(std::string_view s);
// Whether s is such a text, for any year 0000-9999 (parseRFC3339Nanos refuses
// times outside 64 bits of nanoseconds, such as Go's zero time).
bool validRFC3339(std::string_view s);

// Whether s is valid UTF-8.
bool validUTF8(std::string_view s);
// Lower-case ASCII letters only.
std::string asciiLower(std::string_view s);
// Whether the code point is white space as Go's unicode.IsSpace has it: the
// ASCII controls tab to CR, space, NEL and Unicode's separators (no-break
// and ideographic spaces included).
bool isSpaceRune(int32_t cp);
// Trims white space (isSpaceRune) at both ends, as Go's strings.TrimSpace.
std::string_view trimSpace(std::string_view s);

}  // namespace brindlex
