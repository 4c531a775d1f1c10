// The HTTP/1.1 server: listeners sharing one set of I/O threads, each with its
// own handler; handlers run on a worker pool, never on the I/O threads.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/httpd/request.h"
#include "internal/httpd/response.h"

namespace brindlex::httpd {

// May block (a render, a lock, a slow disk): it runs on a worker thread.
using Handler = std::function<void(const Request&, Response&)>;

// Looks at a request's head before any of its body is read, on a worker
// thread like a handler. True lets the request go on to the handler; headers
// the gate set on resp (a cookie) stay in the handler's response. False means
// the gate has answered in resp (a refusal); when the request announced a
// body, that body is never read and the connection closes after the answer.
// A gate that lets a request pass must not start a body or a stream.
using Gate = std::function<bool(const Request& head, Response& resp)>;

// True for a request without a body whose gate and handler answer at once
// from memory with a buffered reply: no blocking, no stream, no early head.
// Such a request runs right on its connection's I/O thread, which spares the
// two thread hand-overs of the worker pool (they cost more than the work).
using Quick = std::function<bool(const Request& head)>;

struct ServerOptions {
  // Reading a request's header must end within this; so must reading its
  // body, but that limit starts again whenever the body came at least at
  // minBodyBytesPerSecond since it last started.
  std::chrono::milliseconds headerTimeout = std::chrono::seconds(10);
  size_t minBodyBytesPerSecond = 1024;
  // A keep-alive connection with no request for this long is closed.
  std::chrono::milliseconds idleTimeout = std::chrono::seconds(120);
  // Bodies above this are not read; the handler sees bodyTooLarge().
  size_t maxBodyBytes = size_t(64) << 20;
  size_t maxHeaderBytes = size_t(1) << 20;
  // Bytes a stream may hold for a slow client; a write that does not fit is dropped.
  size_t streamQueueBytes = size_t(4) << 20;
  // I/O threads; 0 picks from the processor count.
  int ioThreads = 0;
  // Worker threads for handlers: they are started as blocked handlers need
  // them, up to the ceiling, and end after idling.
  int maxWorkers = 512;
  std::chrono::milliseconds workerIdle = std::chrono::seconds(30);
  // Called when a listener stops accepting because of an error (address, error).
  std::function<void(const std::string&, const Error&)> onListenerError;
  // The time the limits above are measured in; empty for the steady clock
  // (tests pass a clock of their own and wait for sweeps()).
  std::function<std::chrono::steady_clock::time_point()> clock;
};

struct Listener {
  std::string addr;  // as bound: "127.0.0.1:4749", "[::]:7777"
  int port = 0;
};

class Server {
 public:
  explicit Server(ServerOptions opts = {});
  // Shuts down if still serving.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds addr ("127.0.0.1:0", "[::1]:80", ":7777" for every interface, IPv6
  // and IPv4 alike) and serves it with handler from now on; may be called at
  // any time, from any thread, also from a handler.
  // With a gate, every request passes it before its body is read; quick
  // picks the requests that may skip the worker pool.
  Result<Listener> listen(std::string_view addr, Handler handler, Gate gate = {}, Quick quick = {});
  std::vector<Listener> listeners() const;

  // Stops accepting, closes idle connections and streams, waits up to grace
  // for running handlers, then closes everything. Idempotent. True when every
  // connection had ended within grace.
  bool shutdown(std::chrono::milliseconds grace = std::chrono::seconds(5));

  // For tests and diagnostics.
  size_t openConnections() const;
  size_t workerThreads() const;
  // Finished passes of the sweeper that cuts connections past their limits.
  uint64_t sweeps() const;
  // Body bytes read from all connections so far.
  uint64_t bodyBytesRead() const;
  // Connections with a header, body or idle limit running now.
  size_t timedConnections() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace brindlex::httpd
