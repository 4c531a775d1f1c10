/*
 * Runs a pool of worker threads over one replaceable queue of renditions. want passes the full
 * developments to the scheduler callbacks and hands the list to set, which swaps the queue and
 * wakes one worker; next takes a request and wakes another worker while more remain. doRequest
 * checks each request just before rendering. mu_ guards the queue, the flags and the counters, and
 * is not held during a render.
 */
#include "core/cull/prefetch.h"

#include <cstdlib>

#include "core/cull/safe_name.h"
#include "core/frame/threads.h"
#include "internal/vfs/vfs.h"

namespace brindlex {

namespace {

// The folder comes from the browser's request, so only these exact names, or none, go on to
// Library::Path.
bool pileOk(const std::string& d) {
  return d.empty() || d == "Good" || d == "Bad" || d == "Delete" || d == "Public";
}

bool sizeOk(const std::string& s) {
  return s == "thumb" || s == "preview" || s == "full" || s == "dev" || s == "devfull";
}

}  // namespace

Result<prefetchReq> prefetchReqOf(const Json& j) {
  if (!j.is_object()) return Error("json: cannot unmarshal a value into a prefetch request");
  prefetchReq q;
  JsonReader rd(j);
  rd.str("f", &q.File).integer("r", &q.Root).str("d", &q.Folder).str("s", &q.Size).boolean("now", &q.Now);
  BD_TRY(rd.status());
  return q;
}

prefetcher::prefetcher(renderFn render, focusFn focus, bumpFn bump, int workers)
    : render_(std::move(render)), focus_(std::move(focus)), bump_(std::move(bump)) {
#ifdef BRINDLEX_TEST_HOOKS
  // Holds the workers until this many lists have come, so a test can replace
  // a list before any of it is rendered.
  if (const char* v = std::getenv("BRINDLEX_TEST_PREFETCH_HOLD"); v && *v) holdUntil_ = std::atoll(v);
#endif
  // Started last, since the workers read holdUntil_ and the callbacks at once.
  for (int i = 0; i < workers; i++) workers_.emplace_back([this] { work(); });
}

prefetcher::~prefetcher() {
  {
    std::lock_guard l(mu_);
    stop_ = true;
    queue_.clear();
  }
  // Every worker has to see stop_, and the lock is released first because they need it to leave
  // their loops.
  wakeCv_.notify_all();
  for (auto& t : workers_) t.join();
}

void prefetcher::set(std::vector<prefetchReq> reqs) {
  if (reqs.size() > kPrefetchQueueMax) reqs.resize(kPrefetchQueueMax);
  {
    std::lock_guard l(mu_);
    queue_.assign(std::make_move_iterator(reqs.begin()), std::make_move_iterator(reqs.end()));
    sets_++;
    wake_ = true;
  }
  wakeCv_.notify_one();
  // An empty list can end a wait too, and workers signal only after finishing a request.
  idleCv_.notify_all();
}

std::optional<prefetchReq> prefetcher::next() {
  std::unique_lock l(mu_);
  if (queue_.empty() || stop_) return std::nullopt;
  prefetchReq q = std::move(queue_.front());
  queue_.pop_front();
  // Counted under the same lock as the pop, so waitIdle cannot see an empty queue while this
  // request is pending. The caller has to lower it again, as work does.
  busy_++;
  if (!queue_.empty()) {
    wake_ = true;
    l.unlock();
    wakeCv_.notify_one();
  }
  return q;
}

void prefetcher::work() {
  for (;;) {
    {
      std::unique_lock l(mu_);
      wakeCv_.wait(l, [&] { return stop_ || (wake_ && sets_ >= holdUntil_); });
      if (stop_) return;
      // One worker consumes the signal. If all are busy it stays set, and the first to return goes
      // straight on.
      wake_ = false;
    }
    while (auto q = next()) {
      doRequest(*q);
      std::lock_guard l(mu_);
      busy_--;
      if (busy_ == 0 && queue_.empty()) idleCv_.notify_all();
    }
  }
}

void prefetcher::doRequest(const prefetchReq& q) {
  const Format* f = formatOf(q.File);
  if (!f) return;
  if (f->Kind != Kind::Photo && f->Kind != Kind::Document && !f->Preview && !f->Full) return;
  if (!q.lib || !pileOk(q.Folder) || !safeName(q.File)) return;
  std::string path = q.lib->Path(q.Root, q.Folder, q.File);
  if (path.empty() || !sizeOk(q.Size)) return;
  // Not through a link: only regular files of the photo folder itself.
  auto fi = vfs::Lstat(path);
  if (!fi.ok() || !fi->isRegular()) return;
  // The browser loads such a file unchanged.
  if (q.Size == "full" && f->Kind == Kind::Photo && !f->Full) return;
  render_(path, *fi, *f, q.Size);
}

void prefetcher::want(std::vector<prefetchReq> reqs) {
  std::set<std::string> dev;
  std::string now;
  for (const auto& q : reqs) {
    // Paths are gathered from the whole list, before set cuts it to 200.
    if (q.Size != "devfull" || !pileOk(q.Folder) || !safeName(q.File) || !q.lib) continue;
    std::string path = q.lib->Path(q.Root, q.Folder, q.File);
    if (path.empty()) continue;
    dev.insert(path);
    if (q.Now) now = path;
  }
  // Called even with an empty set, which tells the scheduler that nothing from earlier lists is
  // wanted.
  focus_(dev);
  if (!now.empty()) bump_(now, 2);
  set(std::move(reqs));
}

void prefetcher::waitIdle() {
  std::unique_lock l(mu_);
  // A list still held back counts as idle, as no worker will touch it yet.
  idleCv_.wait(l, [&] { return stop_ || (busy_ == 0 && (queue_.empty() || sets_ < holdUntil_)); });
}

std::unique_ptr<prefetcher> newPrefetcher(prefetcher::renderFn render, prefetcher::focusFn focus,
                                          prefetcher::bumpFn bump) {
  return std::make_unique<prefetcher>(std::move(render), std::move(focus), std::move(bump), cpus());
}

}  // namespace brindlex
