/*
 * Checks both directions of the XML text conversion with tables of input and expected output,
 * including references that must stay as they are.
 */
#include "internal/base/xml_text.h"

#include <gtest/gtest.h>

namespace brindlex {
namespace {

TEST(XmlText, EscapeThenUnescapeGivesTheTextBack) {
  struct Case {
    std::string raw, escaped;
  } cases[] = {
      {"plain", "plain"},
      {"a&b", "a&amp;b"},
      {"say \"hi\"", "say &#34;hi&#34;"},
      {"it's <b>", "it&#39;s &lt;b&gt;"},
      {"&amp; stays literal", "&amp;amp; stays literal"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  // The two directions are compared with the same pair, so an escape and an unescape that were
  // wrong in matching ways would still fail.
  for (const Case& c : cases) {
    EXPECT_EQ(xmlEscape(c.raw), c.escaped) << c.raw;
    EXPECT_EQ(xmlUnescape(c.escaped), c.raw) << c.escaped;
  }
}

TEST(XmlText, UnescapeReadsEveryReferenceAWellFormedFileHolds) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"&quot;&apos;&lt;&gt;&amp;", "\"'<>&"},
      {"&#34;&#x22;&#X22;", "\"\"\""},
      {"&#233;&#xE9;", "\xC3\xA9\xC3\xA9"},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
      // Not references: kept as they stand.
      {"&nbsp; & &; &#; &#x; &#0; &#xD800; &#x110000; &#12a;", "&nbsp; & &; &#; &#x; &#0; &#xD800; &#x110000; &#12a;"},
      {"trailing &amp", "trailing &amp"},
  };
  // The kept cases also show that scanning goes on after a refused reference, up to the end of the
  // text.
  for (const Case& c : cases) EXPECT_EQ(xmlUnescape(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace brindlex
