#include "internal/httpd/server.h"

#include <utility>  // before any Asio header (g++ 12)

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <atomic>
#include <limits>
#include <optional>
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
#include "internal/httpd/parse/request_reader.h"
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
  if (!m.empty() && m[0] >= 'A' && m[0] <= 'Z' && !(m.size() > 1 && m[1] >= 'A' && m[1] <= 'Z'))
    m[0] = char(m[0] - 'A' + 'a');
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

static int ioThreadCount(const ServerOptions& o) {
  if (o.ioThreads > 0) return o.ioThreads;
  return int(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 8u));
}

struct IoThread {
  asio::io_context ioc;
  asio::executor_work_guard<asio::io_context::executor_type> guard{ioc.get_executor()};
  std::thread thread;
};

struct Connection;

// What a listener serves.
struct Routes {
  Handler handler;
  Gate gate;
  Quick quick;
};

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
  std::atomic<uint64_t> sweepCount{0};
  std::atomic<uint64_t> bodyBytes{0};

  std::chrono::steady_clock::time_point now() const {
    return opts.clock ? opts.clock() : std::chrono::steady_clock::now();
  }

  // As many workers poll for work as there are I/O threads handing it out.
  explicit Impl(ServerOptions o)
      : opts(std::move(o)), pool(opts.maxWorkers, opts.workerIdle, 2, std::max(2, ioThreadCount(opts))) {}

  // Runs fn through ex; dropped when serving has ended.
  template <typename Ex, typename F>
  void post(const Ex& ex, F&& fn) {
    std::shared_lock lk(postMu);
    if (ioAlive) asio::post(ex, std::forward<F>(fn));
  }
  // Like post, but leaves fn with the caller when serving has ended.
  template <typename Ex, typename F>
  bool tryPost(const Ex& ex, F& fn) {
    std::shared_lock lk(postMu);
    if (!ioAlive) return false;
    asio::post(ex, std::move(fn));
    return true;
  }

  void runTask(std::function<void()> fn) { pool.submit(std::move(fn)); }

  asio::awaitable<void> acceptLoop(std::shared_ptr<tcp::acceptor> acc, std::shared_ptr<Routes> routes,
                                   std::string addr);
  asio::awaitable<void> sweep();
  bool shutdown(std::chrono::milliseconds grace);
};

struct WaiterBase {
  virtual ~WaiterBase() = default;
  virtual void resume() = 0;
  virtual void post(Server::Impl* srv) = 0;
};

// The one wake-up a connection's coroutine waits for. Any thread may fire
// it: the coroutine then goes on on its I/O thread, or, when the firing
// thread asks for it, right there (a worker that has just finished a
// handler writes the answer itself and so spares the I/O thread a wake-up).
class Signal {
 public:
  // Consumes a firing that came while nobody waited.
  bool consume() {
    std::lock_guard lk(mu_);
    bool f = fired_;
    fired_ = false;
    return f;
  }

  asio::awaitable<void> wait(Server::Impl* srv) {
    if (consume()) co_return;
    co_await asio::async_initiate<decltype(kUse), void()>(
        [this, srv](auto handler) {
          std::unique_lock lk(mu_);
          if (fired_) {
            fired_ = false;
            lk.unlock();
            auto ex = asio::get_associated_executor(handler);
            if (srv->tryPost(ex, handler)) return;
            // Serving has ended: the coroutine stays parked (it must not be
            // destroyed from inside its own suspension).
            lk.lock();
          }
          waiter_ = std::make_unique<Waiter<decltype(handler)>>(std::move(handler));
        },
        kUse);
  }

  void fire(Server::Impl* srv, bool resumeHere) {
    std::unique_ptr<WaiterBase> w;
    {
      std::lock_guard lk(mu_);
      if (!waiter_) {
        fired_ = true;
        return;
      }
      w = std::move(waiter_);
    }
    if (resumeHere) w->resume();
    else w->post(srv);
  }

