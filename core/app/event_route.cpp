// /api/event: an event folder's inputs.
#include "core/app/reply.h"
#include "core/app/server.h"
#include "core/library/event_mode.h"

namespace brindlex {

// A folder refused by absDir gets a 400 with its reason, so loadEvent only sees one that it
// accepted.
void server::handleEvent(const httpd::Request& r, httpd::Response& w) {
  auto dir = absDir(r.query("dir"), false);
  if (!dir) return writeErr(w, 400, dir.error());
  writeJSON(w, 200, eventMetaJson(loadEvent(*dir)));
}

}  // namespace brindlex
