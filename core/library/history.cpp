/*
 * Reads times typed by a user and lists log entries that match a query. parseWhen tries its forms
 * in a fixed order, with parseDurationNs and parseRFC3339 as helpers, and yields Unix
 * milliseconds, no value for empty text, or an error. History gathers the folders that may hold
 * logs under the library's lock, reads and filters them after releasing it, then sorts newest
 * first, drops repeated entries and applies the limit.
 */
#include "core/library/history.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <ctime>
#include <unordered_set>

#include "core/media/unicase.h"
#include "internal/base/files.h"
#include "internal/base/gofmt.h"

namespace brindlex {

namespace {

// False for empty text. num relies on this check, since it tests nothing itself and is meant for
// the few digits of a date or time field.
bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int num(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool validDate(int y, int m, int d) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before it is used as an index into days.
  if (m < 1 || m > 12 || d < 1) return false;
  return d <= days[m - 1] + (m == 2 && leapYear(y) ? 1 : 0);
}

// Local midnight at the start of the given day, in Unix milliseconds.
int64_t localMidnight(int y, int m, int d) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  // Lets mktime find out whether summer time applies on that day; a fixed 0 would shift midnight
  // by an hour in summer.
  tm.tm_isdst = -1;
  return int64_t(std::mktime(&tm)) * 1000;
}

// Go's duration grammar: [sign] (number [fraction] unit)+, or "0".
std::optional<long double> parseDurationNs(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return 0;
  if (s.empty()) return std::nullopt;
  // Adds up number and unit pairs in nanoseconds: 1h30m is 3600e9 + 1800e9 = 5.4e12. A number
  // without a unit fails, except for a lone 0 handled above.
  long double total = 0;
  while (!s.empty()) {
    size_t i = 0;
    while (i < s.size() && std::isdigit((unsigned char)s[i])) ++i;
    size_t intDigits = i;
    size_t fracDigits = 0;
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && std::isdigit((unsigned char)s[i])) ++i, ++fracDigits;
    }
    // A dot alone is no number, but "1." and ".5" both are, as one digit on either side is enough.
    if (intDigits + fracDigits == 0) return std::nullopt;
    long double v = std::strtold(std::string(s.substr(0, i)).c_str(), nullptr);
    s.remove_prefix(i);
    // The unit runs up to the next digit or dot, so "ms" is read whole and not as "m" with a rest.
    size_t u = 0;
    while (u < s.size() && s[u] != '.' && !std::isdigit((unsigned char)s[u])) ++u;
    std::string_view unit = s.substr(0, u);
    s.remove_prefix(u);
    long double scale;
    if (unit == "ns") {
      scale = 1;
    } else if (unit == "us" || unit == "\u00b5s" || unit == "\u03bcs") {
      scale = 1e3;
    } else if (unit == "ms") {
      scale = 1e6;
    } else if (unit == "s") {
      scale = 1e9;
    } else if (unit == "m") {
      scale = 60e9;
    } else if (unit == "h") {
      scale = 3600e9;
    } else {
      return std::nullopt;
    }
    total += v * scale;
    // The largest 64-bit count of nanoseconds, about 292 years. Checked after every pair, so a
    // longer text cannot run past it.
    if (total > 9.223372036854775807e18L) return std::nullopt;
  }
  return neg ? -total : total;
}

// RFC 3339 with a zone: 2026-12-16T10:30:00.5+01:00 or ...Z.
std::optional<int64_t> parseRFC3339(std::string_view s) {
  // 19 characters of date and time and at least one for the zone. The length is tested first,
  // which keeps the fixed positions inside the text.
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') return std::nullopt;
  std::string_view y = s.substr(0, 4), mo = s.substr(5, 2), d = s.substr(8, 2), h = s.substr(11, 2),
                   mi = s.substr(14, 2), se = s.substr(17, 2);
  for (auto p : {y, mo, d, h, mi, se})
    if (!allDigits(p)) return std::nullopt;
  int Y = num(y), M = num(mo), D = num(d), H = num(h), MI = num(mi), S = num(se);
  // Second 60, a leap second, is refused.
  if (!validDate(Y, M, D) || H > 23 || MI > 59 || S > 59) return std::nullopt;
  std::string_view rest = s.substr(19);
  int64_t fracMs = 0;
  if (!rest.empty() && rest[0] == '.') {
    size_t i = 1;
    while (i < rest.size() && std::isdigit((unsigned char)rest[i])) ++i;
    if (i == 1) return std::nullopt;
    std::string frac(rest.substr(1, i - 1));
    // Pads or cuts to milliseconds: .5 becomes 500, and .1239 becomes 123 without rounding.
    frac.resize(3, '0');
    fracMs = num(frac.substr(0, 3));
    rest.remove_prefix(i);
  }
  int64_t offset = 0;
  if (rest == "Z") {
    offset = 0;
  } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':' &&
             allDigits(rest.substr(1, 2)) && allDigits(rest.substr(4, 2))) {
    int oh = num(rest.substr(1, 2)), om = num(rest.substr(4, 2));
    if (oh > 23 || om > 59) return std::nullopt;
    // Seconds east of UTC, negative for a minus sign: +01:00 is 3600.
    offset = (oh * 60 + om) * 60 * (rest[0] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = Y - 1900;
  tm.tm_mon = M - 1;
  tm.tm_mday = D;
  tm.tm_hour = H;
  tm.tm_min = MI;
  tm.tm_sec = S;
  // timegm takes the fields as UTC, so the offset is subtracted: 10:30 at +01:00 is 09:30 UTC.
  // mktime would mix in the local zone.
  return (int64_t(timegm(&tm)) - offset) * 1000 + fracMs;
}

}  // namespace

