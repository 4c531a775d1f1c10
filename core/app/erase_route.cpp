// /api/erase: lists the Delete pile (GET) and erases it for good (POST) once
// the user confirmed what the listing showed.
#include "core/app/reply.h"
#include "core/app/server.h"
#include "core/library/erase.h"

namespace brindlex {

using httpd::Request;
using httpd::Response;

void server::handleErase(const Request& r, Response& w) {
  auto l = lib(w, r);
  if (!l) return;
  if (r.method() == "GET") {
    EraseListing info = EraseInfo(*l.lib);
    Json dirs = Json::array();
    for (const EraseDir& d : info.dirs) dirs.push_back(eraseDirJson(d));
    Json out = Json::object();
    out["dirs"] = std::move(dirs);
    out["photos"] = info.photos;
    out["files"] = info.files;
    out["token"] = info.token;
    return writeJSON(w, 200, out);
  }
  if (r.method() != "POST") return writePlain(w, 405, "GET or POST");
  if (r.bodyTooLarge() || r.body().size() > 1024) return writeErr(w, 400, "http: request body too large");
  auto j = jsonDecode(r.body());
  if (!j.ok()) return writeErr(w, 400, j.error());
  int64_t files = 0;
  std::string token;
  JsonReader rd(*j);
  rd.i64("files", &files).str("token", &token);
  if (Status s = rd.status(); !s.ok()) return writeErr(w, 400, s.error());
  std::optional<std::string> given;
  if (const Json* t = jsonField(*j, "token"); t && t->is_string()) given = token;
  auto res = EraseDeletes(*l.lib, files, given);
  if (!res.ok()) return writeErr(w, 409, res.error());
  Json reload = Json::object();
  reload["kind"] = "reload";
  changed(r, *l.lib, std::move(reload));
  Json out = Json::object();
  out["photos"] = res->photos;
  out["files"] = res->files;
  out["errors"] = res->errors;
  out["counts"] = countsJson(res->counts);
  writeJSON(w, 200, out);
}

}  // namespace brindlex
