#include "internal/httpd/worker_pool.h"

#include <thread>

#include "internal/base/log.h"

namespace brindlex::httpd::detail {

WorkerPool::WorkerPool(int maxThreads, std::chrono::milliseconds idle, int keep)
    : max_(maxThreads < 1 ? 1 : maxThreads), keep_(keep), idle_(idle) {}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::submit(std::function<void()> task) {
  {
    std::unique_lock lk(mu_);
    if (!stopping_) {
      tasks_.push_back(std::move(task));
      if (waiting_ >= int(tasks_.size())) {
        lk.unlock();
        cv_.notify_one();
        return;
      }
      if (threads_ < max_) {
        threads_++;
        lk.unlock();
        try {
          std::thread([this] { work(); }).detach();
        } catch (const std::system_error& e) {
          // Out of threads: the queued task waits for a busy worker instead.
          logf("HTTP worker pool: cannot start a thread: {}", e.what());
          std::lock_guard lk2(mu_);
          threads_--;
          doneCv_.notify_all();
        }
        return;
      }
      // At the ceiling: the task waits for the next free worker.
      return;
    }
  }
  task();
}

void WorkerPool::work() {
  std::unique_lock lk(mu_);
  for (;;) {
    while (tasks_.empty()) {
      if (stopping_) {
        threads_--;
        doneCv_.notify_all();
        return;
      }
      waiting_++;
      bool timedOut = cv_.wait_for(lk, idle_) == std::cv_status::timeout;
      waiting_--;
      if (timedOut && tasks_.empty() && threads_ > keep_ && !stopping_) {
        threads_--;
        doneCv_.notify_all();
        return;
      }
    }
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lk.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      logf("HTTP handler failed: {}", e.what());
    } catch (...) {
      logf("HTTP handler failed");
    }
    task = nullptr;  // free what it held before waiting again
    lk.lock();
  }
}

void WorkerPool::stop() {
  std::unique_lock lk(mu_);
  stopping_ = true;
  cv_.notify_all();
  doneCv_.wait(lk, [&] { return threads_ == 0; });
  // Tasks queued at the ceiling that no worker took.
  while (!tasks_.empty()) {
    auto t = std::move(tasks_.front());
    tasks_.pop_front();
    lk.unlock();
    t();
    lk.lock();
  }
}

size_t WorkerPool::threads() const {
  std::lock_guard lk(mu_);
  return size_t(threads_);
}

}  // namespace brindlex::httpd::detail
