/*
 * Writes strings, floats, durations and times in Go's text forms, and reads durations and RFC 3339
 * times back. Quoting, UTF-8 checking and trimming share one decoder that handles a single
 * sequence per call. Floats get their digits from std::to_chars, and the decimal exponent then
 * decides between fixed and exponent form. Dates are converted with integer arithmetic on day
 * numbers, while RFC 3339 output relies on the C library for the calendar and the local zone.
 * Parsers return an empty optional for input they refuse.
 */
#include "internal/base/gofmt.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include <utf8proc.h>

namespace brindlex {

namespace {

// Decodes one UTF-8 sequence at s[i]; returns the code point or -1 when invalid, with its length.
int32_t decodeRune(std::string_view s, size_t i, size_t* len) {
  // s[i] is read without a check, so the caller must ensure i < s.size(). A failure reports length
  // 1, which lets a caller step over just the bad byte and try again at the next.
  unsigned char c = (unsigned char)s[i];
  if (c < 0x80) {
    *len = 1;
    return c;
  }
  int n;
  int32_t cp;
  // The lead byte gives the length and the top bits, and each continuation byte adds six more: C3
  // A9 starts as 3 and becomes (3 << 6) | 0x29 = 0xE9.
  if ((c & 0xE0) == 0xC0) {
    n = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    cp = c & 0x07;
  } else {
    *len = 1;
    return -1;
  }
  if (i + n > s.size()) {
    *len = 1;
    return -1;
  }
  for (int k = 1; k < n; k++) {
    unsigned char cc = (unsigned char)s[i + k];
    if ((cc & 0xC0) != 0x80) {
      *len = 1;
      return -1;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  // The smallest code point that needs n bytes. It rejects overlong forms: C0 80 decodes to 0,
  // below 0x80. The same test refuses surrogates and values past U+10FFFF.
  static const int32_t minFor[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < minFor[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    *len = 1;
    return -1;
  }
  *len = n;
  return cp;
}

bool isPrintRune(int32_t r) {
  // Close enough to Go's unicode.IsPrint for quoting: control characters and
  // a few invisible separators are escaped.
  if (r < 0x20 || r == 0x7F) return false;
  if (r >= 0x80 && r < 0xA0) return false;
  if (r == 0xAD || r == 0x2028 || r == 0x2029 || r == 0xFEFF) return false;
  if (r >= 0x200B && r <= 0x200F) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;
  return true;
}

// Shortest round-trip digits of v in the form asked.
std::string shortest(double v, std::chars_format f) {
  // 64 bytes suffice because callers ask for the fixed form only from 1e-6 to below 1e21; 1e300
  // written out in full would not fit.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, f);
  return std::string(buf, r.ptr);
}

// Works on the float itself, since widening would add digits: 0.1f gives "0.1", but as a double
// "0.10000000149011612".
std::string shortest32(float v, std::chars_format f) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, f);
  return std::string(buf, r.ptr);
}

// to_chars writes "1e-05" already with two exponent digits, as Go's %v does.
// Exponent form below 1e-4 or from 10^expFrom on: 21 for %v, 6 for %g.
template <typename F>
std::string goG(F v, std::string (*sh)(F, std::chars_format), int expFrom = 21) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  // The exponent is read from the finished text, so it matches the digits shown. With expFrom 6,
  // 123456 gives "1.23456e+05" and is rewritten as fixed, while 1e6 keeps its exponent form.
  std::string sci = sh(v, std::chars_format::scientific);
  auto e = sci.find('e');
  int exp = std::atoi(sci.c_str() + e + 1);
  if (exp < -4 || exp >= expFrom) return sci;
  return sh(v, std::chars_format::fixed);
}

// Expects v >= 0 and unit equal to 10 to the power fracDigits; otherwise the padding length could
// wrap. Padding keeps the place value: 1050000 with unit 1000000 leaves 50000, padded to "050000"
// and trimmed to "05", giving "1.05ms".
void appendUnit(std::string& out, int64_t v, int64_t unit, int64_t fracDigits, const char* name) {
  int64_t whole = v / unit, frac = v % unit;
  out += std::to_string(whole);
  if (frac) {
    std::string f = std::to_string(frac);
    f = std::string(size_t(fracDigits) - f.size(), '0') + f;
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += "." + f;
  }
  out += name;
}

}  // namespace

bool validUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t n;
    if (decodeRune(s, i, &n) < 0) return false;
    i += n;
  }
  return true;
}

