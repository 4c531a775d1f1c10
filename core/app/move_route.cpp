// /api/move: moving photos into a folder, copies verified before any original goes.
#include "core/app/reply.h"
#include "core/app/request_args.h"
#include "core/app/server.h"
#include "core/cull/move.h"
#include "core/export/export_dest.h"
#include "internal/base/gofmt.h"

namespace brindlex {

using httpd::Request;
using httpd::Response;

namespace {

// 16 MiB, that is 16,777,216 bytes, passed to jsonBody as the most it may accept.
constexpr size_t kMoveBodyLimit = size_t(16) << 20;

}  // namespace

void server::handleMove(const Request& r, Response& w) {
  if (r.method() != "POST") return writePlain(w, 405, "POST only");
  auto l = lib(w, r);
  if (!l) return;
  auto j = jsonBody(r, w, kMoveBodyLimit);
  if (!j) return;
  JsonReader rd(*j);
  moveReq req;
  rd.str("dest", &req.dest).boolean("rename", &req.rename).strs("org", &req.org);
  if (!rd.ok()) return writeErr(w, 400, rd.status().error());
  auto refs = photoRefs(rd);
  if (!refs.ok()) return writeErr(w, 400, refs.error());
  req.items = std::move(*refs);
  // An empty item list or a destination of nothing but spaces is refused here, before exportDest
  // sees it. The trimming serves this test only: req.dest goes on as it was sent.
  if (req.items.empty() || trimSpace(req.dest).empty()) return writeErr(w, 400, "move SOURCE… FOLDER");
  auto dest = exportDest(*l.lib, req.dest, "copy");
  if (!dest.ok()) return writeErr(w, 400, dest.error());
  // From here on the resolved folder replaces the text of the request, so MovePhotos works with
  // what exportDest returned.
  req.dest = *dest;
  // A named local, so it lives until the handler returns and spans the whole move as well as the
  // reply.
  busy counted(moving_);
  auto res = MovePhotos(*l.lib, req);
  if (!res.ok()) return writeErr(w, refusedStatus(res.error(), 400), res.error());
  // A move keeps no undo step: the next Ctrl+Z says so rather than take back the step before it.
  if (res->moved > 0) l.lib->NoteNoUndo("a move cannot be undone: the photos are in " + res->dest);
  Json reload = Json::object();
  reload["kind"] = "reload";
  broadcast(*l.lib, std::move(reload));
  Json out = Json::object();
  // The status is 200 even when res->ok() is false, so a client has to read ok, failed and
  // problems to learn how the move went.
  out["ok"] = res->ok();
  out["moved"] = res->moved;
  out["copied"] = res->copied;
  out["kept"] = res->kept;
  out["failed"] = res->failed;
  out["dest"] = res->dest;
  // With no problems the member is null, not an empty array.
  out["problems"] = res->problems.empty() ? Json(nullptr) : Json(res->problems);
  out["message"] = res->message;
  writeJSON(w, 200, out);
}

}  // namespace brindlex
