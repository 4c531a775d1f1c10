// Unicode upper case, as camera makes and models are compared.
#pragma once
#include <string>
#include <string_view>

namespace brindlex {

// Each character upper-cased by its simple mapping; invalid UTF-8 bytes
// become U+FFFD.
std::string upperUnicode(std::string_view s);

}  // namespace brindlex
