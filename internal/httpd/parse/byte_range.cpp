/*
 * Turns a Range header into byte ranges and reduces them to what is worth sending. parseRange
 * comes first and clamps each range to the content; coalesceRanges takes its output and merges
 * what overlaps or touches. Between them a range is a start and a length above zero, while the
 * header and contentRange use an inclusive last byte, hence the steps of one in the arithmetic.
 */
#include "internal/httpd/parse/byte_range.h"

#include <algorithm>
#include <charconv>

namespace brindlex::httpd {

std::string_view trimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// from_chars takes a leading minus but no plus or space, and reports overflow through ec.
// Comparing p with the end refuses trailing text: "12x" returns false, though v may already hold
// 12.
bool parseWholeInt(std::string_view s, int64_t& v) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size();
}

// Needs a length above zero, or the last byte would come before the first.
std::string ByteRange::contentRange(int64_t size) const {
  return "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" + std::to_string(size);
}

// Ranges are appended to out as they are read, so after Invalid it may still hold those before the
// malformed one; look at the result before using them.
RangeErr parseRange(std::string_view s, int64_t size, std::vector<ByteRange>& out) {
  constexpr std::string_view prefix = "bytes=";
  if (s.substr(0, prefix.size()) != prefix) return RangeErr::Invalid;
  s.remove_prefix(prefix.size());
  bool noOverlap = false;
  while (true) {
    size_t comma = s.find(',');
    std::string_view ra = trimOWS(s.substr(0, comma));
    // Empty list items, as in "0-1,,3-4", are skipped.
    if (!ra.empty()) {
      size_t dash = ra.find('-');
      if (dash == std::string_view::npos) return RangeErr::Invalid;
      std::string_view startText = trimOWS(ra.substr(0, dash)), endText = trimOWS(ra.substr(dash + 1));
      ByteRange r;
      if (startText.empty()) {
        // "-N": the last N bytes.
        int64_t n;
        // The test for "-" refuses "--0", which would otherwise parse as zero.
        if (endText.empty() || endText[0] == '-' || !parseWholeInt(endText, n) || n < 0) return RangeErr::Invalid;
        if (n == 0) {
          noOverlap = true;
        } else {
          // Of 1000 bytes, "-5" gives start 995 and length 5, and "-5000" gives everything.
          if (n > size) n = size;
          r.start = size - n;
          r.length = size - r.start;
          if (r.length > 0) out.push_back(r);
          else noOverlap = true;
        }
      } else {
        int64_t a;
        if (!parseWholeInt(startText, a) || a < 0) return RangeErr::Invalid;
        if (a >= size) {
          noOverlap = true;
        } else {
          r.start = a;
          if (endText.empty()) {
            r.length = size - a;
          } else {
            int64_t b;
            if (!parseWholeInt(endText, b) || a > b) return RangeErr::Invalid;
            // With size 1000, "990-2000" ends at 999 and has length 10. Clamping first also keeps
            // the + 1 below from overflowing.
            if (b >= size) b = size - 1;
            r.length = b - a + 1;
          }
          out.push_back(r);
        }
      }
    }
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  // Ranges outside the content are dropped silently as long as another one fits.
  if (noOverlap && out.empty()) return RangeErr::NoOverlap;
  return RangeErr::None;
}

std::vector<ByteRange> coalesceRanges(std::vector<ByteRange> ranges, int64_t size) {
  if (ranges.size() > kMaxRanges) return {};
  if (ranges.size() <= 1) return ranges;
  // Sorts a copy, since the order asked for is still needed if nothing merges.
  std::vector<ByteRange> sorted = ranges;
  std::sort(sorted.begin(), sorted.end(), [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
  std::vector<ByteRange> merged;
  for (const auto& r : sorted) {
    if (!merged.empty() && r.start <= merged.back().start + merged.back().length) {
      auto& m = merged.back();
      // max keeps the longer end when a range lies inside the previous one: 0-99 followed by 10-19
      // stays 0-99.
      m.length = std::max(m.start + m.length, r.start + r.length) - m.start;
    } else {
      merged.push_back(r);
    }
  }
  // Nothing to merge: the client's order stands.
  if (merged.size() == ranges.size()) merged = std::move(ranges);
  // Merged ranges that lie inside the content can't add up to more than size, so this total
  // exceeds it just for ranges reaching past the end.
  int64_t sum = 0;
  for (const auto& r : merged) sum += r.length;
  if (sum > size) return {};
  return merged;
}

}  // namespace brindlex::httpd
