#include "core/app/presence.h"

#include "internal/base/gofmt.h"

namespace brindlex {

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
