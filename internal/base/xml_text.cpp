/*
 * Escapes text for XML and turns references back into UTF-8. The unescape takes what stands
 * between an ampersand and the next semicolon, has it decoded, and appends the character or, on
 * -1, copies the ampersand and goes on with the next byte.
 */
#include "internal/base/xml_text.h"

#include <cstdint>

namespace brindlex {

std::string xmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {

// Relies on referenced for the range of cp and checks nothing itself. 0xE9 becomes the two bytes
// 0xC3 0xA9.
void appendUTF8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// The character a reference body ("amp", "#34", "#x22") stands for, or -1.
int64_t referenced(std::string_view body) {
  if (body == "amp") return '&';
  if (body == "lt") return '<';
  if (body == "gt") return '>';
  if (body == "quot") return '"';
  if (body == "apos") return '\'';
  if (body.size() < 2 || body[0] != '#') return -1;
  bool hex = body[1] == 'x' || body[1] == 'X';
  std::string_view digits = body.substr(hex ? 2 : 1);
  // Eight digits keep v far from overflow: even ffffffff is 4294967295, which the range test below
  // still sees whole.
  if (digits.empty() || digits.size() > 8) return -1;
  int64_t v = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return -1;
    }
    v = v * (hex ? 16 : 10) + d;
  }
  // Characters XML allows: no NUL, no surrogates, nothing past U+10FFFF.
  if (v == 0 || (v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) return -1;
  return v;
}

}  // namespace

std::string xmlUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '&') {
      size_t semi = s.find(';', i + 1);
      // The longest body that decodes, #x and eight digits, puts the semicolon 11 past the
      // ampersand, so the limit loses nothing.
      if (semi != std::string_view::npos && semi - i <= 12) {
        int64_t cp = referenced(s.substr(i + 1, semi - i - 1));
        if (cp >= 0) {
          appendUTF8(out, uint32_t(cp));
          i = semi + 1;
          continue;
        }
      }
    }
    // Stepping one byte lets a later reference still be found: "&x&lt;" gives "&x<".
    out += s[i++];
  }
  return out;
}

}  // namespace brindlex
