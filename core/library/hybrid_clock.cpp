/*
 * Gives out values that keep rising within the process even when the wall clock stalls or steps
 * back, and takes in outside values through observe; both work on last_ under the mutex.
 */
#include "core/library/hybrid_clock.h"

#include <limits>

#include "internal/base/gofmt.h"

namespace brindlex {

namespace {
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

uint64_t toClock(int64_t millis) {
  if (millis <= 0) return 0;
  // Too large a time is held at the top millisecond with the counter bits clear, so now() can
  // still count up from there.
  if (uint64_t(millis) > (kMax >> 16)) return kMax & ~uint64_t(0xFFFF);
  return uint64_t(millis) << 16;
}
}  // namespace

hybridClock::hybridClock(std::function<int64_t()> wallMillis)
    : wallMillis_(wallMillis ? std::move(wallMillis) : std::function<int64_t()>(nowUnixMillis)) {}

uint64_t hybridClock::wall() const { return toClock(wallMillis_()); }

uint64_t hybridClock::now() {
  uint64_t w = wall();
  std::lock_guard<std::mutex> lock(mu_);
  if (last_ < w) {
    last_ = w;
  } else if (last_ < kMax) {
    // A counter past 0xFFFF carries into the millisecond bits, which keeps the order; at kMax the
    // value repeats.
    ++last_;
  }
  return last_;
}

bool hybridClock::observe(uint64_t v) {
  int64_t ms = wallMillis_();
  // The limit is the last value of the millisecond one day ahead.
  uint64_t limit = toClock(ms > std::numeric_limits<int64_t>::max() - kMaxAheadMillis ? ms : ms + kMaxAheadMillis);
  limit |= 0xFFFF;
  if (v > limit) return false;
  std::lock_guard<std::mutex> lock(mu_);
  if (v > last_) last_ = v;
  return true;
}

hybridClock& logClock() {
  static hybridClock c;
  return c;
}

}  // namespace brindlex
