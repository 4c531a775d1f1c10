// JPEG streams that lie about their size, for the tests of decoding limits
// (never built into the program).
#pragma once
#include <cstdint>
#include <string>

namespace brindlex::imgtest {

// The stream with the frame header's size rewritten to w × h; the scan data
// stays that of the real (small) picture, so a decoder runs out of it early.
inline std::string withFrameSize(std::string jpeg, int w, int h) {
  size_t at = 2;
  while (at + 9 <= jpeg.size() && uint8_t(jpeg[at]) == 0xFF) {
    uint8_t m = uint8_t(jpeg[at + 1]);
    size_t len = size_t(uint8_t(jpeg[at + 2])) << 8 | uint8_t(jpeg[at + 3]);
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      jpeg[at + 5] = char(h >> 8), jpeg[at + 6] = char(h & 0xFF);
      jpeg[at + 7] = char(w >> 8), jpeg[at + 8] = char(w & 0xFF);
      return jpeg;
    }
    at += 2 + len;
  }
  return jpeg;
}

}  // namespace brindlex::imgtest
