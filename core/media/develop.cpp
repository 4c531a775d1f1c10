/*
 * Decides when each RAW develop may run and hands the work to an engine on the caller's own
 * thread. A call either takes every core, with read-ahead paused meanwhile, or queues a job and
 * sleeps on the condition variable until priority, arrival order and free slots let it start.
 * Other threads reprioritise, pause or cancel jobs through the shared list, then wake the waiters
 * to judge again. One mutex guards the list, the all-core count and the timing averages; it is
 * released around the develop itself, and methods ending in Locked expect it held.
 */
#include "core/media/develop.h"

#include <algorithm>
#include <chrono>

#include "core/frame/threads.h"
#include "core/platform/platform.h"
#include "internal/base/files.h"
#include "internal/base/log.h"

namespace brindlex {

namespace {

constexpr uint64_t kBytesPerSlot = 1800ull << 20;
constexpr double kAssumedMegapixels = 45;
// An all-core develop is chosen while it beats a slot per megapixel by this.
constexpr double kAllCoreGain = 1.7;
constexpr int kStaleCancel = 3;

double nowMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int defaultDevSlots(int processors, uint64_t memTotal) {
  // Signed arithmetic lets 0 processors give -1, which the last line lifts to 1.
  int64_t n = int64_t(processors) - 1;
  if (memTotal != 0) n = std::min<int64_t>(n, int64_t(memTotal / kBytesPerSlot));
  return int(std::max<int64_t>(n, 1));
}

int defaultDevSlots() { return defaultDevSlots(cpus(), memTotal()); }

// With a slot count below 1, jobs under priority 2 could never start, hence the clamp.
devScheduler::devScheduler(int slots, devEngine engine, int processors)
    : engine_(std::move(engine)), processors_(std::max(processors, 1)), slots(std::max(slots, 1)) {}

devScheduler::devScheduler(int slots, devEngine engine) : devScheduler(slots, std::move(engine), cpus()) {}

Result<Rendition> devScheduler::develop(const std::string& path, int priority) {
  if (!engine_.develop) return Error(kNoDevelopEngine);
  std::unique_lock lock(mu);

  // Until both ways have been timed, all cores are tried. After that 20 against 10 ms per
  // megapixel qualifies (20 >= 17), 15 against 10 doesn't.
  if (priority == 2 && engine_.developAll && processors_ >= 4 &&
      (oneN == 0 || allN == 0 || oneMsMP >= kAllCoreGain * allMsMP)) {
    allCores++;
    pauseReadAheadLocked();
    lock.unlock();
    cond.notify_all();
    double t0 = nowMs();
    auto out = engine_.developAll(path);
    double ms = nowMs() - t0;
    // The pixel count reads the file, so it is taken before the lock.
    double mp = out.ok() ? megapixels(path) : 0;
    lock.lock();
    if (out.ok()) recordLocked(true, mp, ms);
    allCores--;
    resumeReadAheadLocked();
    lock.unlock();
    cond.notify_all();
    return out;
  }

  seq++;
  auto ctl = engine_.newCtl ? engine_.newCtl() : nullptr;
  // List iterators survive inserts and erases of other jobs, so this one stays valid while the
  // lock is released.
  jobIt job = jobs_.insert(jobs_.end(), devJob{path, priority, seq, 0, false, false, false, ctl, false});
  for (;;) {
    // Set by focus for a job still waiting; the erase is left to the job's own thread, which still
    // holds the iterator.
    if (job->done) {
      jobs_.erase(job);
      lock.unlock();
      cond.notify_all();
      return Error(kDevelopUnwanted);
    }
    if (mayStartLocked(job)) break;
    cond.wait(lock);
  }

  job->running = true;
  int running = 0;
  for (const devJob& j : jobs_) running += j.running;
  // A job that starts during an all-core develop enters the engine already paused.
  if (allCores > 0 && job->pri != 2) pauseLocked(*job);
  lock.unlock();
  // Once this job no longer waits, the next in line may be free to start.
  cond.notify_all();

  double t0 = nowMs();
  auto out = engine_.develop(path, ctl);
  double ms = nowMs() - t0;
  double mp = out.ok() ? megapixels(path) : 0;

  lock.lock();
  // Crowded or paused runs would inflate the average. With 8 processors at most 2 jobs may have
  // been running at the start, with 4 only this one.
  if (out.ok() && !job->pausedOnce && running <= std::max(1, processors_ / 4)) recordLocked(false, mp, ms);
  bool unwanted = job->stale >= kStaleCancel;
  jobs_.erase(job);
  lock.unlock();
  cond.notify_all();
  if (!out.ok() && unwanted) return Error(kDevelopUnwanted);
  return out;
}

bool devScheduler::mayStartLocked(jobIt job) const {
  if (job->pri != 2) {
    int unpaused = 0, running = 0;
    for (const devJob& j : jobs_) {
      running += j.running;
      unpaused += j.running && !j.paused;
    }
    // Paused jobs give up their slot but are still in the engine, so the total is capped too: with
    // 2 slots, 4 running jobs bar another one below priority 2.
    if (unpaused >= slots || running >= 2 * slots) return false;
  }
  for (auto it = jobs_.begin(); it != jobs_.end(); ++it) {
    if (it == job || it->running || it->done) continue;
    if (it->pri > job->pri || (it->pri == job->pri && it->seq < job->seq)) return false;
  }
  return true;
}

void devScheduler::pauseLocked(devJob& j) {
  j.paused = true;
  j.pausedOnce = true;
  if (j.ctl) j.ctl->Pause();
}

void devScheduler::resumeLocked(devJob& j) {
  j.paused = false;
  if (j.ctl) j.ctl->Resume();
}

void devScheduler::pauseReadAheadLocked() {
  for (devJob& j : jobs_)
    if (j.running && !j.paused && j.pri != 2) pauseLocked(j);
}

void devScheduler::resumeReadAheadLocked() {
  // All-core develops may overlap; only the last to end resumes the others.
  if (allCores > 0) return;
  for (devJob& j : jobs_)
    if (j.running && j.paused && j.stale == 0) resumeLocked(j);
}

void devScheduler::bump(const std::string& path, int priority) {
  {
    std::lock_guard lock(mu);
    for (devJob& j : jobs_) {
      if (j.done || j.key != path || j.pri >= priority) continue;
      j.pri = priority;
      j.stale = 0;
      if (j.running && j.paused) resumeLocked(j);
    }
  }
  cond.notify_all();
}

void devScheduler::focus(const std::set<std::string>& wanted) {
  std::vector<std::string> cancelled;
  {
    std::lock_guard lock(mu);
    for (devJob& j : jobs_) {
      if (j.done) continue;
      if (wanted.count(j.key)) {
        if (j.stale > 0) {
          j.stale = 0;
          j.pri = 0;
          if (j.running && j.paused && allCores == 0) resumeLocked(j);
        } else if (j.pri == 2) {
          j.pri = 1;
        }
        continue;
      }
      j.stale++;
      j.pri = -1;
      // Paused through its control too, so that it really stops using a slot.
      if (j.running && !j.paused) pauseLocked(j);
      // Equality cancels and logs once, while later misses go on counting.
      if (j.stale == kStaleCancel) {
        if (j.ctl) j.ctl->Cancel();
        if (!j.running) j.done = true;
        cancelled.push_back(baseName(j.key));
      }
    }
  }
  cond.notify_all();
  for (const auto& name : cancelled) logf("develop {}: cancelled, no longer wanted", name);
}

double devScheduler::megapixels(const std::string& path) const {
  int64_t px = engine_.pixels ? engine_.pixels(path) : 0;
  return px < 1 ? kAssumedMegapixels : double(px) / 1e6;
}

void devScheduler::record(bool all, const std::string& path, double ms) {
  double mp = megapixels(path);
  std::lock_guard lock(mu);
  recordLocked(all, mp, ms);
}

void devScheduler::recordLocked(bool all, double mp, double ms) {
  double x = ms / mp;
  double& est = all ? allMsMP : oneMsMP;
  int& n = all ? allN : oneN;
  // The first sample stands as it is; after that, 10 followed by 20 gives 0.3 * 20 + 0.7 * 10 =
  // 13.
  est = n == 0 ? x : 0.3 * x + 0.7 * est;
  n++;
}

devEstimates devScheduler::estimates() const {
  std::lock_guard lock(mu);
  return {oneMsMP, allMsMP, oneN, allN};
}

std::vector<devJobState> devScheduler::jobs() const {
  std::lock_guard lock(mu);
  std::vector<devJobState> out;
  for (const devJob& j : jobs_) out.push_back({j.key, j.pri, j.stale, j.running, j.paused, j.done});
  return out;
}

namespace {

std::mutex installedMu;

std::shared_ptr<devScheduler>& installed() {
  static std::shared_ptr<devScheduler> s;
  return s;
}

}  // namespace

// Hands out a shared pointer, so a scheduler replaced by setDevScheduler lives on for callers
// still holding it.
std::shared_ptr<devScheduler> theDevScheduler() {
  std::lock_guard lock(installedMu);
  auto& s = installed();
  if (!s) s = std::make_shared<devScheduler>(defaultDevSlots(), devEngine{});
  return s;
}

void setDevScheduler(std::shared_ptr<devScheduler> s) {
  std::lock_guard lock(installedMu);
  installed() = std::move(s);
}

}  // namespace brindlex
