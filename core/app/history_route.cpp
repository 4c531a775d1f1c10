// /api/history: the library's logged changes, filtered, newest first.
#include <charconv>

#include "core/app/reply.h"
#include "core/app/server.h"
#include "core/library/history.h"

namespace brindlex {

using httpd::Request;
using httpd::Response;

namespace {

constexpr int kDefaultHistoryLimit = 200;

// from_chars takes no leading plus, so one is dropped first: "+50" gives 50. Text that isn't
// wholly a positive number fitting an int ("", "12x", "0", "-3") falls back to 200 instead of
// failing the request; a larger number passes uncapped.
int limitOf(std::string_view s) {
  if (s.size() > 1 && s[0] == '+') s.remove_prefix(1);
  int n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size() || n <= 0) return kDefaultHistoryLimit;
  return n;
}

}  // namespace

void server::handleHistory(const Request& r, Response& w) {
  auto l = lib(w, r);
  if (!l) return;
  historyQuery q;
  auto since = parseWhen(r.query("since"));
  if (!since.ok()) return writeErr(w, 400, since.error());
  auto until = parseWhen(r.query("until"));
  if (!until.ok()) return writeErr(w, 400, until.error());
  q.since = *since;
  q.until = *until;
  q.user = r.query("user");
  q.device = r.query("device");
  q.action = r.query("action");
  q.stem = r.query("stem");
  q.limit = limitOf(r.query("limit"));
  // Starting from an array keeps the member a list when nothing matches; the order History gives
  // is kept as it comes.
  Json entries = Json::array();
  for (const logEntry& e : History(*l.lib, q)) entries.push_back(logEntryJson(e));
  Json out = Json::object();
  out["entries"] = std::move(entries);
  writeJSON(w, 200, out);
}

}  // namespace brindlex
