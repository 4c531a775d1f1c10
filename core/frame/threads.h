// How many threads the program's work may run at once, and, in test builds,
// how many workers each pool has in use.
#pragma once

namespace brindlex {

// Logical processors of the machine (those this process may run on), taken once.
int cpus();
// cpus × coresPct / 100, rounded half away from zero, within 1 and cpus.
int coreLimit(int cpus, int coresPct);
// How many threads the program's work may run at once. Every worker pool
// reads it when a piece of work starts, so a change holds from the next one.
int allowedThreads();
// Sets the limit (kept within 1 and cpus); the resource settings call it.
void setAllowedThreads(int n);

// The worker pools of the program, for the test-build counters.
enum class Pool { Meta, Rows, Count };

// Counts a worker of pool as busy for its lifetime. Test builds keep the
// number busy now and the most seen at once; other builds compile it away.
class poolWorker {
 public:
  explicit poolWorker(Pool p);
  ~poolWorker();
  poolWorker(const poolWorker&) = delete;
  poolWorker& operator=(const poolWorker&) = delete;

 private:
  [[maybe_unused]] Pool p_;
};

#ifdef BRINDLEX_TEST_HOOKS
// The most workers of pool busy at once, and how many started, since the last reset.
int testPoolPeak(Pool p);
int testPoolStarted(Pool p);
void testPoolReset(Pool p);
#endif

}  // namespace brindlex
