// The pause a background loop takes after each item, so that background
// work stays near the processor share the user chose.
#pragma once
#include <chrono>

namespace brindlex {

using paceClock = std::chrono::steady_clock;

// The processor share (percent) pace keeps to; the resource settings set it.
void setPaceShare(int cpuPct);
int paceShare();
// The pause after an item that took `took`, at a processor share of cpuPct.
std::chrono::nanoseconds pacePause(std::chrono::nanoseconds took, int cpuPct);
// The pause pace would take now for an item begun at start, at the current share.
std::chrono::nanoseconds paceFor(paceClock::time_point start, paceClock::time_point now);
// Pauses the calling thread after an item begun at start.
void pace(paceClock::time_point start);

}  // namespace brindlex
