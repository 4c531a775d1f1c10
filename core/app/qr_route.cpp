// /api/qr draws a QR code; /api/qr/scan reads one from a posted picture.
#include <charconv>

#include "core/app/reply.h"
#include "core/app/server.h"
#include "core/frame/addresses.h"
#include "core/media/qr.h"

namespace brindlex {

namespace {

int moduleSize(std::string_view s) {
  int n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size() || n == 0) return 8;
  return n;
}

}  // namespace

void server::handleQR(const httpd::Request& r, httpd::Response& w) {
  const std::string& p = r.path();
  if (p.size() >= 5 && p.compare(p.size() - 5, 5, "/scan") == 0) {
    if (r.method() != "POST") return writePlain(w, 405, "POST a picture");
    Json out = Json::object();
    auto text = r.bodyTooLarge() ? Result<std::string>(Error("too large")) : qrRead(r.body());
    out["found"] = text.ok();
    if (text) {
      out["text"] = *text;
      out["code"] = codeIn(*text);
    }
    return writeJSON(w, 200, out);
  }
  std::string t = r.query("t");
  if (t == "@app") t = kAppPageURL;
  auto svg = qrSVG(t, moduleSize(r.query("s")));
  if (!svg) return writeErr(w, 400, svg.error());
  w.setStatus(200);
  w.setHeader("Content-Type", "image/svg+xml");
  w.setHeader("Cache-Control", "private, max-age=3600");
  w.write(*svg);
}

}  // namespace brindlex