  // Drops a waiting coroutine without resuming it (serving has ended).
  std::unique_ptr<WaiterBase> take() {
    std::lock_guard lk(mu_);
    return std::move(waiter_);
  }

 private:
  template <typename H>
  struct Waiter;
  std::mutex mu_;
  bool fired_ = false;
  std::unique_ptr<WaiterBase> waiter_;
};

template <typename H>
struct Signal::Waiter final : WaiterBase {
  explicit Waiter(H h) : handler(std::move(h)) {}
  void resume() override { std::move(handler)(); }
  void post(Server::Impl* srv) override {
    auto ex = asio::get_associated_executor(handler);
    srv->post(ex, std::move(handler));
  }
  H handler;
};

// One client connection: one coroutine reads a request, hands it to the
// worker pool, waits, writes the answer, and loops; nothing else touches the
// socket. Other threads only fire its signal, change the exchange's state
// under its lock, or shut the socket down through fdMu.
struct Connection final : detail::WakeTarget, std::enable_shared_from_this<Connection> {
  Server::Impl* srv;
  std::shared_ptr<Server::Impl> keepSrv;  // a connection may outlive the server object
  tcp::socket sock;
  asio::steady_timer hbTimer;  // stream heartbeats, on the I/O thread only
  Signal sig;
  beast::flat_buffer buf;
  std::shared_ptr<Routes> routes;
  std::string localAddr, remoteAddr;
  std::mutex fdMu;  // the socket is closed, or shut down from outside, under it
  std::mutex curMu;
  std::shared_ptr<Exchange> current;  // the request being answered
  std::atomic<bool> idle{true};       // waiting for a request
  // When the socket is shut down unless reading ends first (steady clock
  // ticks); the server's sweeper looks at it, so no timer is set per request.
  std::atomic<int64_t> deadline{INT64_MAX};
  std::atomic<bool> closeAfter{false};  // shutting down: no more requests
  bool peerGone = false;   // stream mode, on the I/O thread
  bool hbRunning = false;  // stream mode, on the I/O thread
  // While a handler runs one read wait stays pending to see the client go,
  // and the wait for the next request reuses it. The coroutine alone keeps
  // watching (a wait pending or its completion not yet looked at), watchHeard
  // (the client sent more during this answer) and peerEnded (it went).
  bool watching = false;
  bool watchHeard = false;
  bool peerEnded = false;
  std::atomic<bool> peerReady{false};  // set by the wait's completion

  Connection(Server::Impl* s, tcp::socket socket, std::shared_ptr<Routes> r, std::string local)
      : srv(s),
        keepSrv(s->shared_from_this()),
        sock(std::move(socket)),
        hbTimer(sock.get_executor()),
        routes(std::move(r)),
        localAddr(std::move(local)) {
    error_code ec;
    auto ep = sock.remote_endpoint(ec);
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

  std::shared_ptr<Exchange> exchange() {
    std::lock_guard lk(curMu);
    return current;
  }
  void setExchange(std::shared_ptr<Exchange> ex) {
    std::lock_guard lk(curMu);
    current = std::move(ex);
  }

  void markGone() {
    auto ex = exchange();
    if (!ex) return;
    std::shared_ptr<StreamState> st;
    {
      std::lock_guard lk(ex->mu);
      ex->gone = true;
      st = ex->stream;
    }
    ex->stop.request_stop();
    ex->cv.notify_all();
    if (st) st->close();
  }

  // From any thread: ends reads and writes; the coroutine then finishes.
  void shutdownSocket() {
    std::lock_guard lk(fdMu);
    if (sock.is_open()) ::shutdown(sock.native_handle(), SHUT_RDWR);
  }

  void closeSocket() {
    std::lock_guard lk(fdMu);
    error_code ec;
    sock.shutdown(tcp::socket::shutdown_send, ec);
    sock.close(ec);
  }

  // Reads away, without waiting, what of a refused body has already come:
  // closing over unread bytes would reset the connection, and a client may
  // then lose the answer it was sent.
  void dropArrived() {
    buf.consume(buf.size());
    char scratch[16384];
    for (size_t total = 0; total < (size_t(1) << 20);) {
      ssize_t n = ::recv(sock.native_handle(), scratch, sizeof scratch, MSG_DONTWAIT);
      if (n <= 0) break;
      total += size_t(n);
    }
  }

  void wakeUp() override { sig.fire(srv, false); }
  void runTask(std::function<void()> fn) override { srv->runTask(std::move(fn)); }

  // Sends what the kernel takes at once, and waits only for the rest: a
  // short answer then goes out from whichever thread runs this.
  asio::awaitable<bool> writeAll(std::string_view a, std::string_view b = {}) {
    iovec iov[2] = {{const_cast<char*>(a.data()), a.size()}, {const_cast<char*>(b.data()), b.size()}};
    msghdr mh{};
    mh.msg_iov = iov;
    mh.msg_iovlen = 2;
    ssize_t n = ::sendmsg(sock.native_handle(), &mh, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) co_return false;
      n = 0;
    }
    size_t sent = size_t(n);
    if (sent >= a.size()) {
      b.remove_prefix(sent - a.size());
      a = {};
    } else {
      a.remove_prefix(sent);
    }
    if (a.empty() && b.empty()) co_return true;
    error_code ec;
    std::array<asio::const_buffer, 2> bufs{asio::buffer(a.data(), a.size()), asio::buffer(b.data(), b.size())};
    co_await asio::async_write(sock, bufs, asio::redirect_error(kUse, ec));
    co_return !ec;
  }

