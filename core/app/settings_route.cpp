// /api/settings: the middle pile's name (global or per folder) and the
// capability switches. Its refusals are plain text.
#include "core/app/reply.h"
#include "core/app/server.h"
#include "core/app/switches.h"
#include "core/library/app_settings.h"
#include "core/library/piles.h"
#include "core/platform/settings_dir.h"

namespace brindlex {

namespace {

Json settingsReply() {
  Json out = Json::object();
  out["middlePile"] = globalMiddlePile();
  out["profile"] = profileName();
  out["switches"] = switchStates();
  return out;
}

// Names the global choice even after a folder's own pile was set.
Json middlePileReply() {
  Json out = Json::object();
  out["middlePile"] = globalMiddlePile();
  return out;
}

}  // namespace

void server::handleSettings(const httpd::Request& r, httpd::Response& w) {
  if (r.method() != "POST") return writeJSON(w, 200, settingsReply());
  if (r.bodyTooLarge()) return writePlain(w, 400, "http: request body too large");
  auto j = jsonDecode(r.body());
  if (!j) return writePlain(w, 400, j.error().message());
  std::string middlePile;
  int root = 0;
  JsonReader rd(*j);
  rd.str("middlePile", &middlePile).integer("root", &root);
  if (!rd.ok()) return writePlain(w, 400, rd.status().error().message());
  // Read raw because three cases differ: true sets a folder's own pile, false clears it, and
  // absent or null means the request isn't about a folder.
  const Json* sticky = rd.raw("sticky");
  if (sticky && sticky->is_null()) sticky = nullptr;
  if (sticky && !sticky->is_boolean())
    return writePlain(w, 400, "json: cannot unmarshal " + std::string(sticky->type_name()) + " into field sticky of type bool");
  const Json* posted = rd.raw("switches");
  if (posted && posted->is_null()) posted = nullptr;
  // Filled completely before anything is stored, so one value of the wrong type refuses the whole
  // request.
  std::map<std::string, bool> sw;
  if (posted) {
    if (!posted->is_object()) return writePlain(w, 400, "json: cannot unmarshal " + std::string(posted->type_name()) + " into field switches of type map[string]bool");
    for (auto& [id, v] : posted->items()) {
      if (!v.is_boolean()) return writePlain(w, 400, "json: cannot unmarshal " + std::string(v.type_name()) + " into field switches of type bool");
      sw[id] = v.get<bool>();
    }
  }

  // One request does one job: sticky comes first, then switches, then the global pile. With sticky
  // present, posted switches are type-checked but not stored.
  if (sticky) {
    // root only has meaning within the tab's own library; falling back to the default session
    // could change another folder. This refusal goes through writeErr, not as plain text.
    if (sess.namesUnknown(r))
      return writeErr(w, 409, "this tab's session ended when Brindlex restarted; reload the page");
    auto s = sess.forRequest(r);
    auto l = s ? sess.libOf(*s) : nullptr;
    if (!l) return writePlain(w, 400, "no library open");
    auto base = l->PileBase(root);
    if (!base) return writePlain(w, 400, "no such folder");
    // An empty name removes the folder's own choice, so false needs no middlePile in the request.
    if (auto st = SetFolderPile(*base, sticky->get<bool>() ? middlePile : ""); !st.ok())
      return writePlain(w, 400, st.error().message());
    return writeJSON(w, 200, middlePileReply());
  }
  AppSettings stored = getAppSettings();
  if (posted) {
    // Works on a copy: switches not named keep their stored value, and an unknown id returns
    // before anything is written.
    std::map<std::string, bool> next = stored.switches;
    for (auto& [id, on] : sw) {
      if (!findSwitch(id)) return writePlain(w, 400, "no switch " + id);
      next[id] = on;
    }
    // Both settings are stored together, so the one not being changed is passed along as it was.
    if (auto st = putAppSettings(stored.middlePile, next); !st.ok()) return writePlain(w, 500, st.error().message());
    // Must follow the store, since the flag is worked out again from the new choices.
    refreshBackgroundOn();
    return writeJSON(w, 200, settingsReply());
  }
  // The match is exact, so "ok" is refused, and so is an empty object, which leaves middlePile
  // empty.
  if (middlePile != "OK" && middlePile != "Bad") return writePlain(w, 400, "middlePile is \"OK\" or \"Bad\"");
  if (auto st = putAppSettings(middlePile, stored.switches); !st.ok()) return writePlain(w, 500, st.error().message());
  writeJSON(w, 200, middlePileReply());
}

}  // namespace brindlex
