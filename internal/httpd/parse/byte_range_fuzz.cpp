// Range headers of any shape against content of any size: what is parsed
// lies inside the content, and what is sent is never more than the content.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "internal/httpd/parse/byte_range.h"

using namespace brindlex::httpd;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t raw;
  memcpy(&raw, data, 4);
  int64_t contentSize = int64_t(raw % 100000);
  std::string_view header(reinterpret_cast<const char*>(data + 4), size - 4);
  std::vector<ByteRange> ranges;
  RangeErr err = parseRange(header, contentSize, ranges);
  if (err == RangeErr::NoOverlap && !ranges.empty()) abort();
  for (const auto& r : ranges) {
    if (r.start < 0 || r.length <= 0 || r.start + r.length > contentSize) abort();
    (void)r.contentRange(contentSize);
  }
  if (err != RangeErr::None) return 0;
  size_t asked = ranges.size();
  auto sent = coalesceRanges(ranges, contentSize);
  if (sent.size() > kMaxRanges || sent.size() > asked) abort();
  int64_t sum = 0;
  for (const auto& r : sent) {
    if (r.start < 0 || r.length <= 0 || r.start + r.length > contentSize) abort();
    sum += r.length;
  }
  if (sum > contentSize) abort();
  // No two ranges sent overlap.
  auto sorted = sent;
  std::sort(sorted.begin(), sorted.end(), [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
  for (size_t i = 1; i < sorted.size(); i++)
    if (sorted[i].start < sorted[i - 1].start + sorted[i - 1].length) abort();
  return 0;
}