  // What answer() runs: the gate alone (before a body), the handler alone
  // (after the gate let the head pass), or both (a request without a body).
  enum class Step { Gate, Handle, GateAndHandle };
  enum class Outcome { Close, KeepOpen, Passed };

  asio::awaitable<void> run();
  asio::awaitable<bool> fill(bool waitFirst);
  void armWatch();
  void watchClient(Exchange& ex);
  asio::awaitable<bool> readBody(RequestReader& rd);
  void setDeadline(std::chrono::milliseconds d);
  asio::awaitable<Outcome> answer(Request& req, bool keepAlive, bool isHead, Step step, Headers& carry);
  asio::awaitable<bool> sendFixed(const std::shared_ptr<Exchange>& ex, bool keepAlive, bool http10, bool isHead);
  asio::awaitable<void> sendStream(const std::shared_ptr<Exchange>& ex, bool http10, bool isHead);
  // Both take the connection with them: they may start after the answer ended.
  static asio::awaitable<void> watchPeer(std::shared_ptr<Connection> self, std::shared_ptr<StreamState> st,
                                         std::stop_source stop);
  static asio::awaitable<void> heartbeat(std::shared_ptr<Connection> self, std::shared_ptr<StreamState> st);
};

// Reads more of the request into buf; false when the client went, the
// socket failed or its deadline passed. waitFirst skips the read that is
// sure to find nothing (right after an answer).
asio::awaitable<bool> Connection::fill(bool waitFirst) {
  for (;;) {
    error_code ec;
    if (!waitFirst) {
      size_t n = sock.read_some(buf.prepare(16384), ec);
      if (!ec) {
        if (n == 0) co_return false;
        buf.commit(n);
        co_return true;
      }
      if (ec != asio::error::would_block && ec != asio::error::try_again) co_return false;
    }
    waitFirst = false;
    if (watching) {
      // The wait kept during the last handler is this one.
      while (!peerReady.exchange(false)) co_await sig.wait(srv);
      watching = false;
      continue;
    }
    co_await sock.async_wait(tcp::socket::wait_read, asio::redirect_error(kUse, ec));
    if (ec) co_return false;
  }
}

void Connection::armWatch() {
  watching = true;
  // Also an aborted wait reports: the coroutine's next read tells what happened.
  sock.async_wait(tcp::socket::wait_read, [self = shared_from_this()](const error_code&) {
    self->peerReady.store(true);
    self->sig.fire(self->srv, false);
  });
}

