// GET lists a photo file's notes; POST changes them (add, edit, delete) and
// then lists them.
#include "core/app/notes_route.h"

#include <mutex>
#include <thread>

#include "core/app/access.h"
#include "core/app/image_route.h"
#include "core/app/reply.h"
#include "core/app/request_args.h"
#include "core/app/server.h"
#include "core/library/device_name.h"
#include "core/library/library.h"
#include "internal/vfs/vfs.h"

namespace brindlex {

using httpd::Request;
using httpd::Response;

namespace {

// 64 KiB: a body of exactly 65,536 bytes still passes the size test in handleNotes.
constexpr size_t kNotesBodyLimit = size_t(64) << 10;

// The installed hook with its lock. setNoteHook writes fn while request handlers copy it, so both
// hold mu.
struct hookSlot {
  std::mutex mu;
  noteHook fn;
};
// A function-local static is built on first use, so installing a hook works even during static
// initialisation.
hookSlot& slot() {
  static hookSlot s;
  return s;
}

// A note request from either method; a GET fills only pile, name and root. The optionals keep a
// member that was not sent apart from one sent empty.
struct noteRequest {
  std::string pile, name;
  int root = 0;
  std::string op, id, user;
  std::optional<std::string> text;
  std::optional<noteShape> shape;
  bool noShape = false;
};

Result<noteRequest> readNoteRequest(const std::string& body) {
  auto j = jsonDecode(body);
  if (!j.ok()) return j.error();
  noteRequest q;
  JsonReader rd(*j);
  rd.str("d", &q.pile)
      .str("f", &q.name)
      .integer("r", &q.root)
      .str("op", &q.op)
      .str("id", &q.id)
      .str("user", &q.user)
      .boolean("noShape", &q.noShape);
  BD_TRY(rd.status());
  // A null counts as not sent: {"text": null} leaves q.text unset, while {"text": ""} sets it to
  // an empty string.
  if (const Json* t = rd.raw("text"); t && !t->is_null()) {
    if (!t->is_string()) return Error("json: cannot unmarshal a value into field text of type string");
    q.text = t->get<std::string>();
  }
  if (const Json* s = rd.raw("shape"); s && !s->is_null()) {
    if (!s->is_object()) return Error("json: cannot unmarshal a value into field shape of type noteShape");
    auto sh = noteShapeFromJson(*s);
    if (!sh.ok()) return sh.error();
    q.shape = std::move(*sh);
  }
  return q;
}

}  // namespace

// Replaces the hook for later changes; nullptr removes it. Tasks already started run on with their
// own copy.
void setNoteHook(noteHook h) {
  std::lock_guard<std::mutex> lock(slot().mu);
  slot().fn = std::move(h);
}

// Any method but POST takes its fields from the query and only lists. A POST makes its change
// first, then falls through to the same listing, so its reply already shows the result.
void server::handleNotes(const Request& r, Response& w) {
  auto l = lib(w, r);
  if (!l) return;
  noteRequest q;
  bool change = r.method() == "POST";
  if (change) {
    if (r.bodyTooLarge() || r.body().size() > kNotesBodyLimit)
      return writeErr(w, 400, "http: request body too large");
    if (jsonHoldsNul(r.body())) return writeErr(w, 400, kNulRefused);
    auto parsed = readNoteRequest(r.body());
    if (!parsed.ok()) return writeErr(w, 400, parsed.error());
    q = std::move(*parsed);
  } else {
    q.pile = r.query("d");
    q.root = rootIndex(r.query("r"));
    q.name = r.query("f");
  }
  if (!safeName(q.name)) return writeErr(w, 400, "which photo?");
  std::string path = l.lib->Path(q.root, q.pile, q.name);
  // A link is not a file of the photo folder.
  auto st = path.empty() ? Result<vfs::FileInfo>(Error("no path")) : vfs::Lstat(path);
  // A missing file, a folder and a link all get the same 404.
  if (!st.ok() || !st->isRegular()) return writePlain(w, 404, "404 page not found");

  if (change) {
    // A refused change returns here, so neither the notice nor the hook hears of it.
    auto ev = ChangeNote(*l.lib, path, q.op, q.id, q.text, q.shape, q.noShape, q.user);
    if (!ev.ok()) return writeErr(w, 400, ev.error());
    Json notice = Json::object();
    notice["kind"] = "notes";
    notice["key"] = ev->key;
    notice["file"] = q.name;
    changed(r, *l.lib, std::move(notice));
    // Copied under the lock and called outside it, so a hook that blocks does not hold up
    // setNoteHook or other requests.
    noteHook hook;
    {
      std::lock_guard<std::mutex> lock(slot().mu);
      hook = slot().fn;
    }
    if (hook) std::thread([this, hook = std::move(hook), e = *ev] { hook(*this, e); }).detach();
  }
  auto notes = Notes(*l.lib, path);
  if (!notes.ok()) return writeErr(w, 400, notes.error());
  Json list = Json::array();
  for (const Note& n : notes->notes) list.push_back(noteJson(n));
  Json out = Json::object();
  out["key"] = notes->key;
  out["notes"] = std::move(list);
  out["device"] = l.lib->deviceName();
  writeJSON(w, 200, out);
}

}  // namespace brindlex
