// Threads for handlers that may block. A task never waits for a free thread
// while the pool is below its ceiling: a new thread is started instead, so
// hundreds of handlers waiting on one another cannot starve the rest. Idle
// threads end after a while.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace brindlex::httpd::detail {

class WorkerPool {
 public:
  WorkerPool(int maxThreads, std::chrono::milliseconds idle, int keep = 2);
  // stop()s.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs task on a worker; after stop() runs it on the caller's thread.
  void submit(std::function<void()> task);
  // Runs what is queued, then waits for every worker to end.
  void stop();
  size_t threads() const;

 private:
  void work();

  const int max_;
  const int keep_;
  const std::chrono::milliseconds idle_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable doneCv_;
  std::deque<std::function<void()>> tasks_;
  int threads_ = 0;
  int waiting_ = 0;
  bool stopping_ = false;
};

}  // namespace brindlex::httpd::detail
