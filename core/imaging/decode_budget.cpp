/*
 * Admits decodes through a ticket queue: each caller takes a number under the lock and sleeps
 * until that number is served and its cost fits. Both admit and release wake all the waiters,
 * because the one whose turn it is cannot be singled out on a shared condition variable.
 */
#include "core/imaging/decode_budget.h"

#include <cstdlib>

namespace brindlex {

void decodeBudget::admit(int64_t cost) {
  if (cost < 0) cost = 0;
  std::unique_lock lk(mu_);
  uint64_t ticket = nextTicket_++;
  // Without the test for 0, a cost above max_ would never fit, and the queue behind it would stand
  // still for ever.
  turn_.wait(lk, [&] { return serving_ == ticket && (inFlight_ == 0 || inFlight_ + cost <= max_); });
  inFlight_ += cost;
  serving_++;
  lk.unlock();
  // The next in line may fit beside this one.
  turn_.notify_all();
}

void decodeBudget::release(int64_t cost) {
  if (cost < 0) cost = 0;
  {
    std::lock_guard lk(mu_);
    inFlight_ -= cost;
  }
  turn_.notify_all();
}

int64_t decodeBudget::inFlight() const {
  std::lock_guard lk(mu_);
  return inFlight_;
}

size_t decodeBudget::waiting() const {
  std::lock_guard lk(mu_);
  return size_t(nextTicket_ - serving_);
}

decodeBudget& pictureDecodeBudget() {
  static decodeBudget* b = [] {
    int64_t bytes = decodeBudget::kProgramBytes;
#ifdef BRINDLEX_TEST_HOOKS
    if (const char* v = std::getenv("BRINDLEX_TEST_DECODE_BUDGET"); v && *v) {
      char* end = nullptr;
      long long n = std::strtoll(v, &end, 10);
      if (end && *end == '\0' && n > 0) bytes = n;
    }
#endif
    return new decodeBudget(bytes);
  }();
  return *b;
}

}  // namespace brindlex
