// What a handler writes: status, headers and a buffered body, or a stream of
// text chunks (server-sent events) that any thread may write after the
// handler has returned.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/httpd/request.h"

namespace brindlex::httpd {

namespace detail {
struct Exchange;
struct StreamState;
}  // namespace detail

// An open streamed response. Writes never block: they are queued and sent by
// the connection; a write that would take the queue past its bound (a client
// that does not read) is dropped whole, and the stream stays open. The stream
// ends when the client goes, when close() is called, or when the last
// reference to it is dropped.
class Stream {
 public:
  explicit Stream(std::shared_ptr<detail::StreamState> st) : st_(std::move(st)) {}
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Queues text (or drops it whole when it does not fit); false when the stream is closed.
  bool write(std::string_view text);
  // Sends what was written so far.
  void flush();
  // write then flush.
  bool send(std::string_view text) {
    bool ok = write(text);
    flush();
    return ok;
  }
  void close();
  bool closed() const;
  // Runs fn once when the stream ends, for whatever reason, on a worker
  // thread; at once (on the caller's thread) when it has already ended.
  void onClose(std::function<void()> fn);
  // Sends text every interval, like a ticker (a ": ping" comment keeps
  // proxies and browsers from giving up, and finds dead peers); 0 stops it.
  void setHeartbeat(std::chrono::milliseconds every, std::string text);
  // For a stream of a response made by hand (tests): takes what was written.
  std::string takePending();

 private:
  std::shared_ptr<detail::StreamState> st_;
};

class Response {
 public:
  // A response not tied to a connection collects everything (for tests).
  Response();
  explicit Response(std::shared_ptr<detail::Exchange> ex);
  ~Response();
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;

  void setStatus(int code) { status_ = code; }
  int status() const { return status_; }

  Headers& headers() { return headers_; }
  const Headers& headers() const { return headers_; }
  void setHeader(std::string_view name, std::string_view value) { headers_.set(name, value); }
  void addHeader(std::string_view name, std::string_view value) { headers_.add(name, value); }
  std::string header(std::string_view name) const { return headers_.get(name); }
  void delHeader(std::string_view name) { headers_.del(name); }

  // Appends to the buffered body; it is sent with Content-Length when the
  // handler returns (without the body for HEAD). When no Content-Type is set,
  // one is guessed from the first bytes.
  void write(std::string_view data) { body_.append(data); }
  const std::string& body() const { return body_; }
  void clearBody() { body_.clear(); }

  // Turns the response into a stream: the status and headers set so far are
  // sent at once (chunked, no Content-Length) and later changes are ignored.
  // The handler may return right away; the stream stays open while someone
  // holds it. Called again, returns the same stream.
  std::shared_ptr<Stream> startStream();
  bool streaming() const;

  // For large bodies of known length (file serving): begin sends the status
  // and headers with Content-Length now; each sendBody waits until the
  // connection has taken the bytes. Both return false once the client has
  // gone; the caller should then stop. The body must total exactly length
  // bytes (for HEAD nothing is sent). A response made by hand appends to body().
  bool beginBody(int64_t length);
  bool sendBody(std::string data);
  bool bodyStarted() const { return bodyStarted_; }

  // For the server.
  const std::shared_ptr<detail::Exchange>& exchange() const { return ex_; }
  const std::shared_ptr<detail::StreamState>& streamState() const { return streamState_; }

 private:
  int status_ = 200;
  Headers headers_;
  std::string body_;
  bool bodyStarted_ = false;
  std::shared_ptr<detail::Exchange> ex_;
  std::shared_ptr<detail::StreamState> streamState_;
  std::weak_ptr<Stream> stream_;
};

}  // namespace brindlex::httpd
