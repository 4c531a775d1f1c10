#include "core/media/unicase.h"

#include <gtest/gtest.h>

#include "internal/base/gofmt.h"

namespace brindlex {
namespace {

TEST(CutWholeChars, NeverSplitsACharacter) {
  struct Case {
    std::string in;
    size_t max;
    std::string want;
  };
  const Case cases[] = {
      {"short", 40, "short"},
      {"abcdef", 3, "abc"},
      {"ab\xC3\xA9", 3, "ab"},            // é would end past the cut
      {"ab\xC3\xA9", 4, "ab\xC3\xA9"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", 5, "\xE6\x97\xA5"},  // 日本
      {"a\xF0\x9F\x93\xB7z", 4, "a"},     // a camera emoji of four bytes
      {"a\xF0\x9F\x93\xB7z", 5, "a\xF0\x9F\x93\xB7"},
      {"ab\xFF\xFE" "cd", 3, "ab\xFF"},   // invalid bytes count one each
      {"ab\xE6\x97", 3, "ab\xE6"},        // a broken tail stays as bytes
      {"", 0, ""},
      {"abc", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(goQuote(c.in));
    EXPECT_EQ(std::string(cutWholeChars(c.in, c.max)), c.want);
  }
  std::string name;
  for (int i = 0; i < 13; i++) name += "\xC3\xA9\xE6\x97\xA5";  // 5 bytes each
  for (size_t max = 0; max <= name.size(); max++) {
    auto cut = cutWholeChars(name, max);
    EXPECT_LE(cut.size(), max);
    EXPECT_GE(cut.size() + 3, max);
    EXPECT_TRUE(validUTF8(cut)) << max;
  }
}

}  // namespace
}  // namespace brindlex
