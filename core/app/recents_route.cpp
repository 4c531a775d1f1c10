// /api/recents and /api/browse.
#include "core/app/recents.h"
#include "core/app/reply.h"
#include "core/app/server.h"
#include "core/library/state_reply.h"

namespace brindlex {

void server::handleRecents(const httpd::Request&, httpd::Response& w) {
  Json list = Json::array();
  for (recent& r : loadRecents()) {
    // loadRecents returns a fresh vector that lives until the loop ends, so replacing opts here
    // changes this reply alone, not recents.json.
    r.opts = shownOpts(r.opts);
    list.push_back(recentJson(r));
  }
  Json out = Json::object();
  out["recents"] = std::move(list);
  writeJSON(w, 200, out);
}

void server::handleBrowse(const httpd::Request& r, httpd::Response& w) {
  auto reply = browseReply(r.query("path"));
  // A path that is a file or does not exist ends here.
  if (!reply) return writeErr(w, 400, reply.error());
  writeJSON(w, 200, *reply);
}

}  // namespace brindlex
