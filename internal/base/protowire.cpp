/*
 * Decodes fields one at a time from a byte view, with varint as the base of keys, lengths and
 * plain values. Damage ends the decoding with false.
 */
#include "internal/base/protowire.h"

namespace brindlex {

bool pbuf::varint(uint64_t* out) {
  uint64_t v = 0;
  for (int i = 0; i < 10; i++) {
    if (pos >= b.size()) return false;
    uint8_t c = uint8_t(b[pos++]);
    // Nine bytes fill 63 bits, so the tenth may add only bit 63.
    if (i == 9 && c > 1) return false;
    v |= uint64_t(c & 0x7f) << (7 * i);
    if (c < 0x80) {
      *out = v;
      return true;
    }
  }
  return false;
}

bool pbuf::next(pbField* f) {
  uint64_t key;
  if (!varint(&key)) return false;
  // Key 0x12 is field 2 with wire type 2.
  f->num = key >> 3;
  f->wire = int(key & 7);
  switch (f->wire) {
    case 0:
      return varint(&f->value);
    case 1:
    case 5: {
      size_t w = f->wire == 1 ? 8 : 4;
      // pos never passes the end, so this subtraction can't wrap.
      if (b.size() - pos < w) return false;
      uint64_t v = 0;
      for (size_t i = 0; i < w; i++) v |= uint64_t(uint8_t(b[pos + i])) << (8 * i);
      pos += w;
      f->value = v;
      return true;
    }
    case 2: {
      uint64_t n;
      if (!varint(&n) || n > b.size() - pos) return false;
      f->bytes = b.substr(pos, n);
      pos += n;
      return true;
    }
    default:
      return false;
  }
}

std::vector<uint64_t> packed(std::string_view b) {
  std::vector<uint64_t> out;
  eachPacked(b, [&](uint64_t v) { out.push_back(v); });
  return out;
}

}  // namespace brindlex
