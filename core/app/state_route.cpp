// The state route: a tab's whole listing, and the same reply for /api/open.
#include "core/app/pacing.h"
#include "core/app/reply.h"
#include "core/app/server.h"
#include "core/app/version.h"
#include "core/library/file_index.h"
#include "core/library/state_reply.h"
#include "core/platform/settings_dir.h"

namespace brindlex {

using httpd::Request;
using httpd::Response;

void server::writeState(Response& w, const Request&, const session& s) {
  auto l = sess.libOf(s);
  if (!l) return writeJSON(w, 200, setupStateReply(rawEngine(), int64_t(sess.all().size())));
  StateInputs in{s.ID, int64_t(sess.all().size()), rawEngine(), profileName(), allowedThreads()};
  // Written straight into the reply: a large library's JSON never exists twice.
  w.setHeader("Content-Type", "application/json");
  w.setHeader("Cache-Control", "no-store");
  w.clearBody();
  w.setStatus(writeStateReply(*l, in, [&](std::string_view piece) { w.write(piece); }));
}

void server::handleState(const Request& r, Response& w) {
  auto s = sess.forRequest(r);
  if (!s) return writeJSON(w, 200, setupStateReply(rawEngine(), int64_t(sess.all().size())));
  writeState(w, r, *s);
}

void server::handleCopies(const Request& r, Response& w) {
  auto L = lib(w, r);
  if (!L) return;
  writeJSON(w, 200, copiesReply(*L.lib, r.query("root"), r.query("folder"), r.query("stem")));
}

}  // namespace brindlex
