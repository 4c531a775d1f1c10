// /api/capture: the screenshots and their settings.
#include "core/app/capture.h"
#include "core/app/hotkeys.h"
#include "core/app/reply.h"
#include "core/app/server.h"
#include "core/frame/tools_mode.h"
#include "core/platform/desktop.h"
#include "core/platform/platform.h"
#include "internal/base/files.h"
#include "internal/base/gofmt.h"
#include "internal/base/log.h"

namespace brindlex {

namespace {

// Answers /api/capture for callers on this computer alone: it hands out a pending picture, takes
// one for feedback, or decodes a JSON body and runs its cmd. The order of the tests picks the
// answer: a pending query wins whatever the method, feedback comes next, any other non-POST
// request gets the settings, and only then is the body read. Settings are loaded afresh for each
// reply and each change, while a crop finds its picture by id in the process's pending set.
constexpr size_t kCaptureBodyLimit = 65536;

// Reads the settings back from disk, so the reply after a save shows what was stored, with the
// default folder in place of an empty one.
Json captureReply() {
  captureSettings cs = loadCaptureSettings();
  Json out = Json::object();
  out["dir"] = cs.dir;
  out["defaultDir"] = defaultScreenshotDir();
  out["focusKey"] = cs.focusKey;
  out["captureKey"] = cs.captureKey;
  out["hotkeys"] = hotkeyStatus();
  out["areaTool"] = false;
  out["os"] = osName();
  out["canCapture"] = displayAvailable();
  return out;
}

}  // namespace

void writePNG(httpd::Response& w, const std::string& png) {
  w.setHeader("Content-Type", "image/png");
  w.setHeader("Cache-Control", "no-store");
  w.setStatus(200);
  w.write(png);
}

// rect as numbers; a missing one is 0, extra ones are ignored.
Status readRect(const Json* v, std::vector<double>* out) {
  // A null rect counts as none and leaves out empty.
  if (!v || v->is_null()) return {};
  if (!v->is_array()) return Error("json: cannot unmarshal " + std::string(v->type_name()) + " into rect");
  for (auto& n : *v) {
    if (!n.is_number()) return Error("json: cannot unmarshal " + std::string(n.type_name()) + " into a rect number");
    out->push_back(n.get<double>());
  }
  return {};
}

void server::handleCapture(const httpd::Request& r, httpd::Response& w) {
  // Pictures of this screen and where they go are not for other machines,
  // whatever listener they come in by.
  if (!isLoopbackIP(clientAddr(r))) return writeErr(w, 403, "screen capture works only on this computer");
  // Looking leaves the entry in the set, so it can still be cropped afterwards.
  if (std::string id = r.query("pending"); !id.empty()) {
    std::string png;
    if (!pendingShots().png(id, &png)) return writePlain(w, 404, "404 page not found");
    return writePNG(w, png);
  }
  // Sends the first display's picture only; nothing is saved or kept pending.
  if (r.method() == "POST" && r.query("for") == "feedback") {
    auto pics = grabDisplays();
    if (!pics) return writeErr(w, 502, pics.error());
    auto png = encodePNG(pics->front(), frontApp(toolsMode() != "builtin"), captureClock::now());
    if (!png) return writeErr(w, 500, png.error());
    w.setHeader("Content-Type", "image/png");
    w.setStatus(200);
    w.write(*png);
    return;
  }
  if (r.method() != "POST") return writeJSON(w, 200, captureReply());

  // A body of exactly 65536 bytes still passes; one byte more is refused before any parsing.
  if (r.bodyTooLarge() || r.body().size() > kCaptureBodyLimit) return writeErr(w, 400, "http: request body too large");
  auto j = jsonDecode(r.body());
  if (!j) return writeErr(w, 400, j.error());
  if (!j->is_object()) return writeErr(w, 400, "json: cannot unmarshal " + std::string(j->type_name()) + " into a request");
  std::string cmd, dir, id;
  bool focusKey = false, captureKey = false, area = false;
  JsonReader rd(*j);
  rd.str("cmd", &cmd).str("dir", &dir).boolean("focusKey", &focusKey).boolean("captureKey", &captureKey);
  rd.boolean("area", &area).str("id", &id);
  if (!rd.ok()) return writeErr(w, 400, rd.status().error());
  std::vector<double> rect;
  if (auto st = readRect(rd.raw("rect"), &rect); !st) return writeErr(w, 400, st.error());
  // Tells a key left out or null from one sent as false or empty, which the decoded variables
  // cannot. With {"cmd":"settings","focusKey":false} only focusKey changes.
  auto present = [&](const char* key) {
    const Json* v = rd.raw(key);
    return v && !v->is_null();
  };
  if (cmd == "shot") {
    auto reply = shoot(area);
    if (!reply) return writeErr(w, 502, reply.error());
    return writeJSON(w, 200, *reply);
  }
  if (cmd == "crop") {
    // The entry leaves the set even when the rectangle is refused, so another try needs a new
    // shot.
    auto path = cropPending(id, rect);
    if (!path) return writeErr(w, 400, path.error());
    Json files = Json::array({baseName(*path)});
    std::string dir = dirName(*path);
    broadcastAll(Json{{"kind", "capture"}, {"files", files}, {"dir", dir}});
    return writeJSON(w, 200, Json{{"files", files}, {"dir", dir}});
  }
  if (cmd == "accessibility") return writeJSON(w, 200, Json{{"ok", true}});
  if (cmd != "settings") return writeErr(w, 400, "cmd: shot, crop, settings");

  captureSettings cs = loadCaptureSettings();
  if (present("dir")) {
    std::string d(trimSpace(dir));
    // A blank folder goes back to the default.
    if (d.empty()) d = defaultScreenshotDir();
    // Without a known home "~" stays as it is and counts as relative.
    if (std::string home = homeDir(); d[0] == '~' && !home.empty()) d = joinPath(home, d.substr(1));
    if (!isAbs(d)) return writeErr(w, 400, "the screenshots folder needs a full path");
    // Made before saving, so a folder that cannot be created leaves capture.json as it was.
    if (auto st = makeDirs(d, 0755); !st) return writeErr(w, 400, st.error());
    cs.dir = d;
  }
  if (present("focusKey")) cs.focusKey = focusKey;
  if (present("captureKey")) cs.captureKey = captureKey;
  if (auto st = saveCaptureSettings(cs); !st) return writeErr(w, 500, st.error());
  // Runs only after a successful save and before the reply, whose hotkey status is then read after
  // the change.
  applyHotkeys(*this);
  writeJSON(w, 200, captureReply());
}

}  // namespace brindlex
