// /api/credits: the saved credits and the ones in force.
#include <chrono>

#include "core/app/reply.h"
#include "core/app/server.h"
#include "core/export/credits.h"

namespace brindlex {

using httpd::Request;
using httpd::Response;

void server::handleCredits(const Request& r, Response& w) {
  if (r.method() == "POST") {
    if (r.bodyTooLarge() || r.body().size() > kCreditsBodyLimit)
      return writeErr(w, 400, "http: request body too large");
    auto c = creditsFromJson(r.body());
    if (!c.ok()) return writeErr(w, 400, c.error());
    if (auto s = saveCredits(cleanCredits(*c)); !s.ok()) return writeErr(w, 500, s.error());
  }
  Json j = Json::object();
  j["credits"] = creditsJson(loadCredits());
  j["effective"] = creditsJson(effectiveCredits(std::chrono::system_clock::now()));
  writeJSON(w, 200, j);
}

}  // namespace brindlex
