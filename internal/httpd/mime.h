// Content types by file extension and by the first bytes of a body.
#pragma once
#include <string>
#include <string_view>

namespace brindlex::httpd {

// The type for an extension with its dot (".js"), matched exactly first and
// then in lower case; empty when unknown.
std::string mimeTypeByExtension(std::string_view ext);
// The extension of a file name including the dot (".tar.gz" -> ".gz"), or empty.
std::string_view fileExtension(std::string_view name);
// Guesses the type from at most the first 512 bytes; never empty
// ("application/octet-stream" when nothing fits).
std::string detectContentType(std::string_view data);

}  // namespace brindlex::httpd
