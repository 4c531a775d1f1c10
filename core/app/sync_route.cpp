// /api/sync: the interface's own synchronised choices.
#include "core/app/reply.h"
#include "core/app/server.h"
#include "core/app/synced.h"

namespace brindlex {

void server::handleSync(const httpd::Request& r, httpd::Response& w) {
  syncReply reply = syncRoute(syncedStore(), r.method(), r.query("since"), r.body(), r.bodyTooLarge());
  writeJSON(w, reply.status, reply.body);
}

}  // namespace brindlex
