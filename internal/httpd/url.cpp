/*
 * Decodes and encodes percent-escapes and splits a query string into an ordered list of key and
 * value pairs. Two shared helpers do the byte work, each with a flag that selects query or path
 * rules, and the public escape functions only set that flag. parseQuery cuts the raw text at its
 * separators first and decodes the pieces afterwards, so an escaped "&" or "=" stays data.
 */
#include "internal/httpd/url.h"

namespace brindlex::httpd {

std::string Values::get(std::string_view key) const {
  for (const auto& [k, v] : entries_)
    if (k == key) return v;
  // A missing key and a key with an empty value look the same here; has() tells them apart.
  return {};
}

std::vector<std::string> Values::all(std::string_view key) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : entries_)
    if (k == key) out.push_back(v);
  return out;
}

bool Values::has(std::string_view key) const {
  for (const auto& e : entries_)
    if (e.first == key) return true;
  return false;
}

void Values::add(std::string key, std::string value) { entries_.emplace_back(std::move(key), std::move(value)); }

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<std::string> unescape(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c == '%') {
      // An escape cut off by the end of the input, such as "%4", gives -1 and fails like a non-hex
      // digit.
      int hi = i + 1 < s.size() ? hexValue(s[i + 1]) : -1;
      int lo = i + 2 < s.size() ? hexValue(s[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        std::string_view bad = s.substr(i, 3);
        return errorf("invalid URL escape \"{}\"", bad);
      }
      // "%41" has hi 4 and lo 1, so 4 << 4 | 1 is 65, "A".
      out.push_back(char(hi << 4 | lo));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

std::string escape(std::string_view s, bool query) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // Unsigned, so that c >> 4 stays within 0 to 15 for bytes from 0x80 up: 0xC3 becomes "%C3".
  for (unsigned char c : s) {
    if (unreserved(c)) {
      out.push_back(char(c));
    } else if (c == ' ' && query) {
      out.push_back('+');
    } else if (!query && (c == '$' || c == '&' || c == '+' || c == ',' || c == ':' || c == ';' || c == '=' ||
                          c == '@')) {
      // Allowed inside one path segment.
      out.push_back(char(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

}  // namespace

Result<std::string> queryUnescape(std::string_view s) { return unescape(s, true); }
Result<std::string> pathUnescape(std::string_view s) { return unescape(s, false); }
std::string queryEscape(std::string_view s) { return escape(s, true); }
std::string pathEscape(std::string_view s) { return escape(s, false); }

Values parseQuery(std::string_view q) {
  Values v;
  while (!q.empty()) {
    std::string_view pair;
    size_t amp = q.find('&');
    if (amp == std::string_view::npos) {
      pair = q;
      q = {};
    } else {
      pair = q.substr(0, amp);
      q = q.substr(amp + 1);
    }
    // Tested before decoding, so a value holding "%3B" is kept.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    std::string_view key = pair, value;
    // Only the first "=" splits: "a=b=c" has the value "b=c", and a bare "a" has an empty one.
    if (size_t eq = pair.find('='); eq != std::string_view::npos) {
      key = pair.substr(0, eq);
      value = pair.substr(eq + 1);
    }
    auto k = queryUnescape(key);
    auto val = queryUnescape(value);
    if (!k.ok() || !val.ok()) continue;
    v.add(std::move(k).value(), std::move(val).value());
  }
  return v;
}

}  // namespace brindlex::httpd
