// A develop engine for the scheduler's tests. Gated: every develop waits
// until the test releases its path, and fails then if it was cancelled. Stepping:
// every develop takes a fixed number of small steps on its own, standing still
// while paused. Either way every control call is recorded.
#pragma once
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/media/develop.h"

namespace brindlex::testing {

inline constexpr const char* kEngineStopped = "the engine stopped this develop";

class fakeDevEngine {
 public:
  enum class mode { gated, stepping };

  fakeDevEngine(mode m, bool allCores, int steps = 0) : mode_(m), allCores_(allCores), steps_(steps) {}

  // The engine's operations, bound to this fake (which must outlive them).
  devEngine engine() {
    devEngine e;
    e.newCtl = [this] {
      auto c = std::make_shared<ctl>(this);
      std::lock_guard lock(mu);
      ctls.push_back(c);
      cv.notify_all();
      return std::shared_ptr<devCtl>(c);
    };
    e.develop = [this](const std::string& path, const std::shared_ptr<devCtl>& c) {
      return run(path, static_cast<ctl*>(c.get()));
    };
    if (allCores_) e.developAll = [this](const std::string& path) { return run(path + " (all cores)", nullptr); };
    return e;
  }

  // Gated: lets the develop of path (or its all-core develop) finish.
  void release(const std::string& path) {
    std::lock_guard lock(mu);
    released.insert(path);
    cv.notify_all();
  }

  // Names the control made last (a control is made before its path is known).
  void nameLast(const std::string& name) {
    std::lock_guard lock(mu);
    if (!ctls.empty()) ctls.back()->name = name;
  }

  // Controls made plus all-core develops begun: every develop call adds one.
  size_t arrivals() const {
    std::lock_guard lock(mu);
    return arrivalsLocked();
  }
  size_t controlsMade() const {
    std::lock_guard lock(mu);
    return ctls.size();
  }
  // Paths in the order their develops entered the engine.
  std::vector<std::string> starts() const {
    std::lock_guard lock(mu);
    return started;
  }
  // The control calls so far, as "Pause a".
  std::vector<std::string> calls() const {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const auto& [c, op] : callLog) out.push_back(op + " " + c->name);
    return out;
  }
  int inEngine() const {
    std::lock_guard lock(mu);
    return busy;
  }
  int peakInEngine() const {
    std::lock_guard lock(mu);
    return peak;
  }

  // For predicates of waitFor, which run with the fake's lock held.
  size_t arrivalsLocked() const { return ctls.size() + allStarted; }
  size_t startCountLocked() const { return started.size(); }

  // Waits until pred holds (called with the fake's lock held); false only
  // when it never does, so that a broken scheduler fails instead of hanging.
  template <typename Pred>
  bool waitFor(Pred pred) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(60), pred);
  }

 private:
  struct ctl : devCtl {
    explicit ctl(fakeDevEngine* e) : e(e) {}
    void Cancel() override {
      note("Cancel", [this] { cancelled = true; });
    }
    void Pause() override {
      note("Pause", [this] { paused = true; });
    }
    void Resume() override {
      note("Resume", [this] { paused = false; });
    }
    template <typename F>
    void note(const char* op, F change) {
      std::lock_guard lock(e->mu);
      change();
      e->callLog.emplace_back(this, op);
      e->cv.notify_all();
    }
    fakeDevEngine* e;
    std::string name = "?";
    bool paused = false, cancelled = false;
  };

  Result<Rendition> run(const std::string& what, ctl* c) {
    std::unique_lock lock(mu);
    started.push_back(what);
    if (!c) allStarted++;
    if (c && c->name == "?") c->name = what;
    peak = std::max(peak, ++busy);
    cv.notify_all();
    bool stopped = false;
    if (mode_ == mode::gated) {
      cv.wait(lock, [&] { return released.count(what) > 0; });
      stopped = c && c->cancelled;
    } else {
      for (int i = 0; i < steps_ && !stopped; i++) {
        cv.wait(lock, [&] { return !c || !c->paused || c->cancelled; });
        stopped = c && c->cancelled;
        lock.unlock();
        std::this_thread::yield();
        lock.lock();
      }
    }
    busy--;
    cv.notify_all();
    if (stopped) return Error(kEngineStopped);
    return Rendition{"developed " + what, "image/jpeg"};
  }

  const mode mode_;
  const bool allCores_;
  const int steps_;
  mutable std::mutex mu;
  std::condition_variable cv;
  std::vector<std::shared_ptr<ctl>> ctls;
  std::vector<std::pair<ctl*, std::string>> callLog;
  std::vector<std::string> started;
  std::set<std::string> released;
  size_t allStarted = 0;
  int busy = 0, peak = 0;
};

}  // namespace brindlex::testing
