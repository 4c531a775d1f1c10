// /api/prefetch: the renditions the browser will want next.
#include "core/app/access.h"
#include "core/app/image_route.h"
#include "core/app/reply.h"
#include "core/app/server.h"
#include "core/cull/prefetch.h"
#include "core/media/develop.h"

namespace brindlex {

using httpd::Request;
using httpd::Response;

namespace {
constexpr size_t kPrefetchBodyLimit = size_t(1) << 20;
}

std::unique_ptr<prefetcher> serverPrefetcher(server& s) {
  return newPrefetcher(
      [&s](const std::string& path, const vfs::FileInfo& fi, const Format& f, const std::string& size) {
        (void)renditionAt(s.renders, path, fi, f, size, 0);
      },
      // The scheduler is looked up per call: start-up installs it after the server is made.
      [](const std::set<std::string>& wanted) { theDevScheduler()->focus(wanted); },
      [](const std::string& path, int priority) { theDevScheduler()->bump(path, priority); });
}

void server::handlePrefetch(const Request& r, Response& w) {
  if (r.method() != "POST") return writePlain(w, 405, "POST only");
  if (r.bodyTooLarge() || r.body().size() > kPrefetchBodyLimit)
    return writeErr(w, 400, "http: request body too large");
  if (jsonHoldsNul(r.body())) return writeErr(w, 400, kNulRefused);
  auto j = jsonDecode(r.body());
  if (!j.ok()) return writeErr(w, 400, j.error());
  const Json* items = j->is_object() ? jsonField(*j, "items") : nullptr;
  if (!j->is_object() || (items && !items->is_null() && !items->is_array()))
    return writeErr(w, 400, "json: cannot unmarshal a value into field items of type list of prefetch requests");
  std::vector<prefetchReq> reqs;
  if (items && items->is_array())
    for (const Json& it : *items) {
      auto q = prefetchReqOf(it);
      if (!q.ok()) return writeErr(w, 400, q.error());
      reqs.push_back(std::move(*q));
    }
  auto l = lib(w, r);
  if (!l) return;
  if (!prefetch) return writeErr(w, 503, "prefetching is not available in this server");
#ifdef BRINDLEX_TEST_HOOKS
  // Lets a test wait until the workers are idle, without a new list.
  if (r.header("X-Brindlex-Test-Prefetch-Wait") == "1") {
    prefetch->waitIdle();
    return writeJSON(w, 200, Json::object());
  }
#endif
  size_t n = reqs.size();
  for (auto& q : reqs) q.lib = l.lib;
  prefetch->want(std::move(reqs));
  Json out = Json::object();
  out["queued"] = std::to_string(n);
  writeJSON(w, 200, out);
}

}  // namespace brindlex
