#include "core/places/place_search.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace brindlex {
namespace {

std::string utf8(char32_t c) {
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(utf8proc_int32_t(c), buf);
  return std::string(reinterpret_cast<const char*>(buf), size_t(n));
}

TEST(PlaceFold, Table) {
  struct {
    std::string in, want;
  } cases[] = {
      {"Ärø Köbing", "aro kobing"},
      {"e\u0301te\u0301", "ete"},      // combining acute after the letter
      {"A\u0301", "a"},                // upper case letter with a combining accent
      {"æ ą Ą ř", "æ ą ą ř"},          // outside the table, no decomposition
      {"Straße", "strase"},
      {"ŁÓDŹ Gdańsk", "lodz gdansk"},
      {"İstanbul Ğ", "istanbul g"},    // simple lower-case mapping of İ is i
      {"ÇÉÈÊËĒĖ", "ceeeeee"},
      {"x\xff", "x\uFFFD"},            // invalid UTF-8 stays visible
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fold(c.in), c.want) << c.in;
}

TEST(PlaceFold, StartsWithAgreesWithFoldingTheWholeName) {
  const std::vector<std::string> pieces = {"a", "A", "é", "É", "e\u0301", "\u0301", "ß", "Ⱥ", "ą", "\xff", "\xc3",
                                           " ", "-", "İ", "ø", "z", "東"};
  // Every name of up to three pieces against every prefix of its folded form
  // and a few terms that differ.
  std::vector<std::string> names{""};
  for (int len = 0; len < 3; len++) {
    std::vector<std::string> next;
    for (const auto& n : names)
      for (const auto& p : pieces) next.push_back(n + p);
    names.insert(names.end(), next.begin(), next.end());
  }
  for (const auto& n : names) {
    std::string f = fold(n);
    for (size_t k = 0; k <= f.size(); k++) {
      EXPECT_TRUE(foldStartsWith(n, f.substr(0, k))) << n << " / " << k;
      for (const char* extra : {"a", "\xb1", "s"}) {
        std::string t = f.substr(0, k) + extra;
        EXPECT_EQ(foldStartsWith(n, t), f.starts_with(t)) << n << " / " << t;
      }
    }
  }
}

TEST(PlaceFold, Slug) {
  struct {
    std::string in, want;
  } cases[] = {
      {"São Paulo!", "sao-paulo"},
      {"!!! ?? ...", ""},
      {"  Ärø -- Köbing 2 ", "aro-kobing-2"},
      {"Łódź", "lodz"},
      {"東京", ""},
      {"Saint-Étienne/Loire", "saint-etienne-loire"},
      {"ąb", "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(placeSlug(c.in), c.want) << c.in;
}

TEST(PlaceFold, TownKM) {
  struct {
    double pop, want;
  } cases[] = {{0, 3}, {10000, 5}, {1000000, 23}, {4000000, 40}, {-5, 3}, {2250000, 33}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(townKM(c.pop), c.want) << c.pop;
  EXPECT_TRUE(std::isfinite(townKM(NAN)));
}

// The fold table as the Unicode data file's reader sees it.
const std::map<char32_t, char>& expectedTable() {
  static const std::map<char32_t, char> t = [] {
    std::map<char32_t, char> m;
    const std::pair<char, std::u32string> rows[] = {
        {'a', U"áàâäãåā"}, {'c', U"çćč"},    {'e', U"éèêëēė"}, {'i', U"íìîïī"},
        {'n', U"ñń"},      {'o', U"óòôöõøō"}, {'u', U"úùûüū"},  {'y', U"ýÿ"},
        {'s', U"śšß"},     {'z', U"źżž"},     {'l', U"ł"},       {'g', U"ğ"},
    };
    for (const auto& [plain, forms] : rows)
      for (char32_t c : forms) m[c] = plain;
    return m;
  }();
  return t;
}

// Every code point folded alone agrees with Debian's UnicodeData.txt: its
// simple lower-case mapping, then the table, then category Mn dropped.
TEST(PlaceFold, AgreesWithUnicodeData) {
  const char* path = "/usr/share/unicode/UnicodeData.txt";
  std::ifstream in(path);
  if (!in) GTEST_SKIP() << path << " is missing (package unicode-data)";
  struct entry {
    char32_t lower = 0;
    bool mn = false;
    bool known = false;
  };
  std::vector<entry> data(0x110000);
  std::string line;
  char32_t rangeFirst = 0;
  entry rangeEntry;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string part;
    while (std::getline(ss, part, ';')) f.push_back(part);
    while (f.size() < 15) f.emplace_back();
    char32_t cp = char32_t(std::stoul(f[0], nullptr, 16));
    entry e;
    e.known = true;
    e.mn = f[2] == "Mn";
    e.lower = f[13].empty() ? cp : char32_t(std::stoul(f[13], nullptr, 16));
    // Large blocks are given as a First/Last pair of lines.
    if (f[1].find(", First>") != std::string::npos) {
      rangeFirst = cp;
      rangeEntry = e;
      continue;
    }
    if (f[1].find(", Last>") != std::string::npos) {
      for (char32_t c = rangeFirst; c <= cp; c++) data[c] = {c, rangeEntry.mn, true};
      continue;
    }
    data[cp] = e;
  }
  ASSERT_TRUE(data[0x41].known);
  const auto& table = expectedTable();
  int checked = 0, skipped = 0, failures = 0;
  for (char32_t c = 0; c < 0x110000; c++) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;  // no UTF-8 form
    // Code points assigned in one Unicode version and not in the other
    // would only compare the versions; utf8proc and the file are both
    // Unicode 15.0 on Debian 12, so this skips none there.
    bool libKnown = utf8proc_category(utf8proc_int32_t(c)) != UTF8PROC_CATEGORY_CN;
    if (libKnown != data[c].known) {
      skipped++;
      continue;
    }
    std::string want;
    char32_t low = data[c].known ? data[c].lower : c;
    if (auto it = table.find(low); it != table.end()) {
      want = std::string(1, it->second);
    } else if (!(data[low].known && data[low].mn)) {
      want = utf8(low);
    }
    std::string got = fold(utf8(c));
    checked++;
    if (got != want && ++failures <= 20) ADD_FAILURE() << "U+" << std::hex << uint32_t(c) << " folds wrongly";
  }
  EXPECT_EQ(failures, 0);
  EXPECT_GT(checked, 1000000);
  EXPECT_LT(skipped, 100) << "utf8proc's Unicode version differs much from the data file's";
}

}  // namespace
}  // namespace brindlex
