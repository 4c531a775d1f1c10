// /api/edit: the rotation and crop of one photo.
#include "core/app/access.h"
#include "core/app/reply.h"
#include "core/app/server.h"
#include "core/cull/edits.h"
#include "core/imaging/apply_edit.h"
#include "core/library/actions.h"

namespace brindlex {

using httpd::Request;
using httpd::Response;

namespace {

constexpr size_t kEditBodyLimit = 65536;

struct editRequest {
  PhotoRef ref;
  int rot = 0;
  bool hasCrop = false;
  std::vector<double> crop;
};

Result<editRequest> readEdit(const std::string& body) {
  auto j = jsonDecode(body);
  if (!j.ok()) return j.error();
  editRequest req;
  JsonReader rd(*j);
  rd.str("folder", &req.ref.Folder).str("stem", &req.ref.Stem).integer("root", &req.ref.Root).integer("rot", &req.rot);
  BD_TRY(rd.status());
  if (const Json* c = rd.raw("crop"); c && !c->is_null()) {
    bool numbers = c->is_array();
    if (numbers)
      for (const Json& v : *c) numbers = numbers && v.is_number();
    if (!numbers) return Error("json: cannot unmarshal a value into field crop of type []float64");
    req.hasCrop = true;
    for (const Json& v : *c) req.crop.push_back(v.get<double>());
  }
  return req;
}

}  // namespace

void server::handleEdit(const Request& r, Response& w) {
  if (r.method() != "POST") return writePlain(w, 405, "POST only");
  auto l = lib(w, r);
  if (!l) return;
  if (r.bodyTooLarge() || r.body().size() > kEditBodyLimit) return writeErr(w, 400, "http: request body too large");
  if (jsonHoldsNul(r.body())) return writeErr(w, 400, kNulRefused);
  auto req = readEdit(r.body());
  if (!req.ok()) return writeErr(w, 400, req.error());
  if (req->hasCrop && !validCrop(req->crop)) return writeErr(w, 400, "bad crop");
  auto item = SetEditAt(*l.lib, req->ref.Folder, req->ref.Stem, req->ref.Root, normRot(req->rot), req->crop);
  if (!item.ok()) return writeErr(w, item.error().message() == kPhotoNotFound ? 404 : 500, item.error());
  Json notice = Json::object();
  notice["kind"] = "action";
  notice["folder"] = req->ref.Folder;
  notice["stem"] = req->ref.Stem;
  notice["root"] = req->ref.Root;
  notice["item"] = itemJson(*item);
  changed(r, *l.lib, std::move(notice));
  Json out = Json::object();
  out["item"] = itemJson(*item);
  writeJSON(w, 200, out);
}

}  // namespace brindlex
