// Threads for handlers that may block. A task never waits for a free thread
// while the pool is below its ceiling: a new thread is started instead, so
// hundreds of handlers waiting on one another cannot starve the rest. Idle
// threads end after a while.
#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace brindlex::httpd::detail {

class WorkerPool {
 public:
  // At most maxPolling idle workers poll for work before they sleep.
  WorkerPool(int maxThreads, std::chrono::milliseconds idle, int keep = 2, int maxPolling = 2);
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
  // An idle worker waits for a task handed to it directly: the most recently
  // idle first (it is still polling, so no wake-up is needed).
  struct Worker {
    enum State { Running, Polling, Sleeping };
    std::atomic<int> state{Running};
    std::function<void()> task;  // handed over under mu_
    std::mutex sleepMu;
    std::condition_variable sleepCv;
    bool woken = false;  // under sleepMu
    void wakeUp() {
      {
        std::lock_guard lk(sleepMu);
        woken = true;
      }
      sleepCv.notify_one();
    }
    // Waits for wakeUp; false after the limit.
    bool sleep(std::chrono::milliseconds limit) {
      std::unique_lock lk(sleepMu);
      bool ok = limit.count() < 0 ? (sleepCv.wait(lk, [&] { return woken; }), true)
                                  : sleepCv.wait_for(lk, limit, [&] { return woken; });
      woken = false;
      return ok;
    }
  };
  void work(Worker* w, std::function<void()> first);
  bool takeQueued(std::function<void()>& task);

  const int max_;
  const int keep_;
  const int maxPolling_;
  const std::chrono::milliseconds idle_;
  mutable std::mutex mu_;
  std::condition_variable doneCv_;
  std::vector<Worker*> idleWorkers_;
  std::deque<std::function<void()>> tasks_;  // only when every worker is busy at the ceiling
  int threads_ = 0;
  bool stopping_ = false;
  std::atomic<int> polling_{0};
};

}  // namespace brindlex::httpd::detail
