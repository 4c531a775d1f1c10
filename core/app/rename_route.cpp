// /api/rename: renaming a selection of photos by capture date, or back.
#include "core/app/access.h"
#include "core/app/reply.h"
#include "core/app/request_args.h"
#include "core/app/server.h"
#include "core/cull/rename.h"

namespace brindlex {

using httpd::Request;
using httpd::Response;

namespace {

// 8 MiB, 8388608 bytes; jsonBody answers 400 to a larger body.
constexpr size_t kRenameBodyLimit = size_t(8) << 20;

}  // namespace

void server::handleRename(const Request& r, Response& w) {
  if (r.method() != "POST") return writePlain(w, 405, "POST only");
  auto j = jsonBody(r, w, kRenameBodyLimit);
  if (!j) return;
  JsonReader rd(*j);
  std::string to;
  rd.str("to", &to);
  if (!rd.ok()) return writeErr(w, 400, rd.status().error());
  auto refs = photoRefs(rd);
  if (!refs.ok()) return writeErr(w, 400, refs.error());
  // The checks on the body come before the library is fetched, so a request refused here has
  // renamed nothing.
  if (to != "date" && to != "original") return writeErr(w, 400, "\"to\" must be \"date\" or \"original\"");
  auto l = lib(w, r);
  if (!l) return;
  // Needs a name: an unnamed temporary would be destroyed at once, before RenameMany runs, while
  // this one lasts until the handler returns.
  busy counted(renaming_);
  RenameResult res = RenameMany(*l.lib, *refs, to == "date");
  Json reload = Json::object();
  reload["kind"] = "reload";
  changed(r, *l.lib, std::move(reload));
  Json items = Json::array();
  // A result without an item becomes null, so the array keeps one element per result.
  for (const auto& it : res.items) items.push_back(it ? itemJson(*it) : Json(nullptr));
  Json out = Json::object();
  out["items"] = std::move(items);
  // Photos that failed are reported here under status 200, and null means there were none.
  out["errors"] = res.errors.empty() ? Json(nullptr) : Json(res.errors);
  out["counts"] = countsJson(res.counts);
  writeJSON(w, 200, out);
}

}  // namespace brindlex
