// /api/transfer: the copy-verification setting.
#include "core/app/reply.h"
#include "core/app/server.h"
#include "core/cull/transfer.h"

namespace brindlex {

using httpd::Request;
using httpd::Response;

// Methods other than POST skip the change and just report the setting.
void server::handleTransfer(const Request& r, Response& w) {
  if (r.method() == "POST") {
    // A body of exactly the limit passes.
    if (r.bodyTooLarge() || r.body().size() > kTransferBodyLimit)
      return writeErr(w, 400, "http: request body too large");
    auto c = transferConfFromJson(r.body());
    if (!c.ok()) return writeErr(w, 400, c.error());
    if (auto s = setTransfer(c->verifyAll, true); !s.ok()) return writeErr(w, 500, s.error());
  }
  // Read back after the save, so the reply shows the value in force, not the request.
  writeJSON(w, 200, transferConfJson(transferConf{loadTransfer()}));
}

}  // namespace brindlex
