// The event hub: one subscriber per open event stream, each with a small
// queue of encoded change notices. Senders never wait: a full queue misses
// that notice.
#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "internal/base/json.h"

namespace brindlex {

inline constexpr size_t kNoticeQueueSize = 64;

class noticeQueue {
 public:
  explicit noticeQueue(size_t capacity = kNoticeQueueSize) : cap_(capacity) {}
  // Puts a notice on the queue without waiting; false when it is full or closed.
  bool offer(std::shared_ptr<const std::string> notice);
  enum class Woke { Notice, Timeout, Closed };
  // Waits for a notice until deadline; a closed queue answers Closed at once.
  Woke next(std::chrono::steady_clock::time_point deadline, std::shared_ptr<const std::string>* out);
  void close();
  size_t size() const;
  // From now on notices go straight to sink (an event stream, whose writes
  // never wait), so no thread has to wait on the queue; what was queued goes
  // first. A sink that answers false closes the queue.
  void deliverTo(std::function<bool(const std::string&)> sink);

 private:
  mutable std::mutex mu_;  // a leaf lock
  std::condition_variable cv_;
  std::deque<std::shared_ptr<const std::string>> q_;
  size_t cap_;
  bool closed_ = false;
  std::function<bool(const std::string&)> sink_;
};

struct sub {
  std::string client;   // the tab's client id; may be empty
  std::string session;  // the session the stream resolved to; may be empty
};

class eventHub {
 public:
  using Accept = std::function<bool(const std::string& session)>;

  std::shared_ptr<noticeQueue> subscribe(const std::string& client, const std::string& session);
  void unsubscribe(const std::shared_ptr<noticeQueue>& q);
  // Sets the notice's `from`, encodes it once and queues the same bytes for
  // every subscriber that accept takes, except the tab named by from.
  // accept runs under the hub's lock (it may take the session set's lock).
  void send(const std::string& from, const Accept& accept, Json notice);
  size_t count() const;
  std::unordered_map<std::string, int> sessionCounts() const;

 private:
  mutable std::mutex mu;
  std::unordered_map<std::shared_ptr<noticeQueue>, sub> subs;
};

}  // namespace brindlex
