// /api/popout: a view in an app window of its own.
#include <algorithm>
#include <map>

#include "core/app/reply.h"
#include "core/app/server.h"
#include "core/app/sessions.h"
#include "core/platform/desktop.h"
#include "internal/httpd/url.h"

namespace brindlex {

namespace {

constexpr size_t kPopoutBodyLimit = 65536;

// Escapes text as a URL fragment: what may stand there as it is stays.
std::string fragmentEscape(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                std::string_view("-._~!$&()*+,;=:@/?").find(char(c)) != std::string_view::npos;
    if (keep) {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

void server::handlePopout(const httpd::Request& r, httpd::Response& w) {
  if (r.method() != "POST") return writePlain(w, 405, "POST only");
  if (r.bodyTooLarge() || r.body().size() > kPopoutBodyLimit) return writeErr(w, 400, "http: request body too large");
  auto j = jsonDecode(r.body());
  if (!j) return writeErr(w, 400, j.error());
  if (!j->is_object()) return writeErr(w, 400, "json: cannot unmarshal " + std::string(j->type_name()) + " into a request");
  int width = 0, height = 0;
  std::string hash;
  JsonReader rd(*j);
  rd.integer("w", &width).integer("h", &height).str("hash", &hash);
  if (!rd.ok()) return writeErr(w, 400, rd.status().error());
  Json closed = Json{{"opened", false}};
  if (!isLoopbackIP(clientAddr(r))) return writeJSON(w, 200, closed);
  auto browser = findAppBrowser();
  if (!browser) return writeJSON(w, 200, closed);
  // Sorted keys; a ticket in place of the code, which a command line would show every local user.
  std::map<std::string, std::string> q{{"code", acc->issueTicket()}, {"popout", "1"}};
  if (std::string ss = requestSessionID(r); !ss.empty() && sess.get(ss)) q["ss"] = ss;
  std::string query;
  for (auto& [k, v] : q) query += (query.empty() ? "" : "&") + httpd::queryEscape(k) + "=" + httpd::queryEscape(v);
  std::string url = "http://" + r.header("Host") + "/?" + query;
  if (!hash.empty()) url += "#" + fragmentEscape(hash);
  if (auto s = openAppWindow(*browser, url, width, height); !s)
    return writeJSON(w, 200, Json{{"opened", false}, {"error", s.error().message()}});
  writeJSON(w, 200, Json{{"opened", true}, {"browser", browser->Name}});
}

}  // namespace brindlex
