// /api/clock: the camera clock corrections, and their "same", "set" and
// "clear" operations.
#include <optional>
#include <set>

#include "core/app/reply.h"
#include "core/app/server.h"
#include "core/library/library.h"
#include "core/media/clock.h"
#include "core/places/same_moment.h"

namespace brindlex {

using httpd::Request;
using httpd::Response;

namespace {

constexpr size_t kClockBodyLimit = size_t(64) << 10;

struct clockRequest {
  std::string op, cam, offset, from;
  int64_t n = 0;
  std::optional<PhotoRef> photo, located;
};

Result<std::optional<PhotoRef>> refOf(const Json* j, const char* key) {
  if (!j || j->is_null()) return std::optional<PhotoRef>();
  if (!j->is_object())
    return errorf("json: cannot unmarshal a value into Go struct field .{} of type PhotoRef", key);
  PhotoRef r;
  JsonReader rd(*j);
  rd.integer("root", &r.Root).str("folder", &r.Folder).str("stem", &r.Stem);
  BD_TRY(rd.status());
  return std::optional<PhotoRef>(std::move(r));
}

Result<clockRequest> readClockRequest(const std::string& body) {
  auto j = jsonDecode(body);
  if (!j.ok()) return j.error();
  if (!j->is_object()) return Error("json: cannot unmarshal a value into Go value of type clockRequest");
  clockRequest q;
  JsonReader rd(*j);
  rd.str("op", &q.op).str("cam", &q.cam).str("offset", &q.offset).str("from", &q.from).i64("n", &q.n);
  BD_TRY(rd.status());
  auto photo = refOf(rd.raw("photo"), "photo");
  if (!photo.ok()) return photo.error();
  auto located = refOf(rd.raw("located"), "located");
  if (!located.ok()) return located.error();
  q.photo = std::move(*photo);
  q.located = std::move(*located);
  return q;
}

void writeClockList(Response& w) {
  Json rows = Json::array();
  for (const clockRow& r : clockRows()) rows.push_back(clockRowJson(r));
  Json out = Json::object();
  out["ok"] = true;
  out["clocks"] = std::move(rows);
  writeJSON(w, 200, out);
}

}  // namespace

std::optional<std::vector<std::string>> server::openCameras() {
  auto libs = sess.libraries();
  if (libs.empty()) return std::nullopt;
  std::set<std::string> cams;
  for (const auto& l : libs)
    for (const Item& it : l->State().items)
      if (!it.meta.Cam.empty()) cams.insert(it.meta.Cam);
  return std::vector<std::string>(cams.begin(), cams.end());
}

void server::clocksChanged() {
  for (const auto& l : sess.libraries()) broadcast(*l, Json{{"kind", "reload"}});
}

void server::handleClock(const Request& r, Response& w) {
  if (r.method() != "POST") return writeClockList(w);
  if (r.bodyTooLarge() || r.body().size() > kClockBodyLimit) return writeErr(w, 400, "http: request body too large");
  auto q = readClockRequest(r.body());
  if (!q.ok()) return writeErr(w, 400, q.error());
  auto now = std::chrono::system_clock::now();
  if (q->op == "same") {
    auto l = lib(w, r);
    if (!l) return;
    auto done = sameMoment(*l.lib, q->photo, q->located, now);
    if (!done.ok()) return writeErr(w, 400, done.error());
    clocksChanged();
    return writeJSON(w, 200, sameMomentJson(*done));
  }
  if (q->op == "set") {
    auto cams = openCameras();
    uint64_t before = clockGeneration();
    Status s = setClockByHand(q->cam, q->offset, q->from, now, cams ? &*cams : nullptr);
    // A failed save still changed the running table.
    if (clockGeneration() != before) clocksChanged();
    if (!s.ok()) return writeErr(w, 400, s.error());
    return writeClockList(w);
  }
  if (q->op == "clear") {
    uint64_t before = clockGeneration();
    Status s = removeClock(q->cam, q->n);
    if (clockGeneration() != before) clocksChanged();
    if (!s.ok()) return writeErr(w, 400, s.error());
    return writeClockList(w);
  }
  writeErr(w, 400, "op: same, set, clear");
}

}  // namespace brindlex
