#include "internal/httpd/server.h"

#include <utility>  // before any Asio header (g++ 12)

#include <sys/resource.h>

#include <atomic>
#include <limits>
#include <cstring>
#include <ctime>
#include <shared_mutex>
#include <thread>
#include <unordered_set>

// g++ 12 misreads Asio's coroutine frame allocator as a mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// Beast shall speak std::string_view like the rest of the program.
#define BOOST_BEAST_USE_STD_STRING_VIEW 1
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "internal/base/log.h"
#include "internal/httpd/exchange.h"
#include "internal/httpd/mime.h"
#include "internal/httpd/worker_pool.h"

namespace brindlex::httpd {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using detail::Exchange;
using detail::Mode;
using detail::StreamState;

namespace {

constexpr auto kUse = asio::use_awaitable;

std::string endpointText(const tcp::endpoint& ep) {
  auto a = ep.address();
  if (a.is_v6()) return "[" + a.to_string() + "]:" + std::to_string(ep.port());
  return a.to_string() + ":" + std::to_string(ep.port());
}

// The system's text as Go servers show it ("address already in use").
std::string sysText(const error_code& ec) {
  std::string m = ec.message();
  if (!m.empty() && m[0] >= 'A' && m[0] <= 'Z' && !(m.size() > 1 && m[1] >= 'A' && m[1] <= 'Z')) m[0] = char(m[0] - 'A' + 'a');
  return m;
}

// "Date" changes once a second; every I/O thread keeps its own copy.
const std::string& dateHeader() {
  thread_local time_t last = 0;
  thread_local std::string text;
  time_t now = time(nullptr);
  if (now != last) {
    last = now;
    struct tm tm;
    gmtime_r(&now, &tm);
    char buf[64];
    strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    text = buf;
  }
  return text;
}

bool bodyAllowed(int status) { return !(status < 200 || status == 204 || status == 304); }

void appendClean(std::string& out, std::string_view v) {
  // A CR or LF from a handler must not start a header of its own.
  for (char c : v) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
}

bool iequals(std::string_view a, std::string_view b) { return beast::iequals(a, b); }

// Serialises the status line and header fields. length < 0 means none.
std::string headText(int status, const Headers& h, int64_t length, bool chunked, bool keepAlive, bool http10,
                     std::string_view sniffedType) {
  std::string out;
  out.reserve(256);
  out += "HTTP/1.1 ";
  out += std::to_string(status);
  out += ' ';
  auto reason = http::obsolete_reason(http::status(status));
  out.append(reason.data(), reason.size());
  if (reason.empty() || reason == "<unknown-status>") {
    out.resize(out.size() - reason.size());
    out += "status code " + std::to_string(status);
  }
  out += "\r\n";
  bool haveDate = false;
  for (const auto& [k, v] : h.entries()) {
    if (iequals(k, "Content-Length") || iequals(k, "Transfer-Encoding") || iequals(k, "Connection")) continue;
    if (iequals(k, "Date")) haveDate = true;
    appendClean(out, k);
    out += ": ";
    appendClean(out, v);
    out += "\r\n";
  }
  if (!sniffedType.empty()) {
    out += "Content-Type: ";
    out += sniffedType;
    out += "\r\n";
  }
  if (!haveDate) {
    out += "Date: ";
    out += dateHeader();
    out += "\r\n";
  }
  if (length >= 0 && bodyAllowed(status)) {
    out += "Content-Length: ";
    out += std::to_string(length);
    out += "\r\n";
  }
  if (chunked) out += "Transfer-Encoding: chunked\r\n";
  if (!keepAlive) out += "Connection: close\r\n";
  else if (http10) out += "Connection: keep-alive\r\n";
  out += "\r\n";
  return out;
}

std::string plainHead(int status, std::string_view msg, bool keepAlive) {
  Headers h;
  h.set("Content-Type", "text/plain; charset=utf-8");
  return headText(status, h, int64_t(msg.size()), false, keepAlive, false, {});
}

template <typename T>
void spawnDetached(asio::any_io_executor ex, T&& aw) {
  asio::co_spawn(ex, std::forward<T>(aw), [](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      logf("HTTP connection failed: {}", x.what());
    } catch (...) {
    }
  });
}

}  // namespace