std::string goQuote(std::string_view s) {
  std::string out = "\"";
  static const char hex[] = "0123456789abcdef";
  for (size_t i = 0; i < s.size();) {
    size_t n;
    int32_t r = decodeRune(s, i, &n);
    if (r < 0) {
      unsigned char c = (unsigned char)s[i];
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
      i += 1;
      continue;
    }
    // Tested before isPrintRune, which accepts both characters and would let them through
    // unescaped.
    if (r == '"' || r == '\\') {
      out += '\\';
      out += char(r);
    } else if (isPrintRune(r)) {
      out.append(s.substr(i, n));
    } else {
      switch (r) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default: {
          char buf[16];
          if (r < 0x80) {
            std::snprintf(buf, sizeof buf, "\\x%02x", r);
          } else if (r < 0x10000) {
            std::snprintf(buf, sizeof buf, "\\u%04x", r);
          } else {
            std::snprintf(buf, sizeof buf, "\\U%08x", r);
          }
          out += buf;
        }
      }
    }
    i += n;
  }
  out += '"';
  return out;
}

std::string goFloat(double v) { return goG<double>(v, shortest); }
std::string goFloat32(float v) { return goG<float>(v, shortest32); }
std::string goFloatG(double v) { return goG<double>(v, shortest, 6); }

std::string jsonFloat(double v) {
  if (!std::isfinite(v)) return "null";  // Go refuses these; a null keeps the document valid
  double a = std::fabs(v);
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    std::string s = shortest(v, std::chars_format::scientific);
    // Go writes e-07 as e-7.
    size_t n = s.size();
    // Needed only for one-digit negative exponents, as "1e-07" becomes "1e-7"; "1e-10" has no zero
    // at that place, and positive exponents start at 21 here.
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
    return s;
  }
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  return shortest(v, std::chars_format::fixed);
}

std::string goDuration(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  std::string out;
  // Adding 1 before negating keeps INT64_MIN in range: -(ns + 1) is INT64_MAX, and the last 1 is
  // added unsigned.
  uint64_t u = ns < 0 ? uint64_t(-(ns + 1)) + 1 : uint64_t(ns);
  if (ns < 0) out = "-";
  if (u < 1000000000ull) {
    if (u < 1000) {
      out += std::to_string(u) + "ns";
    } else if (u < 1000000) {
      appendUnit(out, int64_t(u), 1000, 3, "µs");
    } else {
      appendUnit(out, int64_t(u), 1000000, 6, "ms");
    }
    return out;
  }
  uint64_t secs = u / 1000000000ull, frac = u % 1000000000ull;
  uint64_t h = secs / 3600, m = (secs / 60) % 60, s = secs % 60;
  if (h) out += std::to_string(h) + "h";
  // Minutes are shown after hours even when zero, and seconds always follow, so one hour is
  // "1h0m0s".
  if (h || m) out += std::to_string(m) + "m";
  appendUnit(out, int64_t(s * 1000000000ull + frac), 1000000000, 9, "s");
  return out;
}

int64_t unixNanos(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}
// duration_cast truncates toward zero, so a time 1.5 ms before the epoch gives -1, not -2.
int64_t unixMillis(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}
int64_t nowUnixMillis() { return unixMillis(std::chrono::system_clock::now()); }

int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the previous year, which puts the leap day last and
  // keeps the month lengths before it regular.
  y -= m <= 2;
  // An era is 400 years or 146097 days. Division truncates toward zero, so negative years are
  // shifted by 399 first to round down: -1 falls in era -1.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Removes the days from 0000-03-01 to 1970-01-01. For 1970-01-01, y is 1969, era 4, yoe 369, doy
  // 306 and doe 135080; 4 * 146097 + 135080 is 719468, leaving 0.
  return era * 146097 + int64_t(doe) - 719468;
}

civilDate civilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  // Takes the leap days out before dividing by 365. The last term matters on day 146096 alone, the
  // closing leap day of an era, which would otherwise come out as year 400 instead of 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = int64_t(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

civilTime civilFromMillis(int64_t ms) {
  // Floor division, so times before 1970 fall on the right day.
  int64_t days = ms / 86400000, rest = ms % 86400000;
  // For -1 ms the rest becomes 86399999 and the day -1, that is 23:59:59.999 on 1969-12-31.
  if (rest < 0) {
    rest += 86400000;
    days -= 1;
  }
  civilDate c = civilFromDays(days);
  unsigned r = unsigned(rest);
  return {c.y, c.m, c.d, r / 3600000, (r / 60000) % 60, (r / 1000) % 60, r % 1000};
}

