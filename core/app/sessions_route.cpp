// /api/open and /api/sessions, and how every photo route finds its library.
#include <unordered_map>

#include "core/app/recents.h"
#include "core/app/reply.h"
#include "core/app/server.h"
#include "internal/base/gofmt.h"

namespace brindlex {

using httpd::Request;
using httpd::Response;

namespace {

constexpr const char* kSessionEnded = "this tab's session ended when Brindlex restarted; reload the page";

// Methods that count as changing nothing. lib() lets these fall back to the default session even
// when the request names a stale id; every other method counts as a change.
bool readsOnly(const Request& r) { return r.method() == "GET" || r.method() == "HEAD" || r.method() == "OPTIONS"; }

// Empty pieces are kept, so "/b;;/c" gives "/b", "" and "/c"; opening the library drops the
// blanks.
std::vector<std::string> splitDirs(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  for (;;) {
    size_t j = s.find(';', i);
    out.push_back(s.substr(i, j == std::string::npos ? std::string::npos : j - i));
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return out;
}

}  // namespace

// An empty result means the 409 reply is already in w, so a caller returns at once and writes
// nothing more.
server::libFor server::lib(Response& w, const Request& r) {
  // A tab from before a restart would otherwise change the default session's
  // folders without knowing it.
  if (!readsOnly(r) && sess.namesUnknown(r)) {
    writeErr(w, 409, kSessionEnded);
    return {};
  }
  auto s = sess.forRequest(r);
  std::shared_ptr<Library> l = s ? sess.libOf(*s) : nullptr;
  if (!l) {
    writeErrWith(w, 409, "no folders open yet", "setup", true);
    return {};
  }
  return {std::move(l), std::move(s)};
}

void server::handleOpen(const Request& r, Response& w) {
  if (r.bodyTooLarge()) return writeErr(w, 400, "http: request body too large");
  if (jsonHoldsNul(r.body())) return writeErr(w, 400, kNulRefused);
  auto j = jsonDecode(r.body());
  if (!j) return writeErr(w, 400, j.error());
  Options o;
  std::string dir;
  std::vector<std::string> dirs;
  bool fresh = false;
  JsonReader rd(*j);
  rd.strs("inputs", &o.Inputs)
      .str("output", &o.Output)
      .boolean("immutable", &o.Immutable)
      .boolean("syncSelections", &o.SyncSel)
      .boolean("noSync", &o.NoSync)
      .str("event", &o.Event)
      .str("Dir", &dir)
      .strs("Dirs", &dirs)
      .boolean("new", &fresh);
  if (!rd.ok()) return writeErr(w, 400, rd.status().error());
  // The first non-empty source wins and they are never merged: inputs, then Dirs, then Dir cut at
  // its semicolons.
  std::vector<std::string> inputs = o.Inputs;
  if (inputs.empty()) inputs = dirs;
  if (inputs.empty() && !dir.empty()) inputs = splitDirs(dir);

  auto opened = sess.open(inputs, o.Output, o.Immutable, o.SyncSel, noSync, o.Event);
  // A refused opening returns before any session is touched, so the tab keeps the library it had.
  if (!opened) return writeErr(w, 400, opened.error());
  std::shared_ptr<Library> l = *opened;

  // An id from before a restart gets a session of its own, not the default one.
  std::shared_ptr<session> s = sess.namesUnknown(r) ? nullptr : sess.forRequest(r);
  if (fresh || !s) {
    s = sess.add(l, false);
  } else {
    sess.setLib(*s, l);
  }
  // Takes the options from the library, not from the request: an event library, for one, drops the
  // requested output and turns immutable.
  addRecent(l->Opts());
  Json reload = Json::object();
  reload["kind"] = "reload";
  // Sent only after the session has switched, so a tab that reloads on the notice already finds
  // the new library.
  changed(r, *l, std::move(reload));
  writeState(w, r, *s);
}

void server::handleSessions(const Request& r, Response& w) {
  auto mine = sess.forRequest(r);
  std::string def = sess.defID();
  auto tabs = hub.sessionCounts();
  auto list = sess.all();
  // Each session's library is read once, in step with list. The sharing counts and the options
  // below then agree even if another request switches a session meanwhile.
  std::vector<std::shared_ptr<Library>> libs;
  std::unordered_map<const Library*, int> shownBy;
  for (auto& s : list) {
    libs.push_back(sess.libOf(*s));
    shownBy[libs.back().get()]++;
  }
  Json rows = Json::array();
  for (size_t i = 0; i < list.size(); i++) {
    const session& s = *list[i];
    Json row = Json::object();
    row["id"] = s.ID;
    row["current"] = mine && mine->ID == s.ID;
    row["default"] = s.ID == def;
    row["opts"] = libs[i] ? optionsJson(libs[i]->Opts()) : Json(nullptr);
    row["tabs"] = tabs.count(s.ID) ? tabs[s.ID] : 0;
    // Less the session itself: two sessions on one library each report 1, a session alone reports
    // 0.
    row["shared"] = shownBy[libs[i].get()] - 1;
    row["created"] = rfc3339Local(s.Created);
    rows.push_back(std::move(row));
  }
  Json out = Json::object();
  out["sessions"] = std::move(rows);
  writeJSON(w, 200, out);
}

}  // namespace brindlex