// Looks at the client while ex's handler runs: a close or a failure ends the
// request's context. Bytes of a next request are kept in buf for it, and end
// the watch for this answer: the client is evidently still there, and what
// follows them (a half-close after pipelining) is no sign of leaving.
void Connection::watchClient(Exchange& ex) {
  if (watching) {
    if (!peerReady.exchange(false)) return;
    watching = false;
    error_code ec;
    size_t n = sock.read_some(buf.prepare(16384), ec);
    if (!ec && n > 0) {
      buf.commit(n);
      watchHeard = true;
      return;
    }
    if (!ec || (ec != asio::error::would_block && ec != asio::error::try_again)) {
      peerEnded = true;
      ex.stop.request_stop();
      return;
    }
  }
  if (!watchHeard && !peerEnded) armWatch();
}

void Connection::setDeadline(std::chrono::milliseconds d) {
  deadline = d.count() <= 0 ? INT64_MAX : (srv->now() + d).time_since_epoch().count();
}

// Reads the body the reader was told to take; false when the client went or
// stalled. A body has the header limit too, started again while it arrives
// at least at the minimum rate, so a trickle cannot hold the connection.
asio::awaitable<bool> Connection::readBody(RequestReader& rd) {
  const auto& o = srv->opts;
  using State = RequestReader::State;
  auto windowStart = srv->now();
  uint64_t windowBytes = 0;
  setDeadline(o.headerTimeout);
  for (;;) {
    if (buf.size() > 0) {
      auto d = buf.data();
      size_t used = rd.put(std::string_view(static_cast<const char*>(d.data()), d.size()));
      buf.consume(used);
      srv->bodyBytes += used;
      if (rd.state() != State::HeadDone) break;
      if (used > 0) continue;
    }
    size_t before = buf.size();
    if (!co_await fill(false)) co_return false;
    windowBytes += buf.size() - before;
    auto t = srv->now();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - windowStart).count();
    if (windowBytes * 1000 >= uint64_t(std::max<int64_t>(ms, 0)) * o.minBodyBytesPerSecond) {
      windowStart = t;
      windowBytes = 0;
      setDeadline(o.headerTimeout);
    }
  }
  setDeadline({});
  co_return true;
}

