// Unicode case mapping for names and extensions (full Unicode, not only ASCII).
#pragma once
#include <string>
#include <string_view>

namespace brindlex {

// Each character lower-cased; invalid UTF-8 bytes become U+FFFD.
std::string lowerUnicode(std::string_view s);
// The case-folded form, for comparing words without regard to case.
std::string foldUnicode(std::string_view s);
// Whether a and b are equal under Unicode case folding.
bool equalFold(std::string_view a, std::string_view b);
// Each character upper-cased by its simple mapping, as camera makes and
// models are compared; invalid UTF-8 bytes become U+FFFD.
std::string upperUnicode(std::string_view s);
// The longest start of s of at most maxBytes bytes that ends on a whole
// character, so that cutting a valid name keeps it valid (an invalid byte
// counts as one character).
std::string_view cutWholeChars(std::string_view s, size_t maxBytes);

}  // namespace brindlex