struct IoThread {
  asio::io_context ioc{1};
  asio::executor_work_guard<asio::io_context::executor_type> guard{ioc.get_executor()};
  std::thread thread;
};

struct Connection;

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  ServerOptions opts;
  detail::WorkerPool pool;
  std::vector<std::unique_ptr<IoThread>> io;
  std::atomic<size_t> nextIo{0};

  // Held shared by whoever posts into the I/O contexts, exclusively while
  // they are torn down.
  std::shared_mutex postMu;
  bool ioAlive = true;

  mutable std::mutex mu;  // listeners, acceptors, conns, stopping
  std::vector<Listener> listeners;
  std::vector<std::shared_ptr<tcp::acceptor>> acceptors;
  std::unordered_set<Connection*> conns;
  bool stopping = false;
  std::atomic<size_t> connCount{0};

  explicit Impl(ServerOptions o)
      : opts(std::move(o)), pool(opts.maxWorkers, opts.workerIdle) {}

  // Runs fn on the I/O context; dropped when serving has ended.
  template <typename F>
  void post(asio::io_context& ioc, F&& fn) {
    std::shared_lock lk(postMu);
    if (ioAlive) asio::post(ioc, std::forward<F>(fn));
  }

  void runTask(std::function<void()> fn) { pool.submit(std::move(fn)); }

  asio::awaitable<void> acceptLoop(std::shared_ptr<tcp::acceptor> acc, std::shared_ptr<Handler> handler,
                                   std::string addr);
  void shutdown(std::chrono::milliseconds grace);
};

// One client connection: one coroutine reads a request, hands it to the
// worker pool, waits, writes the answer, and loops; nothing else touches the
// socket. Other threads only post wake-ups to its I/O context.
struct Connection : std::enable_shared_from_this<Connection> {
  Server::Impl* srv;
  asio::io_context& ioc;
  beast::tcp_stream stream;
  asio::steady_timer wakeTimer;
  beast::flat_buffer buf;
  std::shared_ptr<Handler> handler;
  std::string localAddr, remoteAddr;
  std::shared_ptr<Exchange> current;  // the request being answered
  bool idle = true;                   // waiting for a request
  bool closeAfter = false;            // shutting down: no more requests
  bool peerGone = false;

  Connection(Server::Impl* s, asio::io_context& c, tcp::socket sock, std::shared_ptr<Handler> h, std::string local)
      : srv(s), ioc(c), stream(std::move(sock)), wakeTimer(c), handler(std::move(h)), localAddr(std::move(local)) {
    error_code ec;
    auto ep = stream.socket().remote_endpoint(ec);
    if (!ec) remoteAddr = endpointText(ep);
    srv->connCount++;
    std::lock_guard lk(srv->mu);
    srv->conns.insert(this);
  }
  ~Connection() {
    markGone();
    {
      std::lock_guard lk(srv->mu);
      srv->conns.erase(this);
    }
    srv->connCount--;
  }

  void markGone() {
    auto ex = current;
    if (!ex) return;
    std::shared_ptr<StreamState> st;
    {
      std::lock_guard lk(ex->mu);
      ex->gone = true;
      st = ex->stream;
    }
    ex->cv.notify_all();
    if (st) st->close();
  }

  std::function<void()> waker() {
    std::weak_ptr<Connection> weak = shared_from_this();
    Server::Impl* s = srv;
    asio::io_context* c = &ioc;
    std::weak_ptr<Server::Impl> wsrv = srv->shared_from_this();
    return [weak, s, c, wsrv] {
      auto keep = wsrv.lock();
      if (!keep) return;
      s->post(*c, [weak] {
        if (auto conn = weak.lock()) conn->wakeTimer.cancel();
      });
    };
  }