namespace {

// The magnitude of INT64_MIN, one more than INT64_MAX. Durations are summed unsigned up to this
// value and the sign is applied last.
constexpr uint64_t kTop = uint64_t(1) << 63;

// Go's leadingInt: the digits at the start of s; false on overflow past 1<<63.
bool leadingInt(std::string_view& s, uint64_t* x) {
  uint64_t v = 0;
  size_t i = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    // Checked before multiplying, so v * 10 plus a digit cannot wrap 64 bits; the second check
    // then enforces the exact limit.
    if (v > kTop / 10) return false;
    v = v * 10 + uint64_t(s[i] - '0');
    if (v > kTop) return false;
  }
  *x = v;
  s.remove_prefix(i);
  return true;
}

// Go's leadingFraction: digits past what 63 bits hold are dropped.
void leadingFraction(std::string_view& s, uint64_t* x, double* scale) {
  uint64_t v = 0;
  double sc = 1;
  bool overflow = false;
  size_t i = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    // Dropped digits are still consumed, or they would be taken for the unit. scale grows only
    // with the digits kept, so x / scale stays the right fraction.
    if (overflow) continue;
    if (v > (kTop - 1) / 10) {
      overflow = true;
      continue;
    }
    uint64_t y = v * 10 + uint64_t(s[i] - '0');
    if (y > kTop) {
      overflow = true;
      continue;
    }
    v = y;
    sc *= 10;
  }
  *x = v;
  *scale = sc;
  s.remove_prefix(i);
}

uint64_t durationUnit(std::string_view u) {
  if (u == "ns") return 1;
  // Both micro signs are accepted: U+00B5 and the Greek letter U+03BC.
  if (u == "us" || u == "\xC2\xB5s" || u == "\xCE\xBCs") return 1000;
  if (u == "ms") return 1000000;
  if (u == "s") return 1000000000ull;
  if (u == "m") return 60000000000ull;
  if (u == "h") return 3600000000000ull;
  return 0;
}

}  // namespace

std::optional<int64_t> parseGoDuration(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number allowed without a unit. The sign is already gone, so "-0" passes too.
  if (s == "0") return 0;
  if (s.empty()) return std::nullopt;
  uint64_t d = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return std::nullopt;
    size_t before = s.size();
    uint64_t v = 0, f = 0;
    double scale = 1;
    if (!leadingInt(s, &v)) return std::nullopt;
    // A shorter s means digits were read. One side of the point is enough: "5.s" and ".5s" pass,
    // ".s" does not.
    bool pre = s.size() != before, post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t at = s.size();
      leadingFraction(s, &f, &scale);
      post = s.size() != at;
    }
    if (!pre && !post) return std::nullopt;
    size_t i = 0;
    while (i < s.size() && s[i] != '.' && !(s[i] >= '0' && s[i] <= '9')) ++i;
    if (i == 0) return std::nullopt;  // a number without its unit
    uint64_t unit = durationUnit(s.substr(0, i));
    if (unit == 0) return std::nullopt;
    s.remove_prefix(i);
    if (v > kTop / unit) return std::nullopt;
    v *= unit;
    if (f > 0) {
      // For "1.5h", f is 5 and scale 10, so 5 * 3.6e11 adds 1.8e12 ns to the whole hour.
      v += uint64_t(double(f) * (double(unit) / scale));
      if (v > kTop) return std::nullopt;
    }
    // Checked before adding: two halves of 1<<63 must not wrap to 0.
    if (v > kTop - d) return std::nullopt;
    d += v;
  }
  // A total of kTop fits only as INT64_MIN and is returned directly, because negating it as
  // int64_t would overflow.
  if (neg) return d == kTop ? INT64_MIN : -int64_t(d);
  if (d > kTop - 1) return std::nullopt;
  return int64_t(d);
}

