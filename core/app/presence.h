// Whether the user still has the interface open: open event streams, the
// last admitted request and the last goodbye. The idle exit decides from it.
#pragma once
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace brindlex {

inline constexpr auto kSilenceLimit = std::chrono::seconds(120);

class presence {
 public:
  using Clock = std::chrono::steady_clock;
  // How often the presence watcher checks.
  static constexpr auto kCheckEvery = std::chrono::milliseconds(500);

  presence();
  // A request was admitted.
  void touch() { touch(now()); }
  void touch(Clock::time_point now);
  // Returns the number of streams open afterwards.
  int streamOpened();
  int streamClosed() { return streamClosed(now()); }
  int streamClosed(Clock::time_point now);
  void bye() { bye(now()); }
  void bye(Clock::time_point now);
  // Why the process should end now, or empty: the last tab said goodbye more
  // than grace ago and nothing came after it, or nothing was heard for 120 s.
  std::string exitReason(Clock::time_point now, std::chrono::milliseconds grace) const;
  int streams() const;
  Clock::time_point now();
  // The time of one check of the presence watcher. In a test build with
  // BRINDLEX_TEST_PRESENCE_CLOCK set, presence keeps a clock of its own that
  // only the checks move on, by kCheckEvery each (other readings between two
  // checks go up by a nanosecond each, keeping their order), and every check
  // logs "test: presence check N: M ms since the goodbye" once a goodbye came;
  // so the idle exit is told in checks, however loaded the machine is.
  Clock::time_point check();

 private:
  mutable std::mutex mu;
  int streams_ = 0;
  bool everSeen = false;
  Clock::time_point lastSeen;
  std::optional<Clock::time_point> closedAt, byeAt;
  bool ownClock_ = false;
  int64_t checks_ = 0;
  Clock::time_point clock_;
};

}  // namespace brindlex
