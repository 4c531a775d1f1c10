// /api/geo (inferred locations and the map's points) and /api/geoonly (the
// geo-only folders).
#include "core/app/reply.h"
#include "core/app/server.h"
#include "core/places/geo_infer.h"
#include "core/places/geo_only.h"

namespace brindlex {

using httpd::Request;
using httpd::Response;

namespace {
// 64 × 1,024 = 65,536 bytes.
constexpr size_t kGeoOnlyBodyLimit = size_t(64) << 10;
}

void server::handleGeo(const Request& r, Response& w) {
  auto l = lib(w, r);
  if (!l) return;
  auto rep = geoAnswer(*l.lib, r.method(), r.body(), r.query("minutes"));
  // The reload notice goes out before the error check, so it is sent even when the answer carries
  // both a change and an error.
  if (rep.reload) broadcast(*l.lib, Json{{"kind", "reload"}});
  if (!rep.err.empty()) return writeErr(w, rep.status, rep.err);
  writeJSON(w, rep.status, rep.body);
}

void server::handleGeoOnly(const Request& r, Response& w) {
  // Every method but POST gets the listing, and its body is ignored. Neither path asks for a
  // library, unlike handleGeo.
  if (r.method() != "POST") {
    auto rep = geoOnlyListing();
    return writeJSON(w, rep.status, rep.body);
  }
  if (r.bodyTooLarge() || r.body().size() > kGeoOnlyBodyLimit) return writeErr(w, 400, "http: request body too large");
  auto rep = geoOnlyChange(r.body());
  writeJSON(w, rep.status, rep.body);
}

}  // namespace brindlex
