#include "core/app/presence.h"

#include <cstdlib>

#include "internal/base/gofmt.h"
#include "internal/base/log.h"

namespace brindlex {

presence::presence() {
#ifdef BRINDLEX_TEST_HOOKS
  ownClock_ = std::getenv("BRINDLEX_TEST_PRESENCE_CLOCK") != nullptr;
#endif
  // On a whole check, so that every later check lies kCheckEvery after the one before.
  clock_ = std::chrono::floor<std::chrono::milliseconds>(Clock::now());
  clock_ -= clock_.time_since_epoch() % kCheckEvery;
}

presence::Clock::time_point presence::now() {
  if (!ownClock_) return Clock::now();
  std::lock_guard lock(mu);
  clock_ += std::chrono::nanoseconds(1);
  return clock_;
}

presence::Clock::time_point presence::check() {
  if (!ownClock_) return Clock::now();
  std::lock_guard lock(mu);
  checks_++;
  clock_ = Clock::time_point() + (clock_.time_since_epoch() / kCheckEvery + 1) * kCheckEvery;
  if (byeAt)
    logf("test: presence check {}: {} ms since the goodbye", checks_,
         std::chrono::ceil<std::chrono::milliseconds>(clock_ - *byeAt).count());
  return clock_;
}

void presence::touch(Clock::time_point now) {
  std::lock_guard lock(mu);
  everSeen = true;
  lastSeen = now;
}

int presence::streamOpened() {
  std::lock_guard lock(mu);
  return ++streams_;
}

int presence::streamClosed(Clock::time_point now) {
  std::lock_guard lock(mu);
  closedAt = now;
  return --streams_;
}

void presence::bye(Clock::time_point now) {
  std::lock_guard lock(mu);
  byeAt = now;
}

int presence::streams() const {
  std::lock_guard lock(mu);
  return streams_;
}

std::string presence::exitReason(Clock::time_point now, std::chrono::milliseconds grace) const {
  std::lock_guard lock(mu);
  if (!everSeen || streams_ > 0) return "";
  if (byeAt && lastSeen <= *byeAt && now - *byeAt > grace) return "browser tab closed";
  bool closedLongAgo = !closedAt || now - *closedAt > kSilenceLimit;
  if (now - lastSeen > kSilenceLimit && closedLongAgo)
    return "nothing heard from the browser for " + goDuration(kSilenceLimit);
  return "";
}

}  // namespace brindlex
