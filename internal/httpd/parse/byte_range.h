// The Range header of a request for content of a known size.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brindlex::httpd {

// s without the spaces and tabs around it, as header values are read.
std::string_view trimOWS(std::string_view s);

// s as a whole decimal number (a sign allowed, nothing else around it).
bool parseWholeInt(std::string_view s, int64_t& v);

struct ByteRange {
  int64_t start = 0, length = 0;
  // "bytes 0-9/1000"
  std::string contentRange(int64_t size) const;
  bool operator==(const ByteRange&) const = default;
};

enum class RangeErr { None, Invalid, NoOverlap };

// Parses "bytes=0-9,20-,-5" against size: every range comes back clamped to
// the content, in the order asked. Invalid for a malformed header, NoOverlap
// when no range falls inside the content.
RangeErr parseRange(std::string_view header, int64_t size, std::vector<ByteRange>& out);

// More ranges than this are answered with the whole content.
constexpr size_t kMaxRanges = 100;

// The ranges worth sending: overlapping and touching ones merged (then in
// ascending order), none at all (the whole content) for more than kMaxRanges
// or when together they cover more than the content.
std::vector<ByteRange> coalesceRanges(std::vector<ByteRange> ranges, int64_t size);

}  // namespace brindlex::httpd
