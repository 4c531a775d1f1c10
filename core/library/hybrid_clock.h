// The hybrid logical clock that orders metadata records made on several
// devices: Unix milliseconds shifted left by 16 bits plus a counter.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>

namespace brindlex {

class hybridClock {
 public:
  // wallMillis answers the current Unix time in milliseconds.
  explicit hybridClock(std::function<int64_t()> wallMillis = {});

  // The next value: above every value made or observed, never below the wall clock.
  uint64_t now();
  // Raises the clock to a value read from a file or a peer. A value more than
  // one day ahead of the wall clock is refused (false), so one forged record
  // cannot pin the clock in the future.
  bool observe(uint64_t v);

  static constexpr int64_t kMaxAheadMillis = 24 * 60 * 60 * 1000;

 private:
  uint64_t wall() const;
  std::function<int64_t()> wallMillis_;
  std::mutex mu_;
  uint64_t last_ = 0;
};

// The one clock of the process: log records, note events and show records.
hybridClock& logClock();

}  // namespace brindlex
