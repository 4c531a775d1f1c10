// Serves a file-like source: byte ranges (one range, or several as
// multipart/byteranges), Content-Type by name or first bytes, and, when a
// modification time is given, Last-Modified and conditional requests.
#pragma once
#include <cstdint>
#include <string_view>

#include "internal/base/reader.h"
#include "internal/httpd/request.h"
#include "internal/httpd/response.h"

namespace brindlex::httpd {

// name gives the Content-Type by its extension (else by the first bytes)
// unless the caller has set one. modTimeNanos is Unix nanoseconds; with 0
// there is no Last-Modified and no conditional answer at all (If-Range then
// only ever turns a range request into a whole one). An ETag the caller set
// takes part in the conditions. Errors answer in plain text (416 "invalid
// range", 412, 500). Large content is read in pieces while it is sent;
// content must stay valid until the call returns.
void serveContent(const Request& req, Response& resp, std::string_view name, int64_t modTimeNanos,
                  ReaderAt& content);

// "Mon, 02 Jan 2006 15:04:05 GMT" for Unix seconds, and back (also the two
// obsolete forms); parseHTTPTime fails with false.
std::string formatHTTPTime(int64_t unixSeconds);
bool parseHTTPTime(std::string_view s, int64_t& unixSeconds);

}  // namespace brindlex::httpd
