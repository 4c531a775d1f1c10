/*
 * Lists sibling boxes by hopping from header to header without reading payloads, and reads bounded
 * byte ranges, with damage shortening the result instead of raising an error.
 */
#include "core/media/bmff.h"

#include <algorithm>

namespace brindlex {

namespace {
constexpr size_t kMaxBoxes = 10000;
constexpr int64_t kMaxRead = 64 << 20;

uint64_t be(const unsigned char* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; i++) v = v << 8 | p[i];
  return v;
}
}  // namespace

std::vector<bmffBox> bmffBoxes(ReaderAt& r, int64_t a, int64_t b) {
  std::vector<bmffBox> out;
  while (a >= 0 && a <= b - 8 && out.size() < kMaxBoxes) {
    unsigned char h[16];
    if (!r.readFull(h, 8, a)) break;
    uint64_t s = be(h, 4);
    int64_t size = 0;
    int64_t header = 8;
    // A size of 1 means the real size follows as 8 more bytes; 0 means the box runs to the end of
    // the range.
    if (s == 1) {
      if (!r.readFull(h + 8, 8, a + 8)) break;
      uint64_t big = be(h + 8, 8);
      header = 16;
      // Beyond the largest offset it cannot fit its parent anyway.
      size = big > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(big);
    } else if (s == 0) {
      size = b - a;
    } else {
      size = int64_t(s);
    }
    if (size < header) break;
    if (size > b - a) size = b - a;
    // Clamping can cut below the header: with 10 bytes left and a 16-byte header, size becomes 10
    // and the walk stops.
    if (size < header) break;
    out.push_back(bmffBox{std::string(reinterpret_cast<char*>(h + 4), 4), a, size, a + header});
    a += size;
  }
  return out;
}

std::string readAt(ReaderAt& r, int64_t off, int64_t count) {
  if (count <= 0 || count > kMaxRead || off < 0) return {};
  int64_t left = r.size() - off;
  if (left <= 0) return {};
  std::string out(size_t(std::min(count, left)), '\0');
  size_t done = 0;
  // One read may return fewer bytes than asked for.
  while (done < out.size()) {
    auto n = r.readAt(out.data() + done, out.size() - done, off + int64_t(done));
    if (!n || *n == 0) break;
    done += *n;
  }
  out.resize(done);
  return out;
}

}  // namespace brindlex
