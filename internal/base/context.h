// What a long piece of work is told from outside: stop now (a stop token),
// and optionally by when it must be done (a deadline).
#pragma once
#include <chrono>
#include <optional>
#include <stop_token>

namespace brindlex {

struct Context {
  using Clock = std::chrono::steady_clock;
  std::stop_token stop;
  std::optional<Clock::time_point> deadline;

  static Context background() { return {}; }
  static Context withTimeout(Clock::duration d) { return Context{{}, Clock::now() + d}; }
  static Context withStop(std::stop_token st) { return Context{std::move(st), std::nullopt}; }
  // The same context with a deadline no later than now + d.
  Context timeout(Clock::duration d) const {
    Context c = *this;
    auto t = Clock::now() + d;
    if (!c.deadline || t < *c.deadline) c.deadline = t;
    return c;
  }
  bool cancelled() const { return stop.stop_requested(); }
  bool expired() const { return deadline && Clock::now() >= *deadline; }
};

}  // namespace brindlex