asio::awaitable<void> Connection::run() {
  auto self = shared_from_this();
  const auto& o = srv->opts;
  bool first = true, answered = false;
  for (;;) {
    idle = true;
    if (closeAfter) break;
    // Waiting for the next request: the idle limit, or the header limit for the first.
    // The first request's header limit runs from the connection's start,
    // a later one's from its first byte.
    if (buf.size() == 0) {
      setDeadline(first ? o.headerTimeout : o.idleTimeout);
      if (!co_await fill(answered)) break;
      if (!first) setDeadline(o.headerTimeout);
    } else {
      setDeadline(o.headerTimeout);
    }
    first = false;
    idle = false;
    // In a holder, so that its header storage is gone before the answer,
    // which for an event stream lasts as long as the tab.
    using State = RequestReader::State;
    std::optional<RequestReader> reader;
    auto& rd = reader.emplace(o.maxHeaderBytes);
    bool gone = false;
    while (rd.state() == State::NeedMore) {
      if (buf.size() > 0) {
        auto d = buf.data();
        size_t used = rd.put(std::string_view(static_cast<const char*>(d.data()), d.size()));
        buf.consume(used);
        if (rd.state() != State::NeedMore) break;
        if (used > 0) continue;
      }
      if (!co_await fill(false)) {
        gone = true;
        break;
      }
    }
    setDeadline({});
    if (gone) break;
    if (rd.state() == State::Failed) {
      if (rd.failStatus() == 431) {
        static constexpr std::string_view msg = "431 Request Header Fields Too Large";
        co_await writeAll(plainHead(431, msg, false), msg);
      } else {
        static constexpr std::string_view msg = "400 Bad Request";
        co_await writeAll(plainHead(400, msg, false), msg);
      }
      break;
    }
    bool keepAlive = rd.keepAlive();
    bool http10 = rd.http10();
    bool isHead = rd.isHead();

    Request req;
    req.setMethod(std::string(rd.method()));
    bool badTarget = !req.setTarget(std::string(rd.target())).ok();
    req.setProto(http10 ? "HTTP/1.0" : "HTTP/1.1");
    auto& hs = req.mutableHeaders();
    rd.eachField([&hs](std::string_view k, std::string_view v) { hs.add(k, v); });
    req.setRemoteAddr(remoteAddr);
    req.setLocalAddr(localAddr);
    if (badTarget || rd.hostMissing()) {
      static constexpr std::string_view bad = "400 Bad Request";
      co_await writeAll(plainHead(400, bad, false), bad);
      break;
    }

    Step step = Step::GateAndHandle;
    Headers carry;
    if (rd.state() == State::HeadDone) {
      // A body follows: the gate sees the head first, and a refusal leaves
      // the body unread and ends the connection.
      if (routes->gate) {
        if (co_await answer(req, false, isHead, Step::Gate, carry) != Outcome::Passed) {
          dropArrived();
          break;
        }
        step = Step::Handle;
      }
      auto cl = rd.contentLength();
      size_t ceiling = std::min(o.maxBodyBytes, req.bodyCeiling());
      bool tooLarge = cl && *cl > ceiling;
      if (!tooLarge) {
        if (rd.expectsContinue()) {
          static constexpr std::string_view cont = "HTTP/1.1 100 Continue\r\n\r\n";
          if (!co_await writeAll(cont)) break;
        }
        rd.startBody(ceiling);
        if (!co_await readBody(rd)) break;
        if (rd.state() == State::Failed) {
          if (!rd.bodyTooLarge()) break;
          tooLarge = true;
        }
      }
      // The rest of a refused body is still on the wire.
      if (tooLarge) keepAlive = false;
      req.setBodyTooLarge(tooLarge);
      if (!tooLarge) req.setBody(rd.takeBody());
    }
    reader.reset();
    auto out = co_await answer(req, keepAlive && !closeAfter, isHead, step, carry);
    if (out != Outcome::KeepOpen) break;
    answered = true;
    if (!keepAlive) break;
    if (peerEnded && buf.size() == 0) break;
  }
  closeSocket();
}

