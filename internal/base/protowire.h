// The protocol-buffer wire form, read by hand: the few calls the map extracts
// and the recognition models need, with no generated code.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

namespace brindlex {

struct pbField {
  uint64_t num = 0;
  int wire = 0;
  uint64_t value = 0;      // wire types 0, 1 and 5
  std::string_view bytes;  // wire type 2, a view into the buffer
};

// A reader of the protocol-buffer wire form over bytes; false from varint or
// next means the bytes are damaged.
struct pbuf {
  std::string_view b;
  size_t pos = 0;
  bool more() const { return pos < b.size(); }
  bool varint(uint64_t* v);
  bool next(pbField* f);
};

std::vector<uint64_t> packed(std::string_view b);
inline int64_t zigzag(uint64_t v) { return int64_t((v >> 1) ^ (0 - (v & 1))); }

// Calls f on every varint of packed bytes, stopping at the first damaged one.
template <typename F>
void eachPacked(std::string_view b, F&& f) {
  pbuf p{b};
  uint64_t v;
  while (p.more() && p.varint(&v)) f(v);
}

}  // namespace brindlex
