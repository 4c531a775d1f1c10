// /api/filters: saves or deletes a named filter, then lists every saved
// filter with its matches in the request's library.
#include "core/app/reply.h"
#include "core/app/server.h"
#include "core/cull/filters.h"
#include "core/platform/settings_dir.h"
#include "internal/base/gofmt.h"

namespace brindlex {

using httpd::Request;
using httpd::Response;

namespace {
constexpr size_t kFilterBodyLimit = 8192;
}

Views& server::views() {
  std::call_once(viewsOnce_, [this] { views_ = std::make_unique<Views>(dataDir()); });
  return *views_;
}

void server::handleFilters(const Request& r, Response& w) {
  if (r.method() == "POST") {
    // Only the first bytes are read: a longer body is cut and fails to decode.
    std::string_view body = r.body();
    if (body.size() > kFilterBodyLimit) body = body.substr(0, kFilterBodyLimit);
    if (jsonHoldsNul(body)) return writeErr(w, 400, kNulRefused);
    auto j = jsonDecode(body);
    if (!j.ok()) return writeErr(w, 400, j.error());
    if (!j->is_object()) return writeErr(w, 400, "json: cannot unmarshal a value into a filter");
    std::string name, expr;
    JsonReader rd(*j);
    rd.str("name", &name).str("expr", &expr);
    if (!rd.ok()) return writeErr(w, 400, rd.status().error());
    name = std::string(trimSpace(name));
    if (!validFilterName(name)) return writeErr(w, 400, kFilterNameRule);
    Status s = views().SaveFilter(name, std::string(trimSpace(expr)));
    if (!s.ok()) return writeErr(w, 400, s.error());
  }
  auto l = lib(w, r);
  if (!l) return;
  LibraryState st = l.lib->State();
  if (!st.err.ok()) return writeErr(w, 500, st.err.error());
  Json list = Json::array();
  for (const auto& f : views().forRequest(l.lib).list(st)) list.push_back(savedFilterJson(f));
  Json out = Json::object();
  out["filters"] = std::move(list);
  writeJSON(w, 200, out);
}

}  // namespace brindlex
