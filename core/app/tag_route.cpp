// /api/tag and /api/best: tags and the star of a selection of photos.
#include "core/app/access.h"
#include "core/app/reply.h"
#include "core/app/request_args.h"
#include "core/app/server.h"
#include "core/cull/tags.h"

namespace brindlex {

using httpd::Request;
using httpd::Response;

namespace {

// 8 MiB, for both routes.
constexpr size_t kTagBodyLimit = size_t(8) << 20;

// A missing item becomes null and is not skipped, so the rest keep their positions in the list.
// errors is null, not an empty list, when there were no problems.
Json tagReply(const TagResult& res) {
  Json items = Json::array();
  for (const auto& it : res.items) items.push_back(it ? itemJson(*it) : Json(nullptr));
  Json out = Json::object();
  out["items"] = std::move(items);
  out["errors"] = res.problems.empty() ? Json(nullptr) : Json(res.problems);
  out["counts"] = countsJson(res.counts);
  return out;
}

}  // namespace

// Checks run from cheap to costly, and nothing is changed until the method, library, body, tag
// lists and photo references have all passed. When lib or jsonBody comes back empty the handler
// returns without writing anything itself, since both were given w.
void server::handleTag(const Request& r, Response& w) {
  if (r.method() != "POST") return writePlain(w, 405, "POST only");
  auto l = lib(w, r);
  if (!l) return;
  auto j = jsonBody(r, w, kTagBodyLimit);
  if (!j) return;
  JsonReader rd(*j);
  std::vector<std::string> add, remove;
  // The reads are chained and their outcome is checked once, after both.
  rd.strs("add", &add).strs("remove", &remove);
  if (!rd.ok()) return writeErr(w, 400, rd.status().error());
  auto refs = photoRefs(rd);
  if (!refs.ok()) return writeErr(w, 400, refs.error());
  auto res = SetTags(*l.lib, *refs, add, remove);
  if (!res.ok()) return writeErr(w, refusedStatus(res.error(), 400), res.error());
  Json reload = Json::object();
  reload["kind"] = "reload";
  // Reached after SetTags has succeeded, so a refused request announces no reload.
  changed(r, *l.lib, std::move(reload));
  writeJSON(w, 200, tagReply(*res));
}

// Takes the same path as handleTag, but SetBest returns its result directly: problems with single
// photos travel in the reply's errors, with status 200.
void server::handleBest(const Request& r, Response& w) {
  if (r.method() != "POST") return writePlain(w, 405, "POST only");
  auto l = lib(w, r);
  if (!l) return;
  auto j = jsonBody(r, w, kTagBodyLimit);
  if (!j) return;
  JsonReader rd(*j);
  bool on = false;
  rd.boolean("on", &on);
  if (!rd.ok()) return writeErr(w, 400, rd.status().error());
  auto refs = photoRefs(rd);
  if (!refs.ok()) return writeErr(w, 400, refs.error());
  TagResult res = SetBest(*l.lib, *refs, on);
  Json reload = Json::object();
  reload["kind"] = "reload";
  changed(r, *l.lib, std::move(reload));
  Json out = tagReply(res);
  // This reply alone has the extra field.
  out["moved"] = res.moved;
  writeJSON(w, 200, out);
}

}  // namespace brindlex
