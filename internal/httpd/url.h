// URL decoding and query parsing with the rules browsers and Go servers use:
// "+" is a space in queries only, a bad escape is an error.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"

namespace brindlex::httpd {

// Query values in the order they came; a key may repeat.
class Values {
 public:
  // The first value of key, or empty.
  std::string get(std::string_view key) const;
  std::vector<std::string> all(std::string_view key) const;
  bool has(std::string_view key) const;
  void add(std::string key, std::string value);
  bool empty() const { return entries_.empty(); }
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

// Parses "a=1&b=x+y". Pairs are split on "&" only; a pair with a ";" or a bad
// escape is skipped, as browsers' servers do, and the rest is kept.
Values parseQuery(std::string_view rawQuery);

// "%41+b" -> "A b"; an invalid escape fails with `invalid URL escape "%zz"`.
Result<std::string> queryUnescape(std::string_view s);
// Like queryUnescape but "+" stays "+".
Result<std::string> pathUnescape(std::string_view s);
// Escapes for a query value (space -> "+") and for one path segment.
std::string queryEscape(std::string_view s);
std::string pathEscape(std::string_view s);

}  // namespace brindlex::httpd
