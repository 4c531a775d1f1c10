// Rendered pictures kept in memory within a byte budget, most recently used
// first. Concurrent requests for one key wait for a single rendering and
// share its outcome; failures are never kept, so the next request tries again.
#pragma once
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/media/rendition.h"
#include "internal/base/error.h"

namespace brindlex {

// Renditions are shared read-only by the cache and every reply that uses them.
using RenditionPtr = std::shared_ptr<const Rendition>;

class renderCache {
 public:
  static constexpr int64_t kBudget = int64_t(512) << 20;

  // The program's cache: 512 MiB (test builds: BRINDLEX_TEST_RENDER_BUDGET bytes when set).
  renderCache();
  explicit renderCache(int64_t max);
  renderCache(const renderCache&) = delete;
  renderCache& operator=(const renderCache&) = delete;

  // The cached rendition of key, or the outcome of the one rendering of it
  // under way, or of running render now (outside the lock). A rendition of a
  // quarter of the budget or more is returned but not kept.
  Result<RenditionPtr> get(const std::string& key, const std::function<Result<Rendition>()>& render);

  int64_t budget() const { return max_; }

#ifdef BRINDLEX_TEST_HOOKS
  // The byte total of the cached renditions, and renderings run so far.
  int64_t bytesForTest() const;
  size_t entriesForTest() const;
  uint64_t rendersForTest() const;
  // Requests waiting now for a rendering in flight.
  size_t waitersForTest() const;
  // How this thread's last get since the previous call was answered: "hit"
  // (kept), "shared" (a rendering in flight), "rendered", or "" for none.
  static const char* takeOutcomeForTest();
#endif

 private:
  struct pending;
  struct entry {
    std::string key;
    RenditionPtr r;
  };

  const int64_t max_;
  mutable std::mutex mu_;
  int64_t cur_ = 0;
  std::list<entry> ll_;  // most recently used first
  std::unordered_map<std::string, std::list<entry>::iterator> items_;
  std::unordered_map<std::string, std::shared_ptr<pending>> inflight_;
#ifdef BRINDLEX_TEST_HOOKS
  uint64_t renders_ = 0;
  size_t waiters_ = 0;
#endif
};

}  // namespace brindlex