  asio::awaitable<void> waitWake() {
    error_code ec;
    co_await wakeTimer.async_wait(asio::redirect_error(kUse, ec));
  }

  asio::awaitable<bool> writeAll(std::string_view a, std::string_view b = {}) {
    error_code ec;
    std::array<asio::const_buffer, 2> bufs{asio::buffer(a.data(), a.size()), asio::buffer(b.data(), b.size())};
    co_await asio::async_write(stream, bufs, asio::redirect_error(kUse, ec));
    co_return !ec;
  }

  asio::awaitable<void> run();
  asio::awaitable<bool> answer(Request& req, bool keepAlive, bool isHead);
  asio::awaitable<bool> sendFixed(const std::shared_ptr<Exchange>& ex, bool keepAlive, bool http10, bool isHead);
  asio::awaitable<void> sendStream(const std::shared_ptr<Exchange>& ex, bool http10, bool isHead);
  asio::awaitable<void> watchPeer(std::shared_ptr<StreamState> st);
};

asio::awaitable<void> Connection::run() {
  auto self = shared_from_this();
  const auto& o = srv->opts;
  bool first = true;
  for (;;) {
    idle = true;
    if (closeAfter) break;
    error_code ec;
    if (buf.size() == 0) {
      // Waiting for the next request: the idle limit, or the header limit for the first.
      stream.expires_after(first ? o.headerTimeout : o.idleTimeout);
      size_t n = co_await stream.async_read_some(buf.prepare(4096), asio::redirect_error(kUse, ec));
      if (ec) break;
      buf.commit(n);
    }
    first = false;
    idle = false;
    stream.expires_after(o.headerTimeout);
    http::request_parser<http::string_body> p;
    p.header_limit(uint32_t(std::min<size_t>(o.maxHeaderBytes, UINT32_MAX)));
    // Checked by hand below (Beast 1.74 misreads an empty limit as zero).
    p.body_limit(std::numeric_limits<uint64_t>::max());
    co_await http::async_read_header(stream, buf, p, asio::redirect_error(kUse, ec));
    stream.expires_never();
    if (ec) {
      if (ec == http::error::header_limit) {
        static constexpr std::string_view msg = "431 Request Header Fields Too Large";
        co_await writeAll(plainHead(431, msg, false), msg);
      } else if (ec != beast::error::timeout && ec != http::error::end_of_stream && ec != asio::error::eof &&
                 ec != asio::error::operation_aborted && ec != asio::error::connection_reset) {
        static constexpr std::string_view msg = "400 Bad Request";
        co_await writeAll(plainHead(400, msg, false), msg);
      }
      break;
    }
    auto& msg = p.get();
    bool keepAlive = msg.keep_alive();
    bool http10 = msg.version() < 11;
    bool tooLarge = false;
    if (!p.is_done()) {
      auto cl = p.content_length();
      if (cl && *cl > o.maxBodyBytes) {
        tooLarge = true;
      } else {
        if (!http10 && iequals(msg[http::field::expect], "100-continue")) {
          static constexpr std::string_view cont = "HTTP/1.1 100 Continue\r\n\r\n";
          if (!co_await writeAll(cont)) break;
        }
        p.body_limit(uint64_t(o.maxBodyBytes));
        co_await http::async_read(stream, buf, p, asio::redirect_error(kUse, ec));
        if (ec == http::error::body_limit) tooLarge = true;
        else if (ec) break;
      }
      // The rest of a refused body is still on the wire.
      if (tooLarge) keepAlive = false;
    }

    Request req;
    req.setMethod(std::string(msg.method_string()));
    bool badTarget = !req.setTarget(std::string(msg.target())).ok();
    req.setProto(http10 ? "HTTP/1.0" : "HTTP/1.1");
    auto& hs = req.mutableHeaders();
    for (const auto& f : msg) hs.add(f.name_string(), f.value());
    req.setRemoteAddr(remoteAddr);
    req.setLocalAddr(localAddr);
    req.setBodyTooLarge(tooLarge);
    if (!tooLarge) req.setBody(std::move(msg.body()));
    if (badTarget || (!http10 && !msg.count(http::field::host))) {
      static constexpr std::string_view bad = "400 Bad Request";
      co_await writeAll(plainHead(400, bad, false), bad);
      break;
    }
    bool isHead = msg.method() == http::verb::head;
    if (!co_await answer(req, keepAlive && !closeAfter, isHead)) break;
    if (!keepAlive) break;
  }
  error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream.socket().close(ec);
}

