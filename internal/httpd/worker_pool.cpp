#include "internal/httpd/worker_pool.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <thread>

#include "internal/base/log.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define BD_CPU_RELAX() _mm_pause()
#else
#define BD_CPU_RELAX() ((void)0)
#endif

namespace brindlex::httpd::detail {

namespace {
// A worker that just finished polls this long for its next task before it
// sleeps, so that under load a request costs no thread wake-up; only a few
// idle workers poll, the others sleep at once.
constexpr auto kPollFor = std::chrono::microseconds(50);

void runGuarded(std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    logf("HTTP handler failed: {}", e.what());
  } catch (...) {
    logf("HTTP handler failed");
  }
  task = nullptr;  // free what it held before waiting again
}
}  // namespace

WorkerPool::WorkerPool(int maxThreads, std::chrono::milliseconds idle, int keep, int maxPolling)
    : max_(maxThreads < 1 ? 1 : maxThreads), keep_(keep), maxPolling_(maxPolling), idle_(idle) {}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::submit(std::function<void()> task) {
  std::unique_lock lk(mu_);
  if (stopping_) {
    lk.unlock();
    task();
    return;
  }
  if (!idleWorkers_.empty()) {
    // A worker still polling takes it without a wake-up.
    auto pick = idleWorkers_.end() - 1;
    for (auto it = idleWorkers_.end(); it != idleWorkers_.begin() && idleWorkers_.end() - it < 8;) {
      --it;
      if ((*it)->state.load(std::memory_order_relaxed) == Worker::Polling) {
        pick = it;
        break;
      }
    }
    Worker* w = *pick;
    idleWorkers_.erase(pick);
    w->task = std::move(task);
    // Under mu_, so that a sleeper whose wait just timed out sees it was chosen.
    bool sleeping = w->state.exchange(Worker::Running) == Worker::Sleeping;
    lk.unlock();
    if (sleeping) w->wakeUp();
    return;
  }
  if (threads_ < max_) {
    threads_++;
    lk.unlock();
    auto box = std::make_shared<std::function<void()>>(std::move(task));
    try {
      std::thread([this, box] {
        Worker w;
        work(&w, std::move(*box));
      }).detach();
    } catch (const std::system_error& e) {
      // Out of threads: the task waits for a busy worker instead.
      logf("HTTP worker pool: cannot start a thread: {}", e.what());
      lk.lock();
      threads_--;
      tasks_.push_back(std::move(*box));
      doneCv_.notify_all();
    }
    return;
  }
  // At the ceiling: the task waits for the next worker that finishes.
  tasks_.push_back(std::move(task));
}

bool WorkerPool::takeQueued(std::function<void()>& task) {
  if (tasks_.empty()) return false;
  task = std::move(tasks_.front());
  tasks_.pop_front();
  return true;
}

void WorkerPool::work(Worker* w, std::function<void()> task) {
  std::unique_lock lk(mu_, std::defer_lock);
  for (;;) {
    if (task) runGuarded(task);
    lk.lock();
    if (takeQueued(task)) {
      lk.unlock();
      continue;
    }
    if (stopping_) break;
    w->state.store(Worker::Polling);
    idleWorkers_.push_back(w);
    lk.unlock();

    bool handed = false;
    if (polling_.fetch_add(1) < maxPolling_) {
      auto until = std::chrono::steady_clock::now() + kPollFor;
      for (int i = 0;; i++) {
        if (w->state.load() == Worker::Running) {
          handed = true;
          break;
        }
        if ((i & 31) == 31 && std::chrono::steady_clock::now() >= until) break;
        BD_CPU_RELAX();
      }
    }
    polling_.fetch_sub(1);
    int expect = Worker::Polling;
    if (!handed && w->state.compare_exchange_strong(expect, Worker::Sleeping)) {
      for (;;) {
        if (w->sleep(idle_)) break;
        lk.lock();
        if (w->state.load() != Worker::Sleeping) {
          // Handed a task just now: its wake-up is on the way.
          lk.unlock();
          w->sleep(std::chrono::milliseconds(-1));
          break;
        }
        if (threads_ > keep_) {
          auto it = std::find(idleWorkers_.begin(), idleWorkers_.end(), w);
          if (it != idleWorkers_.end()) idleWorkers_.erase(it);
          threads_--;
          doneCv_.notify_all();
          return;
        }
        lk.unlock();
      }
    }
    // The task was handed over under mu_ before the state changed.
    lk.lock();
    task = std::move(w->task);
    w->task = nullptr;
    if (!task && stopping_) break;
    lk.unlock();
  }
  // Here mu_ is held.
  threads_--;
  doneCv_.notify_all();
}

void WorkerPool::stop() {
  std::unique_lock lk(mu_);
  stopping_ = true;
  // Idle workers get an empty task, which tells them to end.
  std::vector<Worker*> idle;
  idle.swap(idleWorkers_);
  for (Worker* w : idle)
    if (w->state.exchange(Worker::Running) == Worker::Sleeping) w->wakeUp();
  doneCv_.wait(lk, [&] { return threads_ == 0; });
  // Tasks queued at the ceiling that no worker took.
  std::function<void()> t;
  while (takeQueued(t)) {
    lk.unlock();
    runGuarded(t);
    lk.lock();
  }
}

size_t WorkerPool::threads() const {
  std::lock_guard lk(mu_);
  return size_t(threads_);
}

}  // namespace brindlex::httpd::detail
