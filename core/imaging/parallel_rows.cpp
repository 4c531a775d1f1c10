#include "core/imaging/parallel_rows.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/frame/threads.h"

namespace brindlex {
namespace {

struct Batch {
  const std::function<void(int, int)>* fn;
  int rows = 0, band = 0, bands = 0;
  std::atomic<int> next{0};
  std::atomic<int> done{0};
  std::mutex mu;
  std::condition_variable cv;

  // Claims and runs one band; false when none was left to claim.
  bool runOne() {
    int i = next.fetch_add(1, std::memory_order_relaxed);
    if (i >= bands) return false;
    int first = i * band, end = std::min(rows, first + band);
    {
      poolWorker busy(Pool::Rows);
      (*fn)(first, end);
    }
    if (done.fetch_add(1, std::memory_order_acq_rel) + 1 == bands) {
      std::lock_guard<std::mutex> g(mu);
      cv.notify_all();
    }
    return true;
  }
  bool claimedAll() const { return next.load(std::memory_order_relaxed) >= bands; }
};

// Workers live for the whole process; they help whichever batch is first in
// the queue. A batch leaves the queue once all its bands are claimed. The
// pool grows to the thread limit as batches come and only its first
// limit − 1 workers take bands (each caller works too), so a lowered limit
// holds from the next band on.
class RowPool {
 public:
  void run(const std::shared_ptr<Batch>& b) {
    int helpers = allowedThreads() - 1;
    bool idleExtra;
    {
      std::lock_guard<std::mutex> g(mu_);
      queue_.push_back(b);
      for (; started_ < helpers; started_++) {
        int index = started_;
        std::thread([this, index] { work(index); }).detach();
      }
      idleExtra = started_ > helpers;
    }
    // Workers past a lowered limit ignore a wake-up, so then every worker is woken.
    if (idleExtra || b->bands - 1 >= helpers)
      cv_.notify_all();
    else
      for (int i = 1; i < b->bands; i++) cv_.notify_one();
    while (b->runOne()) {
    }
    {
      std::lock_guard<std::mutex> g(mu_);
      auto it = std::find(queue_.begin(), queue_.end(), b);
      if (it != queue_.end()) queue_.erase(it);
    }
    std::unique_lock<std::mutex> l(b->mu);
    b->cv.wait(l, [&] { return b->done.load(std::memory_order_acquire) == b->bands; });
  }

 private:
  void work(int index) {
    for (;;) {
      std::shared_ptr<Batch> b;
      {
        std::unique_lock<std::mutex> l(mu_);
        cv_.wait(l, [&] { return !queue_.empty() && index < allowedThreads() - 1; });
        b = queue_.front();
        if (b->claimedAll()) {
          queue_.pop_front();
          continue;
        }
      }
      while (b->runOne()) {
      }
      std::lock_guard<std::mutex> g(mu_);
      auto it = std::find(queue_.begin(), queue_.end(), b);
      if (it != queue_.end()) queue_.erase(it);
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Batch>> queue_;
  int started_ = 0;  // workers made so far, guarded by mu_
};

RowPool& pool() {
  // Never destroyed: detached workers may still be waiting at exit.
  static RowPool* p = new RowPool();
  return *p;
}

}  // namespace

int rowProcessors() { return allowedThreads(); }

int rowBands(int rows) {
  if (rows <= 0) return 0;
  int w = std::clamp(rows / 32, 1, allowedThreads());
  int band = (rows + w - 1) / w;
  return (rows + band - 1) / band;
}

void parallelRows(int rows, const std::function<void(int, int)>& band) {
  if (rows <= 0) return;
  int workers = std::clamp(rows / 32, 1, allowedThreads());
  int len = (rows + workers - 1) / workers;
  int bands = (rows + len - 1) / len;
  if (bands == 1) {
    poolWorker busy(Pool::Rows);
    band(0, rows);
    return;
  }
  auto b = std::make_shared<Batch>();
  b->fn = &band;
  b->rows = rows;
  b->band = len;
  b->bands = bands;
  pool().run(b);
}

}  // namespace brindlex