// Runs the gate and/or the handler on the pool and sends what they made.
// Passed: the gate let the head through and nothing was sent; reqIn is back
// and carry holds the headers the gate set.
asio::awaitable<Connection::Outcome> Connection::answer(Request& reqIn, bool keepAlive, bool isHead, Step step,
                                                        Headers& carry) {
  // One allocation for the request, its response and their shared state.
  struct Pending {
    Exchange ex;
    Request req;
    Response resp;
    // The response refers to the exchange beside it without owning it.
    Pending() : resp(std::shared_ptr<Exchange>(std::shared_ptr<Exchange>(), &ex)) {}
  };
  auto pending = std::make_shared<Pending>();
  std::shared_ptr<Exchange> ex(pending, &pending->ex);
  ex->wake.target = weak_from_this();
  ex->isHead = isHead;
  ex->streamQueueBytes = srv->opts.streamQueueBytes;
  pending->req = std::move(reqIn);
  if (step == Step::Handle) pending->resp.headers() = std::move(carry);
  pending->req.setContext(Context::withStop(ex->stop.get_token()));
  // A gate answers at once, and a body may follow its head: no watch for it.
  bool watch = step != Step::Gate;
  watchHeard = false;
  setExchange(ex);
  bool http10 = pending->req.proto() == "HTTP/1.0";
  // Runs the gate and/or handler; true when the reply is a plain buffered one.
  auto work = [](Pending& pd, Routes& rt, Step st) {
    auto& e = *pd.resp.exchange();
    bool gateOnly = false;
    try {
      bool pass = st == Step::Handle || !rt.gate || rt.gate(pd.req, pd.resp);
      if (pass && st == Step::Gate) gateOnly = true;
      else if (pass) rt.handler(pd.req, pd.resp);
    } catch (const std::exception& x) {
      logf("HTTP handler for {} failed: {}", pd.req.path(), x.what());
      if (!pd.resp.streaming() && !pd.resp.bodyStarted()) {
        pd.resp.headers() = Headers();
        pd.resp.clearBody();
        pd.resp.setStatus(500);
      }
    }
    bool started = pd.resp.bodyStarted();
    std::lock_guard lk(e.mu);
    e.handlerDone = true;
    bool buffered = e.mode == Mode::Buffered;
    // A gate that started an answer of its own has answered.
    e.gatePassed = gateOnly && buffered && !started;
    return buffered;
  };
  if (step == Step::GateAndHandle && routes->quick && routes->quick(pending->req)) {
    // Answered from memory: two thread hand-overs would cost more than the work.
    work(*pending, *routes, step);
  } else {
    srv->pool.submit([pending, rt = routes, step, work, self = shared_from_this()] {
      bool buffered = work(*pending, *rt, step);
      // A plain answer is written from this thread; the rest goes on on the I/O thread.
      self->sig.fire(self->srv, buffered);
    });
  }

  Mode mode;
  bool gatePassed = false;
  for (;;) {
    {
      std::lock_guard lk(ex->mu);
      mode = ex->mode;
      gatePassed = ex->gatePassed;
      if (ex->handlerDone || ex->headReady) break;
    }
    if (watch) watchClient(*ex);
    co_await sig.wait(srv);
  }
  if (gatePassed) {
    reqIn = std::move(pending->req);
    carry = std::move(pending->resp.headers());
    setExchange(nullptr);
    co_return Outcome::Passed;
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
    // A handler may ask for the connection to end after its answer.
    if (iequals(r.headers().get("Connection"), "close")) keepAlive = false;
    std::string sniffed;
    if (!r.body().empty() && bodyAllowed(status) && !r.headers().has("Content-Type") &&
        !r.headers().has("Content-Encoding"))
      sniffed = detectContentType(r.body());
    std::string head = headText(status, r.headers(), int64_t(r.body().size()), false, keepAlive, http10, sniffed);
    std::string_view body = isHead || !bodyAllowed(status) ? std::string_view() : std::string_view(r.body());
    ok = co_await writeAll(head, body);
  }
  setExchange(nullptr);
  if (ok && !keepAlive) {
    ex->cv.notify_all();
    co_return Outcome::Close;
  }
  if (!ok) {
    std::lock_guard lk(ex->mu);
    ex->gone = true;
  }
  ex->cv.notify_all();
  co_return ok ? Outcome::KeepOpen : Outcome::Close;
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
      watchClient(*ex);
      co_await sig.wait(srv);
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
    {
      std::lock_guard lk(ex->mu);
      ex->gone = true;
    }
    ex->stop.request_stop();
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
    watchClient(*ex);
    co_await sig.wait(srv);
  }
  co_return ok;
}

asio::awaitable<void> Connection::watchPeer(std::shared_ptr<Connection> self, std::shared_ptr<StreamState> st,
                                            std::stop_source stop) {
  error_code ec;
  // Browsers send nothing on an event stream: any read result means the client went.
  co_await self->sock.async_wait(tcp::socket::wait_read, asio::redirect_error(kUse, ec));
  self->peerGone = true;
  stop.request_stop();
  st->close();
  self->sig.fire(self->srv, false);
}

asio::awaitable<void> Connection::heartbeat(std::shared_ptr<Connection> self, std::shared_ptr<StreamState> st) {
  for (;;) {
    std::chrono::milliseconds every;
    {
      std::lock_guard lk(st->mu);
      if (st->closed) break;
      every = st->heartbeat;
    }
    if (every.count() <= 0) break;
    self->hbTimer.expires_after(every);
    error_code ec;
    co_await self->hbTimer.async_wait(asio::redirect_error(kUse, ec));
    if (ec) break;
    {
      std::lock_guard lk(st->mu);
      if (st->closed) break;
      // A full queue already tells the client something; a beat would not fit either.
      if (st->queued + st->heartbeatText.size() <= st->limit) {
        st->queue.push_back(st->heartbeatText);
        st->queued += st->heartbeatText.size();
      }
    }
    self->sig.fire(self->srv, false);
  }
  self->hbRunning = false;
}

