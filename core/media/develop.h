// The RAW develop scheduler: which develops run now, how many side by side,
// when one may take every core, and when a read-ahead develop is paused or
// cancelled because the user has moved on. The develops themselves belong to
// an engine; this build has none, so every develop fails at once.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/media/rendition.h"
#include "internal/base/error.h"

namespace brindlex {

inline constexpr const char* kNoDevelopEngine = "RAW developing isn't in this build";
inline constexpr const char* kDevelopUnwanted = "develop cancelled: no longer wanted";

// The engine's handle on one develop. The scheduler calls these with its lock
// held, so they must be quick and must not call back into the scheduler.
class devCtl {
 public:
  virtual ~devCtl() = default;
  virtual void Cancel() = 0;
  virtual void Pause() = 0;
  virtual void Resume() = 0;
};

// A develop engine: four operations, any of which may be absent.
struct devEngine {
  // A control for the next develop.
  std::function<std::shared_ptr<devCtl>()> newCtl;
  // Develops path on one slot, honouring Pause, Resume and Cancel of ctl
  // (null when there is no newCtl).
  std::function<Result<Rendition>(const std::string& path, const std::shared_ptr<devCtl>& ctl)> develop;
  // Develops path on every core.
  std::function<Result<Rendition>(const std::string& path)> developAll;
  // The RAW file's pixel count; below 1 when unknown.
  std::function<int64_t(const std::string& path)> pixels;
};

// One processor left free, and one slot per 1800 MiB of memory when the
// memory is known (0: unknown); never less than 1.
int defaultDevSlots(int processors, uint64_t memTotal);
// The same for this machine.
int defaultDevSlots();

// A job as the scheduler holds it, for looking on.
struct devJobState {
  std::string key;
  int pri = 0;
  int stale = 0;
  bool running = false;
  bool paused = false;
  bool done = false;
};

// What the scheduler has learned of develop times.
struct devEstimates {
  double oneMsMP = 0, allMsMP = 0;
  int oneN = 0, allN = 0;
};

class devScheduler {
 public:
  // processors: the machine's logical processors, for the choice of an
  // all-core develop and for when a timing is worth learning.
  devScheduler(int slots, devEngine engine, int processors);
  devScheduler(int slots, devEngine engine);

  // Whether the engine can develop at all.
  bool hasEngine() const { return bool(engine_.develop); }

  // Develops path and waits for it. priority: 2 the picture on screen, 1
  // wanted soon, 0 read-ahead.
  Result<Rendition> develop(const std::string& path, int priority);
  // Raises the priority of path's jobs to priority; never lowers it.
  void bump(const std::string& path, int priority);
  // Marks which jobs are still wanted; one missed three times in a row is
  // cancelled.
  void focus(const std::set<std::string>& wanted);

  // Learns a develop time of path, in milliseconds, on all cores or on one slot.
  void record(bool all, const std::string& path, double ms);

  devEstimates estimates() const;
  // The queued and running jobs in arrival order.
  std::vector<devJobState> jobs() const;

 private:
  struct devJob {
    std::string key;
    int pri = 0;
    uint64_t seq = 0;
    int stale = 0;
    bool running = false;
    bool paused = false;
    bool pausedOnce = false;
    std::shared_ptr<devCtl> ctl;
    bool done = false;
  };
  using jobIt = std::list<devJob>::iterator;

  bool mayStartLocked(jobIt j) const;
  void pauseLocked(devJob& j);
  void resumeLocked(devJob& j);
  void pauseReadAheadLocked();
  void resumeReadAheadLocked();
  double megapixels(const std::string& path) const;
  void recordLocked(bool all, double megapixels, double ms);

  const devEngine engine_;
  const int processors_;

  mutable std::mutex mu;
  std::condition_variable cond;
  uint64_t seq = 0;
  int slots = 1;
  std::list<devJob> jobs_;
  int allCores = 0;
  double oneMsMP = 0, allMsMP = 0;
  int oneN = 0, allN = 0;
};

// The process's scheduler. Start-up installs it; before that (and in tests
// that never do) it is one without an engine.
std::shared_ptr<devScheduler> theDevScheduler();
void setDevScheduler(std::shared_ptr<devScheduler> s);

}  // namespace brindlex
