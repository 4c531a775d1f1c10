/*
 * Maps the case of UTF-8 text one code point at a time and cuts text at character boundaries. The
 * case functions share one decode, map and encode loop and differ only in the mapping passed in,
 * while the cut walks the bytes itself and returns a view into its input.
 */
#include "core/media/unicase.h"

#include <utf8proc.h>

namespace brindlex {

namespace {

template <typename Map>
std::string mapRunes(std::string_view s, Map map) {
  std::string out;
  out.reserve(s.size());
  auto p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = utf8proc_ssize_t(s.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    // Stepping one byte past an invalid sequence keeps the loop moving; its replacement takes
    // three bytes, so the output can outgrow the reserved size.
    if (n <= 0) {
      cp = 0xFFFD;
      n = 1;
    } else {
      cp = map(cp);
    }
    utf8proc_uint8_t buf[4];
    utf8proc_ssize_t m = utf8proc_encode_char(cp, buf);
    out.append(reinterpret_cast<const char*>(buf), size_t(m));
    p += n;
    left -= n;
  }
  return out;
}

}  // namespace

std::string lowerUnicode(std::string_view s) {
  return mapRunes(s, [](utf8proc_int32_t c) { return utf8proc_tolower(c); });
}

std::string foldUnicode(std::string_view s) {
  // Simple folding, rune by rune: upper to lower, then lower back up and down
  // again so that title-case and special forms (e.g. U+212A Kelvin) meet.
  return mapRunes(s, [](utf8proc_int32_t c) { return utf8proc_tolower(utf8proc_toupper(c)); });
}

bool equalFold(std::string_view a, std::string_view b) { return foldUnicode(a) == foldUnicode(b); }

std::string upperUnicode(std::string_view s) {
  return mapRunes(s, [](utf8proc_int32_t c) { return utf8proc_toupper(c); });
}

std::string_view cutWholeChars(std::string_view s, size_t maxBytes) {
  if (s.size() <= maxBytes) return s;
  auto p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  size_t at = 0;
  while (at < maxBytes) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p + at, utf8proc_ssize_t(s.size() - at), &cp);
    if (n <= 0) n = 1;
    if (at + size_t(n) > maxBytes) break;
    at += size_t(n);
  }
  return s.substr(0, at);
}

}  // namespace brindlex
