/*
 * Turns the time an item took into a proportional sleep. The share sits in one process-wide
 * atomic, so loops on several threads can read it while a setting changes it, without a lock.
 */
#include "core/frame/pace.h"

#include <atomic>
#include <thread>

namespace brindlex {

namespace {
std::atomic<int> share{90};
}

void setPaceShare(int cpuPct) { share.store(cpuPct); }
int paceShare() { return share.load(); }

std::chrono::nanoseconds pacePause(std::chrono::nanoseconds took, int cpuPct) {
  if (cpuPct >= 100 || took.count() <= 0) return std::chrono::nanoseconds(0);
  // An item of 200 ms at a share of 90 gives 200 × 10 / 100 = 20 ms.
  double ns = double(took.count()) * double(100 - cpuPct) / 100;
  return std::chrono::nanoseconds(int64_t(ns));
}

std::chrono::nanoseconds paceFor(paceClock::time_point start, paceClock::time_point now) {
  return pacePause(std::chrono::duration_cast<std::chrono::nanoseconds>(now - start), paceShare());
}

void pace(paceClock::time_point start) {
  auto pause = paceFor(start, paceClock::now());
  if (pause.count() > 0) std::this_thread::sleep_for(pause);
}

}  // namespace brindlex
