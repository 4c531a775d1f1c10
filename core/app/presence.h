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

  // A request was admitted.
  void touch(Clock::time_point now = Clock::now());
  // Returns the number of streams open afterwards.
  int streamOpened();
  int streamClosed(Clock::time_point now = Clock::now());
  void bye(Clock::time_point now = Clock::now());
  // Why the process should end now, or empty: the last tab said goodbye more
  // than grace ago and nothing came after it, or nothing was heard for 120 s.
  std::string exitReason(Clock::time_point now, std::chrono::milliseconds grace) const;
  int streams() const;

 private:
  mutable std::mutex mu;
  int streams_ = 0;
  bool everSeen = false;
  Clock::time_point lastSeen;
  std::optional<Clock::time_point> closedAt, byeAt;
};

}  // namespace brindlex
