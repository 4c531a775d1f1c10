// State shared between a connection and the thread running its handler (or
// the threads writing its stream). Private to the HTTP layer.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "internal/httpd/request.h"

namespace brindlex::httpd::detail {

// The connection side, as its handler's thread and stream writers see it.
struct WakeTarget {
  virtual ~WakeTarget() = default;
  // Tells the connection to look at its exchange again; any thread.
  virtual void wakeUp() = 0;
  // Runs fn off the I/O threads (stream close callbacks).
  virtual void runTask(std::function<void()> fn) = 0;
};

// A reference that does nothing once the connection is gone.
struct Waker {
  std::weak_ptr<WakeTarget> target;
  explicit operator bool() const { return !target.expired(); }
  void operator()() const {
    if (auto t = target.lock()) t->wakeUp();
  }
  // Runs fn on a worker, or here when the connection is gone.
  void run(std::function<void()> fn) const {
    if (auto t = target.lock()) t->runTask(std::move(fn));
    else fn();
  }
};

// The head of a response that is sent before the handler ends.
struct EarlyHead {
  int status = 200;
  Headers headers;
};

struct StreamState {
  std::mutex mu;
  std::string pending;             // written, not yet flushed
  std::deque<std::string> queue;   // flushed, waiting for the socket
  size_t queued = 0;               // bytes in pending and queue
  size_t limit = size_t(4) << 20;
  bool closed = false;
  bool detached = true;            // no connection: a response made by hand
  std::vector<std::function<void()>> onClose;
  std::chrono::milliseconds heartbeat{0};
  std::string heartbeatText;
  Waker wake;  // tells the connection to look; runs close callbacks off the I/O threads

  // Marks closed; returns the callbacks to run (empty if it was closed already).
  std::vector<std::function<void()>> closeLocked() {
    if (closed) return {};
    closed = true;
    return std::move(onClose);
  }
  void runCallbacks(std::vector<std::function<void()>> fns) {
    for (auto& f : fns) {
      if (detached) f();
      else wake.run(std::move(f));
    }
  }
  void close() {
    std::vector<std::function<void()>> fns;
    {
      std::lock_guard lk(mu);
      fns = closeLocked();
    }
    wake();
    runCallbacks(std::move(fns));
  }
};

enum class Mode { Buffered, Fixed, Stream };

struct Exchange {
  std::mutex mu;
  std::condition_variable cv;  // wakes a blocked sendBody
  Waker wake;  // tells the connection to look; safe from any thread
  bool isHead = false;
  size_t streamQueueBytes = size_t(4) << 20;

  Mode mode = Mode::Buffered;
  bool headReady = false;  // early head waiting (Fixed, Stream)
  EarlyHead head;
  int64_t length = 0;       // Fixed: the declared length
  std::deque<std::string> parts;  // Fixed: body pieces not yet taken
  size_t partBytes = 0;
  bool handlerDone = false;
  bool gatePassed = false;  // the gate let the head through and answered nothing
  bool gone = false;  // the connection can no longer send
  std::shared_ptr<StreamState> stream;
  std::stop_source stop;  // the request's context: the client went away
};

}  // namespace brindlex::httpd::detail