// Runs the handler on the pool and sends what it made; false ends the connection.
asio::awaitable<bool> Connection::answer(Request& reqIn, bool keepAlive, bool isHead) {
  struct Pending {
    Request req;
    Response resp;
    explicit Pending(std::shared_ptr<Exchange> ex) : resp(std::move(ex)) {}
  };
  auto ex = std::make_shared<Exchange>();
  ex->wake = waker();
  ex->isHead = isHead;
  ex->streamQueueBytes = srv->opts.streamQueueBytes;
  {
    std::weak_ptr<Server::Impl> wsrv = srv->shared_from_this();
    ex->runTask = [wsrv](std::function<void()> fn) {
      if (auto s = wsrv.lock()) s->runTask(std::move(fn));
      else fn();
    };
  }
  auto pending = std::make_shared<Pending>(ex);
  pending->req = std::move(reqIn);
  current = ex;
  bool http10 = pending->req.proto() == "HTTP/1.0";
  srv->pool.submit([pending, h = handler] {
    auto& e = *pending->resp.exchange();
    try {
      (*h)(pending->req, pending->resp);
    } catch (const std::exception& x) {
      logf("HTTP handler for {} failed: {}", pending->req.path(), x.what());
      pending->resp.headers() = Headers();
      pending->resp.clearBody();
      pending->resp.setStatus(500);
    }
    {
      std::lock_guard lk(e.mu);
      e.handlerDone = true;
    }
    e.wake();
  });

  Mode mode;
  for (;;) {
    {
      std::lock_guard lk(ex->mu);
      mode = ex->mode;
      if (ex->handlerDone || ex->headReady) break;
    }
    wakeTimer.expires_at(asio::steady_timer::time_point::max());
    co_await waitWake();
  }

  bool ok = true;
  if (mode == Mode::Stream) {
    co_await sendStream(ex, http10, isHead);
    ok = false;
  } else if (mode == Mode::Fixed) {
    ok = co_await sendFixed(ex, keepAlive, http10, isHead);
  } else {
    // Done: the handler and its thread are finished with the response.
    Response& r = pending->resp;
    int status = r.status();
    std::string sniffed;
    if (!r.body().empty() && bodyAllowed(status) && !r.headers().has("Content-Type") &&
        !r.headers().has("Content-Encoding"))
      sniffed = detectContentType(r.body());
    std::string head = headText(status, r.headers(), int64_t(r.body().size()), false, keepAlive, http10, sniffed);
    std::string_view body = isHead || !bodyAllowed(status) ? std::string_view() : std::string_view(r.body());
    ok = co_await writeAll(head, body);
  }
  current.reset();
  if (!ok) {
    std::lock_guard lk(ex->mu);
    ex->gone = true;
  }
  ex->cv.notify_all();
  co_return ok;
}