Result<std::optional<int64_t>> parseWhen(const std::string& text, int64_t nowMillis) {
  std::string s(trimSpace(text));
  // Empty text is a success without a value, which callers can tell apart from the error at the
  // end.
  if (s.empty()) return std::optional<int64_t>();
  if (s == "today") {
    std::time_t t = std::time_t(nowMillis / 1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    return std::optional<int64_t>(localMidnight(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday));
  }
  // Days come before the durations, whose grammar has no unit "d". 3d means 259200000 ms before
  // now, and a minus sign points to the future. A day is always 24 hours here, also across a
  // change of the clocks.
  if (s.size() >= 2 && s.back() == 'd') {
    std::string_view n(s.data(), s.size() - 1);
    bool neg = false;
    if (n[0] == '-' || n[0] == '+') {
      neg = n[0] == '-';
      n.remove_prefix(1);
    }
    if (allDigits(n) && n.size() <= 12) {
      int64_t days = std::stoll(std::string(n));
      return std::optional<int64_t>(nowMillis - (neg ? -days : days) * 24 * 3600 * 1000);
    }
  }
  // Also counted back from now and rounded to whole milliseconds: 2h is 7200000 ms earlier.
  if (auto ns = parseDurationNs(s)) return std::optional<int64_t>(nowMillis - int64_t(std::llroundl(*ns / 1e6L)));
  if (s.size() == 10 && s[4] == '-' && s[7] == '-' && allDigits(s.substr(0, 4)) && allDigits(s.substr(5, 2)) &&
      allDigits(s.substr(8, 2))) {
    int y = num(s.substr(0, 4)), m = num(s.substr(5, 2)), d = num(s.substr(8, 2));
    // An impossible date such as 2026-02-30 falls through; it is too short for RFC 3339 and ends
    // in the error.
    if (validDate(y, m, d)) return std::optional<int64_t>(localMidnight(y, m, d));
  }
  if (auto t = parseRFC3339(s)) return std::optional<int64_t>(*t);
  return Error(fmt::format("time {}: use 2h, 3d, today, 2026-12-16 or an RFC 3339 time", goQuote(s)),
               ErrKind::Invalid);
}

Result<std::optional<int64_t>> parseWhen(const std::string& text) {
  int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  return parseWhen(text, now);
}

std::vector<logEntry> History(Library& lib, const historyQuery& q) {
  struct logFolder {
    std::string path;
    std::string middle;  // the middle pile's folder name for this root today
  };
  std::vector<logFolder> folders;
  std::string device;
  {
    // Held just while the folder list and device name are copied; reading the logs happens without
    // it, so slow disks do not block the library.
    std::lock_guard<std::mutex> lock(lib.mu);
    std::unordered_set<std::string> seen;
    for (int i = 0; i < int(lib.roots.size()); ++i) {
      std::string middle = baseName(lib.dir(i, "Bad"));
      auto add = [&](const std::string& f) {
        // The same folder can come up several times; it is read once and keeps the middle name of
        // the first root that named it.
        if (!f.empty() && seen.insert(f).second) folders.push_back({f, middle});
      };
      add(lib.roots[size_t(i)]);
      add(lib.logFolder(i));
      for (const char* pile : {"Good", "Bad", "Delete", "Public"}) add(lib.dir(i, pile));
    }
    device = lib.deviceName();
  }
  std::string stemPart = lowerUnicode(q.stem);
  std::unordered_set<std::string> taken;
  std::vector<logEntry> kept;
  for (const auto& [folder, middle] : folders) {
    for (logEntry& e : readLogs(folder, false, device)) {
      // Drops repeats within one folder. Copies in different folders pass here and are dealt with
      // after the sort.
      if (taken.count(e.id + "|" + folder)) continue;
      if (e.action == "step" || e.action == "undone") continue;
      taken.insert(e.id + "|" + folder);
      // The bits above the lowest 16 are the time that is compared with since and until. Both
      // limits are inclusive.
      int64_t t = int64_t(e.hlc >> 16);
      if (q.since && t < *q.since) continue;
      if (q.until && t > *q.until) continue;
      if (!q.user.empty() && e.user != q.user) continue;
      if (!q.device.empty() && e.device != q.device) continue;
      // Matches the start of the action, so a query can name a whole family of them; an action
      // shorter than the query does not match.
      if (!q.action.empty() && e.action.compare(0, q.action.size(), q.action) != 0) continue;
      if (!stemPart.empty() && lowerUnicode(e.stem).find(stemPart) == std::string::npos) continue;
      e.history.clear();
      e.undo.reset();
      // The log keeps the pile name; the reader is told the folder the photo
      // is in now, which follows the middle pile's name ("OK" or "Bad").
      if (e.folder == "Bad") e.folder = middle;
      if (e.to == "Bad") e.to = middle;
      kept.push_back(std::move(e));
    }
  }
  // Stable, so entries with equal hlc stay in folder order and the copy from the earlier folder is
  // the one kept below.
  std::stable_sort(kept.begin(), kept.end(), [](const logEntry& a, const logEntry& b) { return a.hlc > b.hlc; });
  std::vector<logEntry> out;
  for (logEntry& e : kept) {
    // Copies of one entry carry the same id; one that directly follows its twin is skipped.
    if (!out.empty() && out.back().id == e.id) continue;
    out.push_back(std::move(e));
  }
  // Applied last, so dropped copies do not use up the limit. Zero or less means no limit.
  if (q.limit > 0 && size_t(q.limit) < out.size()) out.resize(size_t(q.limit));
  return out;
}

}  // namespace brindlex
