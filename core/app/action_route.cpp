// The culling routes: /api/action applies a decision to one photo or a
// selection, /api/undo takes back the library's last step, and /api/exif
// shows the capture facts of one file.
#include <charconv>

#include "core/app/request_args.h"
#include "core/library/piles.h"
#include "core/app/image_route.h"
#include "core/app/reply.h"
#include "core/app/server.h"
#include "core/library/actions.h"
#include "core/library/undo.h"
#include "core/media/exif_facts.h"
#include "core/media/formats.h"
#include "internal/vfs/vfs.h"

namespace brindlex {

using httpd::Request;
using httpd::Response;

namespace {

// The decoded body of /api/action. The photo named by the top-level fields goes into one, the list
// into items; when items is not empty, handleAction uses the list and ignores one.
struct actionRequest {
  PhotoRef one;
  std::vector<PhotoRef> items;
  std::string action;
  int64_t rating = 0;
  std::string user;
};

// Serves both the top level of the body and each member of items, so a photo is named by the same
// three fields in either place.
Status readRef(const Json& j, PhotoRef* ref) {
  JsonReader rd(j);
  rd.str("folder", &ref->Folder).str("stem", &ref->Stem).integer("root", &ref->Root);
  return rd.status();
}

// Decodes the whole body before anything is done with it, so a bad entry anywhere in the list
// refuses the request with no photo touched.
Result<actionRequest> readAction(const std::string& body) {
  auto j = jsonDecode(body);
  if (!j.ok()) return j.error();
  actionRequest req;
  BD_TRY(readRef(*j, &req.one));
  JsonReader rd(*j);
  rd.str("action", &req.action).i64("rating", &req.rating).str("user", &req.user);
  BD_TRY(rd.status());
  // A missing items and an explicit null are treated alike, and so is an empty list later on: all
  // three mean the single photo.
  if (const Json* items = rd.raw("items"); items && !items->is_null()) {
    if (!items->is_array()) return Error("json: cannot unmarshal a value into field items of type list of photos");
    for (const Json& it : *items) {
      PhotoRef ref;
      BD_TRY(readRef(it, &ref));
      req.items.push_back(std::move(ref));
    }
  }
  return req;
}

// Keeps the key in the reply even when there is no item, as null.
Json itemOrNull(const std::optional<Item>& it) { return it ? itemJson(*it) : Json(nullptr); }

// Bad input is the caller's to mend; a photo that changed meanwhile (a name
// taken, a file gone) wants a reload.
int actionStatus(const Error& e) {
  // The message is compared before the kinds, so a photo that was not found gives 404 whatever
  // kind of error carries it.
  if (e.message() == kPhotoNotFound) return 404;
  if (e.kind() == ErrKind::Invalid) return 400;
  if (e.is(ErrKind::Exist) || e.is(ErrKind::NotExist)) return 409;
  return refusedStatus(e, 500);
}

}  // namespace

// Checks run before any change: method, library, size, NUL, decoding, count. When lib returns
// nothing the handler leaves without writing, so the reply in that case is lib's.
void server::handleAction(const Request& r, Response& w) {
  if (r.method() != "POST") return writePlain(w, 405, "POST only");
  auto l = lib(w, r);
  if (!l) return;
  if (r.bodyTooLarge()) return writeErr(w, 400, "http: request body too large");
  // Looks at the raw text, so it covers every string and key at once, including fields readAction
  // does not read.
  if (jsonHoldsNul(r.body())) return writeErr(w, 400, kNulRefused);
  auto req = readAction(r.body());
  if (!req.ok()) return writeErr(w, 400, req.error());

  // Refused before the first photo is handled, so an oversized selection is never half applied.
  if (req->items.size() > kMaxActionPhotos)
    return writeErr(w, 400, fmt::format("too many photos in one action (at most {})", kMaxActionPhotos));
  // A selection is answered with 200 even if some photos failed; those failures are in "errors".
  // The notice is a plain reload, not one message per photo.
  if (!req->items.empty()) {
    ActManyResult res = ActMany(*l.lib, req->items, req->action, req->rating, req->user);
    Json reload = Json::object();
    reload["kind"] = "reload";
    changed(r, *l.lib, std::move(reload));
    Json items = Json::array();
    for (const auto& it : res.items) items.push_back(itemOrNull(it));
    Json out = Json::object();
    out["items"] = std::move(items);
    out["errors"] = res.errors;
    out["counts"] = countsJson(res.counts);
    return writeJSON(w, 200, out);
  }

  auto res = ActAt(*l.lib, req->one, req->action, req->rating, req->user);
  // A failed action returns here, before the notice, so nothing is announced for it.
  if (!res.ok()) return writeErr(w, actionStatus(res.error()), res.error());
  Json notice = Json::object();
  notice["kind"] = "action";
  notice["folder"] = req->one.Folder;
  notice["stem"] = req->one.Stem;
  notice["root"] = req->one.Root;
  notice["item"] = itemOrNull(res->item);
  notice["counts"] = countsJson(res->counts);
  changed(r, *l.lib, std::move(notice));
  Json out = Json::object();
  out["item"] = itemOrNull(res->item);
  out["counts"] = countsJson(res->counts);
  writeJSON(w, 200, out);
}

// Takes back one step. The reload notice goes out before the incomplete check, because an undo
// that stopped part way may already have changed files and the views must follow even though the
// caller gets 409.
void server::handleUndo(const Request& r, Response& w) {
  if (r.method() != "POST") return writePlain(w, 405, "POST only");
  auto l = lib(w, r);
  if (!l) return;
  auto res = Undo(*l.lib);
  if (!res.ok()) return writeErr(w, 409, res.error());
  Json reload = Json::object();
  reload["kind"] = "reload";
  changed(r, *l.lib, std::move(reload));
  if (!res->incomplete.empty()) return writeErr(w, 409, Error(res->incomplete));
  Json out = Json::object();
  out["item"] = itemOrNull(res->item);
  out["counts"] = res->counts ? countsJson(*res->counts) : Json(nullptr);
  out["many"] = res->many;
  writeJSON(w, 200, out);
}

// Every refusal by resolveFile becomes the same 404, so the reply does not tell which check
// failed.
void server::handleExif(const Request& r, Response& w) {
  if (holdsNul(r)) return writePlain(w, 400, kNulRefused);
  std::string path;
  vfs::FileInfo fi;
  if (!resolveFile(r, r.query("f"), &path, &fi)) return writePlain(w, 404, "404 page not found");
  // The rows come from the reader of the file's kind: a video's never from the photo EXIF reader.
  writeJSON(w, 200, exifReply(path, fi.size));
}

// Turns a request's file name, pile and root into a path on disk. The checks on the text come
// first and the disk is asked last; path and info are written only on success, so a caller must
// not read them after false.
bool server::resolveFile(const Request& r, const std::string& name, std::string* path, vfs::FileInfo* info) {
  if (!safeName(name)) return false;
  std::string pile = r.query("d");
  if (!validPile(pile)) return false;
  if (!formatOf(name)) return false;
  auto s = sess.forRequest(r);
  if (!s) return false;
  auto l = sess.libOf(*s);
  if (!l) return false;
  std::string p = l->Path(rootIndex(r.query("r")), pile, name);
  if (p.empty()) return false;
  // Without following a link: a link is not a file of the photo folder.
  auto st = vfs::Lstat(p);
  // A folder is refused here as well as a link, even if its name ends like a photo's.
  if (!st.ok() || !st->isRegular()) return false;
  *path = std::move(p);
  *info = std::move(*st);
  return true;
}

}  // namespace brindlex
