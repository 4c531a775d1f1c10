// The program's HTTP client, on libcurl: one request at a time per call,
// with time limits and cancellation, certificates always checked. Proxies
// come from the environment as curl reads them; no cookies are kept and no
// Accept-Encoding is sent, so a Content-Length is the length of the body.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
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
  // The whole exchange, connecting included; zero or less for none.
  std::chrono::milliseconds limit = std::chrono::seconds(30);
};

struct Reply {
  int status = 0;
  std::string reason;  // of the status line, or the usual text of the status
  std::vector<std::pair<std::string, std::string>> headers;  // as received
  std::string body;
  // The first value of a header (name without regard to case), or "".
  std::string header(std::string_view name) const;
  // "404 Not Found".
  std::string statusLine() const;
  // The announced Content-Length, −1 when there is none.
  int64_t contentLength() const;
};

// Decides on a redirect to next (already resolved against the current
// address), the requests of the chain so far counted in made; an error ends
// the request with it.
using RedirectHook = std::function<Status(const std::string& next, int made)>;

struct Options {
  // Waiting for the response headers (measured by us: curl has no such
  // option for HTTP); zero for no limit.
  std::chrono::milliseconds headerLimit{0};
  // Once the headers have come, a body that sends nothing for this long
  // fails the request; zero for no limit.
  std::chrono::milliseconds stallLimit{0};
  // Set: redirects are not followed by curl but offered here one by one.
  RedirectHook onRedirect;
  // A PEM file whose certificates are trusted besides the system's.
  std::string extraCA;
  // Replaces the system's certificate bundle (tests stand in for it).
  std::string systemCA;
};

class Client {
 public:
  Client() = default;
  explicit Client(Options o) : opt_(std::move(o)) {}

  // Sends the request and reads the whole reply; an error when no reply
  // came (refused, failed TLS check, time limit, cancelled).
  Result<Reply> send(const Request& req, const Context& ctx = Context::background()) const;

  // Like send, but the body goes piece by piece to onBody once onHeaders
  // (given the final reply's status and headers) has accepted it; an error
  // of either ends the request with that error. The returned reply has an
  // empty body.
  using HeadersFn = std::function<Status(const Reply&)>;
  using BodyFn = std::function<Status(std::string_view)>;
  Result<Reply> stream(const Request& req, const HeadersFn& onHeaders, const BodyFn& onBody,
                       const Context& ctx = Context::background()) const;

 private:
  Options opt_;
};

}  // namespace brindlex::httpc
