/*
 * Holds the process-wide thread limit, which starts at the processor count and is kept between 1
 * and that count. In test builds it also tallies each pool's workers over the lifetime of the
 * poolWorker objects.
 */
#include "core/frame/threads.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

namespace brindlex {

namespace {

// A function-local static, so that a pool started during start-up finds it set.
std::atomic<int>& threadLimit() {
  static std::atomic<int> n{cpus()};
  return n;
}

#ifdef BRINDLEX_TEST_HOOKS
struct poolCount {
  std::atomic<int> busy{0}, peak{0}, started{0};
};
poolCount& countOf(Pool p) {
  static poolCount counts[int(Pool::Count)];
  return counts[int(p)];
}
#endif

}  // namespace

int cpus() {
  static const int n = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask comes first: a process confined to 4 of 16 processors counts 4. If the
    // call fails, the library's count serves, raised to 1 when it reports 0.
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    return std::max(1, int(std::thread::hardware_concurrency()));
  }();
  return n;
}

int coreLimit(int cpus, int coresPct) {
  long n = std::lround(double(cpus) * double(coresPct) / 100);
  return int(std::clamp<long>(n, 1, std::max(cpus, 1)));
}

int allowedThreads() { return threadLimit().load(std::memory_order_relaxed); }

void setAllowedThreads(int n) { threadLimit().store(std::clamp(n, 1, cpus()), std::memory_order_relaxed); }

poolWorker::poolWorker(Pool p) : p_(p) {
#ifdef BRINDLEX_TEST_HOOKS
  poolCount& c = countOf(p);
  c.started.fetch_add(1);
  int now = c.busy.fetch_add(1) + 1;
  // A failed exchange reloads seen, so the loop ends once this count is stored or another thread
  // has stored one at least as high.
  for (int seen = c.peak.load(); now > seen && !c.peak.compare_exchange_weak(seen, now);) {
  }
#endif
}

poolWorker::~poolWorker() {
#ifdef BRINDLEX_TEST_HOOKS
  countOf(p_).busy.fetch_sub(1);
#endif
}

#ifdef BRINDLEX_TEST_HOOKS
int testPoolPeak(Pool p) { return countOf(p).peak.load(); }
int testPoolStarted(Pool p) { return countOf(p).started.load(); }
void testPoolReset(Pool p) {
  // The peak restarts from the workers still busy, not from zero, because their destructors have
  // yet to lower busy.
  countOf(p).peak.store(countOf(p).busy.load());
  countOf(p).started.store(0);
}
#endif

}  // namespace brindlex
