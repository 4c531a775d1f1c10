#include "core/places/place_search.h"

#include <utf8proc.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "core/media/unicase.h"

namespace brindlex {

namespace {

const std::unordered_map<char32_t, char>& foldTable() {
  static const auto* table = [] {
    auto* t = new std::unordered_map<char32_t, char>;
    const std::pair<char, std::u32string_view> rows[] = {
        {'a', U"áàâäãåā"}, {'c', U"çćč"},    {'e', U"éèêëēė"}, {'i', U"íìîïī"},
        {'n', U"ñń"},      {'o', U"óòôöõøō"}, {'u', U"úùûüū"},  {'y', U"ýÿ"},
        {'s', U"śšß"},     {'z', U"źżž"},     {'l', U"ł"},       {'g', U"ğ"},
    };
    for (const auto& [plain, forms] : rows)
      for (char32_t c : forms) (*t)[c] = plain;
    return t;
  }();
  return *table;
}

}  // namespace

std::string fold(std::string_view s) {
  // lowerUnicode has already turned invalid bytes into U+FFFD, so every
  // step below sees whole characters.
  std::string low = lowerUnicode(s);
  const auto& table = foldTable();
  std::string out;
  out.reserve(low.size());
  auto p = reinterpret_cast<const utf8proc_uint8_t*>(low.data());
  utf8proc_ssize_t left = utf8proc_ssize_t(low.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) n = 1, cp = 0xFFFD;
    if (auto it = table.find(char32_t(cp)); it != table.end()) {
      out += it->second;
    } else if (utf8proc_category(cp) != UTF8PROC_CATEGORY_MN) {
      out.append(reinterpret_cast<const char*>(p), size_t(n));
    }
    p += n;
    left -= n;
  }
  return out;
}

std::string placeSlug(std::string_view s) {
  // Byte by byte is enough: every byte of a longer character is outside
  // a-z0-9, and a run of them gives one "-" all the same.
  std::string out;
  for (char c : fold(s)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += c;
    } else if (!out.empty() && out.back() != '-') {
      out += '-';
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

double townKM(double population) {
  // A negative or unknown population counts as none rather than giving NaN.
  if (!(population > 0)) population = 0;
  return std::min(std::max(3 + std::sqrt(population) / 50, 3.0), 40.0);
}

}  // namespace brindlex