asio::awaitable<bool> Connection::sendFixed(const std::shared_ptr<Exchange>& ex, bool keepAlive, bool http10,
                                            bool isHead) {
  int64_t length;
  std::string head;
  {
    std::lock_guard lk(ex->mu);
    length = ex->length;
    head = headText(ex->head.status, ex->head.headers, length, false, keepAlive, http10, {});
  }
  bool ok = co_await writeAll(head);
  int64_t sent = 0;
  std::deque<std::string> parts;
  while (ok) {
    bool done;
    {
      std::lock_guard lk(ex->mu);
      parts.swap(ex->parts);
      done = ex->handlerDone;
    }
    if (parts.empty()) {
      if (done) break;
      wakeTimer.expires_at(asio::steady_timer::time_point::max());
      co_await waitWake();
      continue;
    }
    size_t n = 0;
    for (auto& part : parts) {
      if (!isHead && !(ok = co_await writeAll(part))) break;
      n += part.size();
    }
    parts.clear();
    sent += int64_t(n);
    {
      std::lock_guard lk(ex->mu);
      ex->partBytes -= n;
    }
    ex->cv.notify_all();
  }
  if (!ok) {
    std::lock_guard lk(ex->mu);
    ex->gone = true;
  }
  ex->cv.notify_all();
  if (ok && !isHead && sent != length) {
    // The declared length was not met; the client must not take this for a whole body.
    if (sent < length) logf("HTTP: body for {} ended after {} of {} bytes", remoteAddr, sent, length);
    ok = false;
  }
  // Wait for the handler to end before the next request reuses the connection.
  while (ok) {
    {
      std::lock_guard lk(ex->mu);
      if (ex->handlerDone) break;
    }
    wakeTimer.expires_at(asio::steady_timer::time_point::max());
    co_await waitWake();
  }
  co_return ok;
}

asio::awaitable<void> Connection::watchPeer(std::shared_ptr<StreamState> st) {
  auto self = shared_from_this();
  char b[256];
  error_code ec;
  // Browsers send nothing on an event stream: any read result means the client went.
  co_await stream.socket().async_read_some(asio::buffer(b), asio::redirect_error(kUse, ec));
  peerGone = true;
  st->close();
  wakeTimer.cancel();
}

asio::awaitable<void> Connection::sendStream(const std::shared_ptr<Exchange>& ex, bool http10, bool isHead) {
  std::shared_ptr<StreamState> st;
  std::string head;
  {
    std::lock_guard lk(ex->mu);
    st = ex->stream;
    Headers h = ex->head.headers;
    head = headText(ex->head.status, h, -1, !http10 && !isHead, false, http10, {});
  }
  bool ok = co_await writeAll(head);
  if (!ok || isHead) {
    st->close();
    co_return;
  }
  bool chunked = !http10;
  spawnDetached(stream.get_executor(), watchPeer(st));
  auto lastWrite = std::chrono::steady_clock::now();
  std::deque<std::string> out;
  for (;;) {
    bool closed;
    std::chrono::milliseconds hb;
    {
      std::lock_guard lk(st->mu);
      out.swap(st->queue);
      closed = st->closed;
      if (closed && !st->pending.empty()) {
        // What the owner wrote before closing still goes out.
        out.push_back(std::move(st->pending));
        st->pending.clear();
      }
      hb = st->heartbeat;
      if (out.empty() && !closed && hb.count() > 0 && std::chrono::steady_clock::now() - lastWrite >= hb)
        out.push_back(st->heartbeatText);
    }
    if (peerGone) break;
    if (!out.empty()) {
      size_t n = 0;
      std::string frame;
      for (auto& chunk : out) {
        n += chunk.size();
        if (chunk.empty()) continue;
        if (chunked) {
          char hex[20];
          snprintf(hex, sizeof hex, "%zx\r\n", chunk.size());
          frame += hex;
          frame += chunk;
          frame += "\r\n";
        } else {
          frame += chunk;
        }
      }
      out.clear();
      {
        std::lock_guard lk(st->mu);
        st->queued = n > st->queued ? 0 : st->queued - n;
      }
      if (!frame.empty() && !(ok = co_await writeAll(frame))) break;
      lastWrite = std::chrono::steady_clock::now();
      continue;
    }
    if (closed) {
      if (chunked) co_await writeAll("0\r\n\r\n");
      break;
    }
    if (hb.count() > 0) wakeTimer.expires_at(lastWrite + hb);
    else wakeTimer.expires_at(asio::steady_timer::time_point::max());
    co_await waitWake();
  }
  st->close();
}

