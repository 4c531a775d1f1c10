// State shared between a connection and the thread running its handler (or
// the threads writing its stream). Private to the HTTP layer.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "internal/httpd/request.h"

namespace brindlex::httpd::detail {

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
  std::function<void()> wake;                         // tells the connection to look
  std::function<void(std::function<void()>)> runTask;  // runs close callbacks off the I/O threads

  // Marks closed; returns the callbacks to run (empty if it was closed already).
  std::vector<std::function<void()>> closeLocked() {
    if (closed) return {};
    closed = true;
    return std::move(onClose);
  }
  void runCallbacks(std::vector<std::function<void()>> fns) {
    for (auto& f : fns) {
      if (runTask) runTask(std::move(f));
      else f();
    }
  }
  void close() {
    std::vector<std::function<void()>> fns;
    std::function<void()> w;
    {
      std::lock_guard lk(mu);
      fns = closeLocked();
      w = wake;
    }
    if (w) w();
    runCallbacks(std::move(fns));
  }
};

enum class Mode { Buffered, Fixed, Stream };

struct Exchange {
  std::mutex mu;
  std::condition_variable cv;  // wakes a blocked sendBody
  std::function<void()> wake;  // tells the connection to look; safe from any thread
  bool isHead = false;
  size_t streamQueueBytes = size_t(4) << 20;
  std::function<void(std::function<void()>)> runTask;

  Mode mode = Mode::Buffered;
  bool headReady = false;  // early head waiting (Fixed, Stream)
  EarlyHead head;
  int64_t length = 0;       // Fixed: the declared length
  std::deque<std::string> parts;  // Fixed: body pieces not yet taken
  size_t partBytes = 0;
  bool handlerDone = false;
  bool gone = false;  // the connection can no longer send
  std::shared_ptr<StreamState> stream;
};

}  // namespace brindlex::httpd::detail
