// The XML namespaces of the packets the program writes. Ours are fixed for
// good: every sidecar and every exported picture ever written carries them,
// and other software finds our properties by them. Neither may contain
// "brindlex:", which the sidecar code looks for as the prefix of our
// properties.
#pragma once
#include <string_view>

namespace brindlex {

inline constexpr std::string_view kBrindlexNS = "https://ns.brindlex.app/xmp/1.0/";
// The export identity properties (bdx:) of exported pictures.
inline constexpr std::string_view kBdxNS = "https://ns.brindlex.app/bdx/1.0/";
inline constexpr std::string_view kXmpNS = "http://ns.adobe.com/xap/1.0/";
inline constexpr std::string_view kDcNS = "http://purl.org/dc/elements/1.1/";
inline constexpr std::string_view kIptcCoreNS = "http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/";
inline constexpr std::string_view kXmpMMNS = "http://ns.adobe.com/xap/1.0/mm/";
inline constexpr std::string_view kRdfNS = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
inline constexpr std::string_view kXmpMetaNS = "adobe:ns:meta/";

}  // namespace brindlex
