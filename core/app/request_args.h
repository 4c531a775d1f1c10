// Query values the picture and culling routes share.
#pragma once
#include <charconv>
#include <string_view>

namespace brindlex {

// A root index from a query value: decimal, 0 when absent or not a number.
inline int rootIndex(std::string_view s) {
  if (s.size() > 1 && s[0] == '+') s.remove_prefix(1);
  int n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  return n;
}

}  // namespace brindlex