asio::awaitable<void> Connection::sendStream(const std::shared_ptr<Exchange>& ex, bool http10, bool isHead) {
  // Streams live on the I/O thread, beside their peer watch and heartbeat timer.
  co_await asio::post(sock.get_executor(), kUse);
  std::shared_ptr<StreamState> st;
  std::string head;
  {
    std::lock_guard lk(ex->mu);
    st = ex->stream;
    head = headText(ex->head.status, ex->head.headers, -1, !http10 && !isHead, false, http10, {});
  }
  bool ok = co_await writeAll(head);
  if (!ok) ex->stop.request_stop();
  if (!ok || isHead) {
    st->close();
    co_return;
  }
  bool chunked = !http10;
  // Thousands of tabs may hold streams: keep no read buffer for them.
  buf.consume(buf.size());
  buf.shrink_to_fit();
  if (watching) {
    // Its completion may stand for bytes already read; the stream's own watch
    // takes any read result as the client gone.
    error_code ec;
    sock.cancel(ec);
    watching = false;
  }
  spawnDetached(sock.get_executor(), watchPeer(shared_from_this(), st, ex->stop));
  std::deque<std::string> out;
  for (;;) {
    bool closed;
    bool wantBeat;
    {
      std::lock_guard lk(st->mu);
      out.swap(st->queue);
      closed = st->closed;
      if (closed && !st->pending.empty()) {
        // What the owner wrote before closing still goes out.
        out.push_back(std::move(st->pending));
        st->pending.clear();
      }
      wantBeat = !closed && st->heartbeat.count() > 0;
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
      if (!frame.empty()) ok = co_await writeAll(frame);
      frame = {};
      if (!ok) ex->stop.request_stop();
      {
        // Counted until the socket took them, so the bound holds what the stream keeps.
        std::lock_guard lk(st->mu);
        st->queued = n > st->queued ? 0 : st->queued - n;
      }
      if (!ok) break;
      continue;
    }
    if (closed) {
      if (chunked) co_await writeAll("0\r\n\r\n");
      break;
    }
    if (wantBeat && !hbRunning) {
      hbRunning = true;
      spawnDetached(sock.get_executor(), heartbeat(shared_from_this(), st));
    }
    co_await sig.wait(srv);
  }
  hbTimer.cancel();
  st->close();
}

asio::awaitable<void> Server::Impl::acceptLoop(std::shared_ptr<tcp::acceptor> acc, std::shared_ptr<Routes> routes,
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
    // Non-blocking from the start: answers are first tried with a plain send.
    sock.non_blocking(true, ec);
    auto conn = std::make_shared<Connection>(this, std::move(sock), routes, addr);
    spawnDetached(target.ioc.get_executor(), [conn]() -> asio::awaitable<void> { co_await conn->run(); });
  }
}

