// /api/places: the place-name settings, the local place data and the
// download job's state.
#include <unordered_set>

#include "core/app/reply.h"
#include "core/app/request_args.h"
#include "core/app/server.h"
#include "core/cull/organize.h"
#include "core/places/overpass.h"
#include "core/places/place_search.h"
#include "core/places/places_job.h"
#include "core/places/places_status.h"

namespace brindlex {

using httpd::Request;
using httpd::Response;

namespace {
constexpr size_t kPlacesBodyLimit = 65536;
constexpr size_t kPlanBodyLimit = size_t(16) << 20;
constexpr size_t kFetchBodyLimit = size_t(1) << 20;
constexpr size_t kSizesBodyLimit = size_t(1) << 20;
constexpr size_t kAreaBodyLimit = 65536;

std::string refKey(const std::string& folder, const std::string& stem, int root) {
  return folder + '\0' + stem + '\0' + std::to_string(root);
}
}  // namespace

void server::handlePlaces(const Request& r, Response& w) {
  bool sizes = r.query("sizes") == "1";
  if (r.method() != "POST") return writeJSON(w, 200, placesStatus(sizes));
  if (r.bodyTooLarge() || r.body().size() > kPlacesBodyLimit) return writeErr(w, 400, "http: request body too large");
  auto rep = savePlaces(r.body(), sizes);
  if (!rep.err.empty()) return writeErr(w, rep.status, rep.err);
  writeJSON(w, rep.status, rep.body);
}

// Which downloads the located photos among the requested ones still need.
void server::handlePlacesPlan(const Request& r, Response& w) {
  auto l = lib(w, r);
  if (!l) return;
  auto j = jsonBody(r, w, kPlanBodyLimit);
  if (!j) return;
  JsonReader rd(*j);
  auto refs = photoRefs(rd);
  if (!refs.ok()) return writeErr(w, 400, refs.error());
  std::unordered_set<std::string> wanted;
  for (const PhotoRef& ref : *refs) wanted.insert(refKey(ref.Folder, ref.Stem, ref.Root));
  Library& library = *l.lib;
  LibraryState st = library.State();
  std::vector<gfPoint> points;
  {
    std::lock_guard<std::mutex> lock(library.mu);
    for (const Item& it : st.items) {
      if (!wanted.count(refKey(it.Folder, it.Stem, it.Root))) continue;
      orgItem o = orgItemOf(&library, it);
      if (o.hasLoc) points.push_back({o.lat, o.lon});
    }
  }
  writeJSON(w, 200, placesPlan(thinPoints(points)));
}

void server::handlePlacesFetch(const Request& r, Response& w) {
  auto l = lib(w, r);
  if (!l) return;
  auto j = jsonBody(r, w, kFetchBodyLimit);
  if (!j) return;
  auto rep = startPlacesFetch(*j, *this, l.lib);
  if (!rep.err.empty()) return writeErr(w, rep.status, rep.err);
  writeJSON(w, rep.status, rep.body);
}

// The extract service's regions as a tree, and the trip areas fetched so far.
void server::handlePlacesRegions(const Request&, Response& w) { writeJSON(w, 200, placesRegions()); }

void server::handlePlacesSizes(const Request& r, Response& w) {
  auto j = jsonBody(r, w, kSizesBodyLimit);
  if (!j) return;
  std::vector<std::string> ids;
  JsonReader rd(*j);
  rd.strs("ids", &ids);
  if (!rd.ok()) return writeErr(w, 400, rd.status().error());
  auto offers = placesSizes(ids);
  if (!offers.ok()) return writeErr(w, 409, offers.error());
  writeJSON(w, 200, *offers);
}

void server::handlePlacesSearch(const Request& r, Response& w) { writeJSON(w, 200, placesSearch(r.query("q"))); }

// May wait minutes for the query service; ends when the browser goes away.
void server::handlePlacesArea(const Request& r, Response& w) {
  auto j = jsonBody(r, w, kAreaBodyLimit);
  if (!j) return;
  // Stand-in until requests carry their connection's Context.
  Context ctx = Context::background();
  auto rep = areaOffer(*j, ctx);
  if (!rep.err.empty()) return writeErr(w, rep.status, rep.err);
  writeJSON(w, rep.status, rep.body);
}

}  // namespace brindlex
