// /api/capture: the screenshot settings and, later, the shots.
#include "core/app/capture.h"
#include "core/app/hotkeys.h"
#include "core/app/reply.h"
#include "core/app/server.h"
#include "core/platform/desktop.h"
#include "core/platform/platform.h"
#include "internal/base/files.h"
#include "internal/base/gofmt.h"
#include "internal/base/log.h"

namespace brindlex {

namespace {

constexpr size_t kCaptureBodyLimit = 65536;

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

Result<Json> server::shoot(bool) {
  // Stand-in until taking screenshots is built.
  Error e(kShotsNotBuilt);
  logf("screenshot: {}", e.message());
  return e;
}

void server::handleCapture(const httpd::Request& r, httpd::Response& w) {
  // Pictures of this screen and where they go are not for other machines,
  // whatever listener they come in by.
  if (!isLoopbackIP(clientAddr(r))) return writeErr(w, 403, "screen capture works only on this computer");
  // Stand-in until taking screenshots is built.
  if (!r.query("pending").empty() || (r.method() == "POST" && r.query("for") == "feedback"))
    return writeErr(w, 501, kShotsNotBuilt);
  if (r.method() != "POST") return writeJSON(w, 200, captureReply());

  if (r.bodyTooLarge() || r.body().size() > kCaptureBodyLimit) return writeErr(w, 400, "http: request body too large");
  auto j = jsonDecode(r.body());
  if (!j) return writeErr(w, 400, j.error());
  if (!j->is_object()) return writeErr(w, 400, "json: cannot unmarshal " + std::string(j->type_name()) + " into a request");
  std::string cmd, dir;
  bool focusKey = false, captureKey = false;
  JsonReader rd(*j);
  rd.str("cmd", &cmd).str("dir", &dir).boolean("focusKey", &focusKey).boolean("captureKey", &captureKey);
  if (!rd.ok()) return writeErr(w, 400, rd.status().error());
  auto present = [&](const char* key) {
    const Json* v = rd.raw(key);
    return v && !v->is_null();
  };
  if (cmd == "shot" || cmd == "crop") return writeErr(w, 501, kShotsNotBuilt);
  if (cmd == "accessibility") return writeJSON(w, 200, Json{{"ok", true}});
  if (cmd != "settings") return writeErr(w, 400, "cmd: shot, crop, settings");

  captureSettings cs = loadCaptureSettings();
  if (present("dir")) {
    std::string d(trimSpace(dir));
    if (d.empty()) d = defaultScreenshotDir();
    // Without a known home "~" stays as it is and counts as relative.
    if (std::string home = homeDir(); d[0] == '~' && !home.empty()) d = joinPath(home, d.substr(1));
    if (!isAbs(d)) return writeErr(w, 400, "the screenshots folder needs a full path");
    if (auto st = makeDirs(d, 0755); !st) return writeErr(w, 400, st.error());
    cs.dir = d;
  }
  if (present("focusKey")) cs.focusKey = focusKey;
  if (present("captureKey")) cs.captureKey = captureKey;
  if (auto st = saveCaptureSettings(cs); !st) return writeErr(w, 500, st.error());
  applyHotkeys(*this);
  writeJSON(w, 200, captureReply());
}

}  // namespace brindlex
