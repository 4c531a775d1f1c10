/*
 * Answers each request from the kept list, from a rendering already under way, or by rendering
 * now. One mutex, mu_, guards the list, its index and the table of renderings in flight, but is
 * held neither while rendering nor while waiting; each rendering has a lock of its own for handing
 * over its outcome.
 */
#include "core/app/render_cache.h"

#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <optional>

namespace brindlex {

struct renderCache::pending {
  std::mutex mu;
  std::condition_variable done;
  std::optional<Result<RenditionPtr>> out;
};

namespace {

int64_t programBudget() {
#ifdef BRINDLEX_TEST_HOOKS
  // Only a whole positive decimal counts: "400" gives 400, while "400x", "0" and "-5" fall through
  // to kBudget.
  if (const char* v = std::getenv("BRINDLEX_TEST_RENDER_BUDGET"); v && *v) {
    char* end = nullptr;
    long long n = std::strtoll(v, &end, 10);
    if (end && *end == '\0' && n > 0) return int64_t(n);
  }
#endif
  return renderCache::kBudget;
}

// A renderer that throws must not leave its waiters waiting for ever.
Result<RenditionPtr> runRender(const std::function<Result<Rendition>()>& render) {
  try {
    auto r = render();
    if (!r) return r.error();
    return RenditionPtr(std::make_shared<const Rendition>(std::move(r).value()));
  } catch (const std::exception& e) {
    return Error(std::string("rendering failed: ") + e.what());
  }
}

#ifdef BRINDLEX_TEST_HOOKS
thread_local const char* lastOutcome = "";
#define BRINDLEX_OUTCOME(o) lastOutcome = (o)
#else
#define BRINDLEX_OUTCOME(o)
#endif

}  // namespace

renderCache::renderCache() : max_(programBudget()) {}
renderCache::renderCache(int64_t max) : max_(max) {}

Result<RenditionPtr> renderCache::get(const std::string& key, const std::function<Result<Rendition>()>& render) {
  std::shared_ptr<pending> call;
  {
    std::unique_lock lk(mu_);
    if (auto it = items_.find(key); it != items_.end()) {
      // splice moves the node without invalidating iterators, so the one in items_ stays right.
      ll_.splice(ll_.begin(), ll_, it->second);
      BRINDLEX_OUTCOME("hit");
      return it->second->r;
    }
    if (auto it = inflight_.find(key); it != inflight_.end()) {
      call = it->second;
#ifdef BRINDLEX_TEST_HOOKS
      waiters_++;
#endif
      // The renderer needs mu_ to finish, so waiting with it held would deadlock.
      lk.unlock();
      Result<RenditionPtr> shared = [&] {
        std::unique_lock wl(call->mu);
        // The predicate covers an outcome set before the wait began as well as spurious wake-ups.
        call->done.wait(wl, [&] { return call->out.has_value(); });
        return *call->out;
      }();
#ifdef BRINDLEX_TEST_HOOKS
      lk.lock();
      waiters_--;
#endif
      BRINDLEX_OUTCOME("shared");
      return shared;
    }
    call = std::make_shared<pending>();
    inflight_.emplace(key, call);
#ifdef BRINDLEX_TEST_HOOKS
    renders_++;
#endif
  }

  Result<RenditionPtr> out = runRender(render);

  {
    std::lock_guard lk(mu_);
    // Leaving inflight_ and entering items_ under one lock leaves no gap in which another request
    // would render the key again.
    inflight_.erase(key);
    if (out.ok() && int64_t((*out)->Data.size()) < max_ / 4) {
      ll_.push_front(entry{key, *out});
      items_[key] = ll_.begin();
      cur_ += int64_t((*out)->Data.size());
      // With 512 allowed, five entries of 100 and a new one of 127 make 627; dropping two leaves
      // 427. The new entry is at the front and under a quarter, so it is never reached.
      while (cur_ > max_ && !ll_.empty()) {
        entry& last = ll_.back();
        cur_ -= int64_t(last.r->Data.size());
        items_.erase(last.key);
        ll_.pop_back();
      }
    }
  }
  {
    // Set under the lock so that a waiter between its test and its sleep cannot miss the
    // notification.
    std::lock_guard wl(call->mu);
    call->out = out;
  }
  call->done.notify_all();
  BRINDLEX_OUTCOME("rendered");
  return out;
}

#ifdef BRINDLEX_TEST_HOOKS
int64_t renderCache::bytesForTest() const {
  std::lock_guard lk(mu_);
  return cur_;
}
size_t renderCache::entriesForTest() const {
  std::lock_guard lk(mu_);
  return items_.size();
}
uint64_t renderCache::rendersForTest() const {
  std::lock_guard lk(mu_);
  return renders_;
}
size_t renderCache::waitersForTest() const {
  std::lock_guard lk(mu_);
  return waiters_;
}
const char* renderCache::takeOutcomeForTest() {
  const char* o = lastOutcome;
  lastOutcome = "";
  return o;
}
#endif

}  // namespace brindlex
