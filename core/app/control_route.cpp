// /api/control and bringing the program's window forward.
#include "core/app/capture.h"
#include "core/app/control.h"
#include "core/app/reply.h"
#include "core/app/server.h"
#include "core/app/switches.h"
#include "core/platform/desktop.h"
#include "core/platform/platform.h"
#include "internal/base/crypto.h"
#include "internal/base/log.h"

namespace brindlex {

namespace {
constexpr size_t kControlBodyLimit = 4096;
}  // namespace

size_t server::controlBodyLimit() { return kControlBodyLimit; }

void server::handleControl(const httpd::Request& r, httpd::Response& w) {
  std::string given = r.header("X-BD-Control");
  const std::string& token = controlToken();
  if (r.method() != "POST" || !r.headers().has("X-BD-Control") || given.size() != token.size() ||
      !constantTimeEqual(given, token))
    return writePlain(w, 403, "forbidden");
  std::string cmd;
  if (!r.bodyTooLarge() && r.body().size() <= kControlBodyLimit) {
    if (auto j = jsonDecode(r.body()); j && j->is_object()) {
      JsonReader rd(*j);
      rd.str("cmd", &cmd);
      if (!rd.ok()) cmd.clear();
    }
  }
  if (cmd == "focus") {
    goToBrindlex();
    return writeJSON(w, 200, Json{{"ok", true}});
  }
  if (cmd == "capture" || cmd == "area") {
    // The channel needs no code, but screen pictures stay behind the switch.
    if (!capOn("system")) return writeJSON(w, 409, switchOffReply("system"));
    auto reply = shoot(cmd == "area");
    if (!reply) return writeErr(w, 502, reply.error());
    return writeJSON(w, 200, *reply);
  }
  writeErr(w, 400, "cmd: capture, area, focus");
}

bool server::focusWindows() {
  if (hub.count() == 0) return false;
  broadcastAll(Json{{"kind", "focus"}});
  return raiseWindowTitled("Brindlex");
}

void server::goToBrindlex() {
  if (focusWindows()) return;
  if (hub.count() > 0) return;
  if (localURL.empty()) return;
  // A ticket, not the code: the browser's command line is readable by every local user.
  if (auto s = openBrowser(localURL + "?code=" + acc->issueTicket()); !s) logf("go to Brindlex: {}", s.error().message());
}

}  // namespace brindlex
