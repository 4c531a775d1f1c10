/*
 * Upper-cases UTF-8 text by decoding, mapping and re-encoding one code point at a time.
 */
#include "core/media/upper_case.h"

#include <utf8proc.h>

namespace brindlex {

std::string upperUnicode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  auto p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = utf8proc_ssize_t(s.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    // An invalid byte is replaced and skipped singly, so valid characters after it are still
    // mapped.
    if (n <= 0) {
      cp = 0xFFFD;
      n = 1;
    } else {
      cp = utf8proc_toupper(cp);
    }
    utf8proc_uint8_t buf[4];
    out.append(reinterpret_cast<const char*>(buf), size_t(utf8proc_encode_char(cp, buf)));
    p += n;
    left -= n;
  }
  return out;
}

}  // namespace brindlex
