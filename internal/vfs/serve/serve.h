// Serving a file of the layer over HTTP: byte ranges, Last-Modified and
// conditional requests, straight from the backend for a mounted path. A
// Content-Type the caller set is kept.
#pragma once
#include <string>

namespace brindlex::httpd {
class Request;
class Response;
}  // namespace brindlex::httpd

namespace brindlex::vfs {

// Answers the request with the file at path, or with a plain-text 404 when
// it cannot be opened or is a folder (403 or 500 for other local failures).
void ServeFile(httpd::Response& w, const httpd::Request& req, const std::string& path);

}  // namespace brindlex::vfs
