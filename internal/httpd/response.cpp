/*
 * Hands what a handler writes to its connection through state shared under a mutex, either as a
 * stream of chunks or as a body of known length. Stream text gathers in pending and moves to queue
 * on flush, which then wakes the connection. startStream and beginBody copy the status and headers
 * into the exchange, so later changes to the response do not reach that copy. With no exchange,
 * body pieces land in body_ and stream text is collected by takePending.
 */
#include "internal/httpd/response.h"

#include "internal/httpd/exchange.h"

namespace brindlex::httpd {

using detail::Exchange;
using detail::Mode;
using detail::StreamState;

namespace {
// Body pieces a file-serving handler may have queued ahead of the socket.
constexpr size_t kFixedAhead = size_t(2) << 20;
}  // namespace

Stream::~Stream() { st_->close(); }

bool Stream::write(std::string_view text) {
  std::lock_guard lk(st_->mu);
  if (st_->closed) return false;
  // A client that does not keep up misses what does not fit, whole, so the
  // stream stays well-formed and open for what comes once it reads again.
  if (st_->queued + text.size() > st_->limit) return true;
  st_->pending.append(text);
  st_->queued += text.size();
  return true;
}

void Stream::flush() {
  {
    std::lock_guard lk(st_->mu);
    if (st_->closed || st_->pending.empty() || st_->detached) return;
    // Only the text moves; queued keeps its value, since the limit in write covers flushed and
    // unflushed text together.
    st_->queue.push_back(std::move(st_->pending));
    st_->pending.clear();
  }
  st_->wake();
}

void Stream::close() { st_->close(); }

bool Stream::closed() const {
  std::lock_guard lk(st_->mu);
  return st_->closed;
}

void Stream::onClose(std::function<void()> fn) {
  {
    std::lock_guard lk(st_->mu);
    if (!st_->closed) {
      st_->onClose.push_back(std::move(fn));
      return;
    }
  }
  // Called with the lock released, so fn may itself use the stream.
  fn();
}

void Stream::setHeartbeat(std::chrono::milliseconds every, std::string text) {
  {
    std::lock_guard lk(st_->mu);
    st_->heartbeat = every;
    st_->heartbeatText = std::move(text);
  }
  st_->wake();
}

std::string Stream::takePending() {
  std::lock_guard lk(st_->mu);
  std::string out;
  for (auto& q : st_->queue) out += q;
  out += st_->pending;
  st_->queue.clear();
  st_->pending.clear();
  st_->queued = 0;
  return out;
}

Response::Response() = default;
Response::Response(std::shared_ptr<Exchange> ex) : ex_(std::move(ex)) {}
Response::~Response() = default;

bool Response::streaming() const { return streamState_ != nullptr; }

std::shared_ptr<Stream> Response::startStream() {
  // Held weakly, because a strong reference here would keep the stream open after its last holder
  // let go.
  if (auto s = stream_.lock()) return s;
  if (streamState_) {
    // The handler dropped its stream, which closed it; hand out a closed one.
    auto s = std::make_shared<Stream>(streamState_);
    stream_ = s;
    return s;
  }
  auto st = std::make_shared<StreamState>();
  if (ex_) {
    std::lock_guard lk(ex_->mu);
    st->detached = false;
    st->limit = ex_->streamQueueBytes;
    st->wake = ex_->wake;
    // When the client has already gone, the stream is closed from the start and its first write
    // returns false.
    if (ex_->gone) st->closed = true;
    ex_->mode = Mode::Stream;
    ex_->stream = st;
    ex_->head.status = status_;
    ex_->head.headers = headers_;
    ex_->headReady = true;
  }
  streamState_ = st;
  auto s = std::make_shared<Stream>(st);
  stream_ = s;
  if (ex_) ex_->wake();
  return s;
}

bool Response::beginBody(int64_t length) {
  if (bodyStarted_ || streamState_) return false;
  bodyStarted_ = true;
  if (!ex_) return true;
  {
    std::lock_guard lk(ex_->mu);
    if (ex_->gone) return false;
    ex_->mode = Mode::Fixed;
    ex_->head.status = status_;
    ex_->head.headers = headers_;
    ex_->length = length;
    ex_->headReady = true;
  }
  ex_->wake();
  return true;
}

bool Response::sendBody(std::string data) {
  if (!bodyStarted_) return false;
  if (!ex_) {
    body_ += data;
    return true;
  }
  {
    std::unique_lock lk(ex_->mu);
    if (ex_->isHead) return !ex_->gone;
    // Waits until the queue is below the bound, then takes the piece whole: with one byte less
    // than 2 MiB queued, a 256 KiB piece still goes in. A piece larger than the bound is therefore
    // accepted too, once the queue has drained.
    ex_->cv.wait(lk, [&] { return ex_->gone || ex_->partBytes < kFixedAhead; });
    if (ex_->gone) return false;
    ex_->partBytes += data.size();
    ex_->parts.push_back(std::move(data));
  }
  ex_->wake();
  return true;
}

}  // namespace brindlex::httpd