asio::awaitable<void> Server::Impl::acceptLoop(std::shared_ptr<tcp::acceptor> acc, std::shared_ptr<Handler> handler,
                                               std::string addr) {
  auto keep = shared_from_this();
  auto backoff = std::chrono::milliseconds(5);
  asio::steady_timer pause(acc->get_executor());
  for (;;) {
    error_code ec;
    auto& target = *io[nextIo++ % io.size()];
    tcp::socket sock = co_await acc->async_accept(target.ioc, asio::redirect_error(kUse, ec));
    if (ec) {
      if (ec == asio::error::operation_aborted || !acc->is_open()) co_return;
      if (ec == asio::error::connection_aborted || ec == asio::error::connection_reset) continue;
      if (ec == asio::error::no_descriptors || ec.value() == ENFILE || ec == asio::error::no_buffer_space ||
          ec == asio::error::no_memory) {
        // Out of descriptors or memory for now: try again shortly, as servers do.
        pause.expires_after(backoff);
        co_await pause.async_wait(asio::redirect_error(kUse, ec));
        backoff = std::min(backoff * 2, std::chrono::milliseconds(1000));
        continue;
      }
      Error err(sysText(ec));
      if (opts.onListenerError) opts.onListenerError(addr, err);
      else logf("listener {}: {}", addr, err.message());
      co_return;
    }
    backoff = std::chrono::milliseconds(5);
    {
      std::lock_guard lk(mu);
      if (stopping) co_return;
    }
    sock.set_option(tcp::no_delay(true), ec);
    sock.set_option(asio::socket_base::keep_alive(true), ec);
    auto conn = std::make_shared<Connection>(this, target.ioc, std::move(sock), handler, addr);
    spawnDetached(target.ioc.get_executor(), [conn]() -> asio::awaitable<void> { co_await conn->run(); });
  }
}

void Server::Impl::shutdown(std::chrono::milliseconds grace) {
  {
    std::lock_guard lk(mu);
    if (stopping) return;
    stopping = true;
    for (auto& acc : acceptors) {
      post(static_cast<asio::io_context&>(acc->get_executor().context()), [acc] {
        error_code ec;
        acc->close(ec);
      });
    }
    // Idle connections close now, streams end, busy ones after their answer.
    for (Connection* c : conns) {
      post(c->ioc, [w = c->weak_from_this()] {
        auto conn = w.lock();
        if (!conn) return;
        conn->closeAfter = true;
        if (conn->idle) {
          error_code ec;
          conn->stream.socket().close(ec);
        } else if (conn->current) {
          std::shared_ptr<StreamState> st;
          {
            std::lock_guard lk(conn->current->mu);
            st = conn->current->stream;
          }
          if (st) st->close();
        }
      });
    }
  }
  auto deadline = std::chrono::steady_clock::now() + grace;
  while (connCount > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  {
    std::lock_guard lk(mu);
    for (Connection* c : conns) {
      post(c->ioc, [w = c->weak_from_this()] {
        if (auto conn = w.lock()) {
          error_code ec;
          conn->stream.socket().close(ec);
          conn->wakeTimer.cancel();
        }
      });
    }
  }
  for (auto& t : io) t->guard.reset();
  auto deadline2 = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (connCount > 0 && std::chrono::steady_clock::now() < deadline2)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  for (auto& t : io) t->ioc.stop();
  for (auto& t : io)
    if (t->thread.joinable()) t->thread.join();
  // No I/O thread runs now: whatever still waits learns the client is gone.
  {
    std::lock_guard lk(mu);
    for (Connection* c : conns) c->markGone();
  }
  {
    std::unique_lock lk(postMu);
    ioAlive = false;
  }
  pool.stop();
  {
    std::lock_guard lk(mu);
    acceptors.clear();
  }
  // Suspended connections are freed with their contexts.
  io.clear();
}

Server::Server(ServerOptions opts) : impl_(std::make_shared<Impl>(std::move(opts))) {
  // Many open streams need many descriptors; use what the system allows.
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
  int n = impl_->opts.ioThreads;
  if (n <= 0) n = int(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 8u));
  for (int i = 0; i < n; i++) {
    auto t = std::make_unique<IoThread>();
    auto* ioc = &t->ioc;
    t->thread = std::thread([ioc] {
      for (;;) {
        try {
          ioc->run();
          return;
        } catch (const std::exception& e) {
          logf("HTTP I/O thread: {}", e.what());
        }
      }
    });
    impl_->io.push_back(std::move(t));
  }
}

