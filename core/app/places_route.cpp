// /api/places: the place-name settings, the local place data and the
// download job's state.
#include "core/app/reply.h"
#include "core/app/server.h"
#include "core/places/places_status.h"

namespace brindlex {

using httpd::Request;
using httpd::Response;

namespace {
constexpr size_t kPlacesBodyLimit = 65536;
}

void server::handlePlaces(const Request& r, Response& w) {
  bool sizes = r.query("sizes") == "1";
  if (r.method() != "POST") return writeJSON(w, 200, placesStatus(sizes));
  if (r.bodyTooLarge() || r.body().size() > kPlacesBodyLimit) return writeErr(w, 400, "http: request body too large");
  auto rep = savePlaces(r.body(), sizes);
  if (!rep.err.empty()) return writeErr(w, rep.status, rep.err);
  writeJSON(w, rep.status, rep.body);
}

}  // namespace brindlex
