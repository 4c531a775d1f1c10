// Rendition prefetch: the browser's list of renditions it will want next,
// rendered into the render cache ahead of time by a pool of workers. Each
// new list replaces the previous one.
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/library/library.h"
#include "core/media/formats.h"
#include "internal/base/json.h"
#include "internal/vfs/fs.h"

namespace brindlex {

struct prefetchReq {
  std::string File;    // "f"
  int Root = 0;        // "r"
  std::string Folder;  // "d"
  std::string Size;    // "s"
  bool Now = false;    // "now"
  std::shared_ptr<Library> lib;  // filled in by the route
};
// Reads {"f","r","d","s","now"}; a member of the wrong type is an error.
Result<prefetchReq> prefetchReqOf(const Json& j);

inline constexpr size_t kPrefetchQueueMax = 200;

class prefetcher {
 public:
  // Renders one rendition into the cache (renditionAt at priority 0).
  using renderFn = std::function<void(const std::string& path, const vfs::FileInfo& fi, const Format& f,
                                      const std::string& size)>;
  // The develop scheduler: the full developments still wanted, and the one on screen.
  using focusFn = std::function<void(const std::set<std::string>& paths)>;
  using bumpFn = std::function<void(const std::string& path, int priority)>;

  prefetcher(renderFn render, focusFn focus, bumpFn bump, int workers);
  ~prefetcher();  // stops the workers after the renditions under way
  prefetcher(const prefetcher&) = delete;
  prefetcher& operator=(const prefetcher&) = delete;

  // Replaces the queue with the first 200 requests and wakes a worker.
  void set(std::vector<prefetchReq> reqs);
  // The first queued request, waking another worker while more remain.
  std::optional<prefetchReq> next();
  // The loop of one worker.
  void work();
  // Renders one wanted rendition; a request that fails any check is dropped.
  void doRequest(const prefetchReq& q);
  // What the route does with a list: tells the scheduler which full
  // developments are wanted (and which is on screen), then queues the list.
  void want(std::vector<prefetchReq> reqs);

  // Waits until the queue is empty and no worker is rendering (tests).
  void waitIdle();

 private:
  renderFn render_;
  focusFn focus_;
  bumpFn bump_;
  std::mutex mu_;
  std::condition_variable wakeCv_, idleCv_;
  std::deque<prefetchReq> queue_;
  bool wake_ = false;  // the wake signal of capacity 1
  bool stop_ = false;
  int busy_ = 0;
  int64_t sets_ = 0;      // lists received
  int64_t holdUntil_ = 0;  // test builds: workers wait for this many lists
  std::vector<std::thread> workers_;
};

// The prefetcher of a server: one worker per logical processor.
std::unique_ptr<prefetcher> newPrefetcher(prefetcher::renderFn render, prefetcher::focusFn focus,
                                          prefetcher::bumpFn bump);

}  // namespace brindlex