Server::~Server() { shutdown(); }

Result<Listener> Server::listen(std::string_view addr, Handler handler) {
  std::string a(addr);
  size_t colon = a.rfind(':');
  if (colon == std::string::npos) return errorf("listen tcp {}: missing port in address", a);
  std::string host = a.substr(0, colon), portText = a.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  char* end = nullptr;
  long port = strtol(portText.c_str(), &end, 10);
  if (portText.empty() || *end || port < 0 || port > 65535) return errorf("listen tcp {}: invalid port", a);
  if (beast::iequals(host, "localhost")) host = "127.0.0.1";

  std::unique_lock lk(impl_->mu);
  if (impl_->stopping) return Error("listen tcp " + a + ": server closed", ErrKind::Closed);
  auto& ioc = impl_->io[0]->ioc;
  auto acc = std::make_shared<tcp::acceptor>(ioc);
  error_code ec;
  auto bindTo = [&](const tcp::endpoint& ep, bool dual) -> error_code {
    error_code e;
    acc->open(ep.protocol(), e);
    if (e) return e;
    acc->set_option(asio::socket_base::reuse_address(true), e);
    if (dual) acc->set_option(asio::ip::v6_only(false), e);
    acc->bind(ep, e);
    if (e) return e;
    acc->listen(asio::socket_base::max_listen_connections, e);
    return e;
  };
  const char* op = "bind";
  if (host.empty()) {
    ec = bindTo(tcp::endpoint(tcp::v6(), uint16_t(port)), true);
    if (ec == asio::error::address_family_not_supported) {
      // No IPv6 on this machine: every IPv4 interface.
      error_code ignored;
      acc->close(ignored);
      ec = bindTo(tcp::endpoint(tcp::v4(), uint16_t(port)), false);
    }
  } else {
    auto ip = asio::ip::make_address(host, ec);
    if (ec) return errorf("listen tcp {}: {} is not an IP address", a, host);
    ec = bindTo(tcp::endpoint(ip, uint16_t(port)), false);
  }
  if (ec) {
    error_code ignored;
    acc->close(ignored);
    return Error(fmt::format("listen tcp {}: {}: {}", a, op, sysText(ec)));
  }
  Listener l;
  auto ep = acc->local_endpoint(ec);
  l.port = ep.port();
  l.addr = endpointText(ep);
  impl_->listeners.push_back(l);
  impl_->acceptors.push_back(acc);
  auto h = std::make_shared<Handler>(std::move(handler));
  lk.unlock();
  spawnDetached(ioc.get_executor(), impl_->acceptLoop(acc, h, l.addr));
  return l;
}

std::vector<Listener> Server::listeners() const {
  std::lock_guard lk(impl_->mu);
  return impl_->listeners;
}

void Server::shutdown(std::chrono::milliseconds grace) { impl_->shutdown(grace); }

size_t Server::openConnections() const { return impl_->connCount; }
size_t Server::workerThreads() const { return impl_->pool.threads(); }

}  // namespace brindlex::httpd