// Cuts connections whose header or idle limit has passed. A coarse tick is
// enough for limits of seconds and costs nothing per request.
asio::awaitable<void> Server::Impl::sweep() {
  auto shortest = std::min(opts.headerTimeout, opts.idleTimeout);
  auto tick = std::clamp(shortest / 8, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
  asio::steady_timer t(io[0]->ioc);
  for (;;) {
    t.expires_after(tick);
    error_code ec;
    co_await t.async_wait(asio::redirect_error(kUse, ec));
    if (ec) co_return;
    int64_t t = now().time_since_epoch().count();
    {
      std::lock_guard lk(mu);
      for (Connection* c : conns) {
        if (c->deadline.load(std::memory_order_relaxed) > t) continue;
        c->deadline = INT64_MAX;
        c->shutdownSocket();
      }
    }
    sweepCount++;
  }
}

// The open connections, held so that nothing ends them while they are looked
// at (and none is looked at under mu, since ending one takes mu).
static std::vector<std::shared_ptr<Connection>> liveConnections(Server::Impl& srv) {
  std::vector<std::shared_ptr<Connection>> out;
  std::lock_guard lk(srv.mu);
  out.reserve(srv.conns.size());
  for (Connection* c : srv.conns)
    if (auto p = c->weak_from_this().lock()) out.push_back(std::move(p));
  return out;
}

bool Server::Impl::shutdown(std::chrono::milliseconds grace) {
  {
    std::lock_guard lk(mu);
    if (stopping) return connCount == 0;
    stopping = true;
    for (auto& acc : acceptors) {
      post(acc->get_executor(), [acc] {
        error_code ec;
        acc->close(ec);
      });
    }
  }
  // Idle connections close now, streams end, busy ones after their answer.
  for (auto& c : liveConnections(*this)) {
    c->closeAfter = true;
    if (c->idle) c->shutdownSocket();
    if (auto ex = c->exchange()) {
      std::shared_ptr<StreamState> st;
      {
        std::lock_guard lk(ex->mu);
        st = ex->stream;
      }
      if (st) st->close();
    }
  }
  auto deadline = std::chrono::steady_clock::now() + grace;
  while (connCount > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  bool inGrace = connCount == 0;
  for (auto& c : liveConnections(*this)) {
    c->shutdownSocket();
    c->sig.fire(this, false);
  }
  for (auto& t : io) t->guard.reset();
  auto deadline2 = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (connCount > 0 && std::chrono::steady_clock::now() < deadline2)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  {
    std::unique_lock lk(postMu);
    ioAlive = false;
  }
  for (auto& t : io) t->ioc.stop();
  for (auto& t : io)
    if (t->thread.joinable()) t->thread.join();
  // No I/O thread runs now: whatever still waits learns the client is gone.
  std::vector<std::unique_ptr<WaiterBase>> parked;
  for (auto& c : liveConnections(*this)) {
    c->markGone();
    if (auto w = c->sig.take()) parked.push_back(std::move(w));
  }
  pool.stop();
  // Coroutines parked on their signal go with their frames.
  parked.clear();
  {
    std::lock_guard lk(mu);
    acceptors.clear();
  }
  // Suspended connections are freed with their contexts.
  io.clear();
  return inGrace;
}

Server::Server(ServerOptions opts) : impl_(std::make_shared<Impl>(std::move(opts))) {
  // Many open streams need many descriptors; use what the system allows.
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
  int n = ioThreadCount(impl_->opts);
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
  spawnDetached(impl_->io[0]->ioc.get_executor(), impl_->sweep());
}

Server::~Server() { shutdown(); }

Result<Listener> Server::listen(std::string_view addr, Handler handler, Gate gate, Quick quick) {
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
  auto h = std::make_shared<Routes>(Routes{std::move(handler), std::move(gate), std::move(quick)});
  lk.unlock();
  spawnDetached(ioc.get_executor(), impl_->acceptLoop(acc, h, l.addr));
  return l;
}

std::vector<Listener> Server::listeners() const {
  std::lock_guard lk(impl_->mu);
  return impl_->listeners;
}

bool Server::shutdown(std::chrono::milliseconds grace) { return impl_->shutdown(grace); }

size_t Server::openConnections() const { return impl_->connCount; }
size_t Server::workerThreads() const { return impl_->pool.threads(); }
uint64_t Server::sweeps() const { return impl_->sweepCount; }
uint64_t Server::bodyBytesRead() const { return impl_->bodyBytes; }

size_t Server::timedConnections() const {
  std::lock_guard lk(impl_->mu);
  size_t n = 0;
  for (Connection* c : impl_->conns) n += c->deadline.load() != INT64_MAX;
  return n;
}

}  // namespace brindlex::httpd
