// /api/quality: the quality check of a list of photos.
#include <cstdlib>

#include "core/app/access.h"
#include "core/app/reply.h"
#include "core/app/server.h"
#include "core/cull/quality.h"
#include "core/cull/safe_name.h"

namespace brindlex {

using httpd::Request;
using httpd::Response;

namespace {
constexpr size_t kQualityBodyLimit = size_t(8) << 20;
}

void server::handleQuality(const Request& r, Response& w) {
  if (r.method() != "POST") return writePlain(w, 405, "POST only");
  if (r.bodyTooLarge() || r.body().size() > kQualityBodyLimit) return writeErr(w, 400, "http: request body too large");
  if (jsonHoldsNul(r.body())) return writeErr(w, 400, kNulRefused);
  auto j = jsonDecode(r.body());
  if (!j.ok()) return writeErr(w, 400, j.error());
  const Json* items = j->is_object() ? jsonField(*j, "items") : nullptr;
  if (!j->is_object() || (items && !items->is_null() && !items->is_array()))
    return writeErr(w, 400, "json: cannot unmarshal a value into field items of type list of photos");
  std::vector<std::string> names, piles;
  std::vector<int> roots;
  if (items && items->is_array())
    for (const Json& it : *items) {
      if (!it.is_object()) return writeErr(w, 400, "json: cannot unmarshal a value into a photo");
      std::string f, d;
      int root = 0;
      JsonReader rd(it);
      rd.str("f", &f).str("d", &d).integer("r", &root);
      if (!rd.ok()) return writeErr(w, 400, rd.status().error());
      names.push_back(f), piles.push_back(d), roots.push_back(root);
    }
  auto l = lib(w, r);
  if (!l) return;
  std::vector<std::string> paths(names.size());
  for (size_t i = 0; i < names.size(); i++)
    if (safeName(names[i])) paths[i] = l.lib->Path(roots[i], piles[i], names[i]);
  Json list = Json::array();
  for (const auto& q : qualityOf(paths)) list.push_back(q ? qualityJson(*q) : Json(nullptr));
#ifdef BRINDLEX_TEST_HOOKS
  if (const char* v = std::getenv("BRINDLEX_TEST_QUALITY_STATS"); v && *v && std::string_view(v) != "0")
    w.setHeader("X-Brindlex-Test-Quality-Analysed", std::to_string(testQualityAnalysed()));
#endif
  Json out = Json::object();
  out["quality"] = std::move(list);
  writeJSON(w, 200, out);
}

}  // namespace brindlex
