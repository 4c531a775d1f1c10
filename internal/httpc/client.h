// The program's HTTP client, on libcurl: one request at a time per call,
// with an overall time limit and cancellation, certificates always checked.
#pragma once
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"

namespace brindlex::httpc {

struct Request {
  std::string method = "GET";
  std::string url;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // The whole exchange, connecting included.
  std::chrono::milliseconds limit = std::chrono::seconds(30);
};

struct Reply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // as received
  std::string body;
  // The first value of a header (name without regard to case), or "".
  std::string header(std::string_view name) const;
};

class Client {
 public:
  // Sends the request and reads the whole reply; an error when no reply
  // came (refused, failed TLS check, time limit, cancelled).
  Result<Reply> send(const Request& req, const Context& ctx = Context::background()) const;
};

}  // namespace brindlex::httpc
