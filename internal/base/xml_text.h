// Text inside XML attributes and elements: the one escape that every packet
// the program writes uses, and the one unescape for what it reads back.
#pragma once
#include <string>
#include <string_view>

namespace brindlex {

// The five characters that may not stand raw in a quoted attribute value:
// & ' < > " as &amp; &#39; &lt; &gt; &#34;.
std::string xmlEscape(std::string_view s);
// XML's five named references and decimal (&#34;) and hexadecimal (&#x22;)
// numeric ones decoded; anything else that looks like a reference (an unknown
// name, a number that is no character) is kept as it stands.
std::string xmlUnescape(std::string_view s);

}  // namespace brindlex
