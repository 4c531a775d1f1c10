// The XML namespaces of the packets the program writes. Ours is fixed for
// good: every sidecar ever written carries it, and other software finds our
// properties by it. It must never contain "brindlex:", which the sidecar
// code looks for as the prefix of our properties.
#pragma once
#include <string_view>

namespace brindlex {

inline constexpr std::string_view kBrindlexNS = "https://ns.brindlex.app/xmp/1.0/";
inline constexpr std::string_view kXmpMMNS = "http://ns.adobe.com/xap/1.0/mm/";
inline constexpr std::string_view kRdfNS = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
inline constexpr std::string_view kXmpMetaNS = "adobe:ns:meta/";

}  // namespace brindlex