namespace {
struct rfc3339Parts {
  int64_t secs, frac;
};
std::optional<rfc3339Parts> splitRFC3339(std::string_view s) {
  auto num = [&](size_t at, size_t n, int64_t* out) {
    if (at + n > s.size()) return false;
    int64_t v = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      v = v * 10 + (s[i] - '0');
    }
    *out = v;
    return true;
  };
  int64_t y, mo, d, h, mi, sec;
  // The length test must precede the direct reads of s[4] and the later separators; num checks its
  // own bounds.
  if (!num(0, 4, &y) || s.size() < 19 || s[4] != '-' || !num(5, 2, &mo) || s[7] != '-' || !num(8, 2, &d) ||
      (s[10] != 'T' && s[10] != 't') || !num(11, 2, &h) || s[13] != ':' || !num(14, 2, &mi) || s[16] != ':' ||
      !num(17, 2, &sec))
    return std::nullopt;
  // February gets 29 here, and the leap-year test below refuses that day in other years.
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || h > 23 || mi > 59 || sec > 59) return std::nullopt;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (mo == 2 && d == 29 && !leap) return std::nullopt;
  size_t i = 19;
  int64_t frac = 0;
  if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
    ++i;
    // Scales the fraction to nanoseconds: ".5" gives 5 and then eight zeros. Digits after the
    // ninth are read but dropped.
    size_t digits = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++digits)
      if (digits < 9) frac = frac * 10 + (s[i] - '0');
    if (digits == 0) return std::nullopt;
    for (size_t k = digits; k < 9; ++k) frac *= 10;
  }
  int64_t off = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int64_t oh, om;
    if (!num(i + 1, 2, &oh) || i + 3 >= s.size() || s[i + 3] != ':' || !num(i + 4, 2, &om) || oh > 23 || om > 59)
      return std::nullopt;
    off = (oh * 60 + om) * 60 * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  // Local time minus its offset is UTC, so 12:11+02:00 counts as 10:11. frac is added later and
  // always points forward, also before 1970.
  int64_t secs = daysFromCivil(y, unsigned(mo), unsigned(d)) * 86400 + h * 3600 + mi * 60 + sec - off;
  return rfc3339Parts{secs, frac};
}
}  // namespace

std::optional<int64_t> parseRFC3339Nanos(std::string_view s) {
  auto p = splitRFC3339(s);
  if (!p) return std::nullopt;
  int64_t ns;
  // Nanoseconds in 64 bits reach only about 292 years either side of 1970, so a valid date can
  // still be refused here.
  if (__builtin_mul_overflow(p->secs, int64_t(1000000000), &ns) || __builtin_add_overflow(ns, p->frac, &ns))
    return std::nullopt;
  return ns;
}

bool validRFC3339(std::string_view s) { return splitRFC3339(s).has_value(); }

namespace {
std::string rfc3339(std::chrono::system_clock::time_point t, bool local, bool nanos) {
  auto ns = unixNanos(t);
  time_t secs = time_t(ns / 1000000000);
  int64_t frac = ns % 1000000000;
  // Makes the fraction positive for times before 1970: -1.5 s becomes second -2 plus 500000000 ns.
  if (frac < 0) {
    frac += 1000000000;
    secs -= 1;
  }
  struct tm tm {};
  if (local) {
    localtime_r(&secs, &tm);
  } else {
    gmtime_r(&secs, &tm);
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out = buf;
  // The test for a non-zero frac also guarantees that the loop stripping zeros stops at a digit.
  if (nanos && frac) {
    std::snprintf(buf, sizeof buf, ".%09lld", (long long)frac);
    std::string f = buf;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  long off = local ? tm.tm_gmtoff : 0;
  if (off == 0) {
    out += "Z";
  } else {
    char sign = off < 0 ? '-' : '+';
    // Hours and minutes are taken from the absolute value, with the sign written apart: -12600 s
    // becomes "-03:30".
    long a = off < 0 ? -off : off;
    std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, a / 3600, (a / 60) % 60);
    out += buf;
  }
  return out;
}
}  // namespace

std::string rfc3339Local(std::chrono::system_clock::time_point t) { return rfc3339(t, true, false); }
std::string rfc3339UTC(std::chrono::system_clock::time_point t) { return rfc3339(t, false, false); }
std::string rfc3339NanoLocal(std::chrono::system_clock::time_point t) { return rfc3339(t, true, true); }

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

bool isSpaceRune(int32_t cp) {
  if (cp < 0x80) return cp == ' ' || (cp >= '\t' && cp <= '\r');
  if (cp == 0x85) return true;  // NEL, a control character Go counts as space
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP: return true;
    default: return false;
  }
}

std::string_view trimSpace(std::string_view s) {
  // A byte that does not start a valid sequence is not space, so trimming
  // stops at it, as Go's strings.TrimSpace does.
  while (!s.empty()) {
    size_t len = 0;
    int32_t cp = decodeRune(s, 0, &len);
    if (cp < 0 || !isSpaceRune(cp)) break;
    s.remove_prefix(len);
  }
  while (!s.empty()) {
    // Walks back over at most three continuation bytes to where the last sequence may start.
    size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && ((unsigned char)s[start] & 0xC0) == 0x80) start--;
    size_t len = 0;
    int32_t cp = decodeRune(s, start, &len);
    // The decoded sequence must end exactly at the end of s. In "x\xa0" the walk reaches "x",
    // whose length 1 leaves the stray byte over, so trimming stops.
    if (cp < 0 || start + len != s.size() || !isSpaceRune(cp)) break;
    s.remove_suffix(len);
  }
  return s;
}

}  // namespace brindlex
