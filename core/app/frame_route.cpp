// /api/frame keeps the frame on screen of a playing clip as a new photo.
#include <fmt/format.h>

#include "core/app/image_route.h"
#include "core/app/reply.h"
#include "core/app/server.h"
#include "core/library/actions.h"
#include "core/library/save_frame.h"

namespace brindlex {

namespace {

constexpr std::string_view kJPEGDataURL = "data:image/jpeg;base64,";

int b64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard base64 with its padding; line breaks are skipped.
Result<std::string> decodeBase64(std::string_view s) {
  std::string out;
  out.reserve(s.size() / 4 * 3);
  // acc collects 6 bits per character; have counts the data characters of the current group of
  // four and pad its = signs.
  uint32_t acc = 0;
  int have = 0, pad = 0;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c == '\r' || c == '\n') continue;
    auto bad = [&] { return Error(fmt::format("illegal base64 data at input byte {}", i), ErrKind::Invalid); };
    if (c == '=') {
      // One character holds 6 bits, less than a byte, so = needs two before it. After a closed
      // group have is 0, which refuses a further = too.
      if (have < 2) return bad();
      ++pad;
      if (have + pad == 4) {
        // Two characters hold 12 bits, so the lowest 4 are dropped: TQ== gives 19 and 16, 19 × 64
        // + 16 = 1232, and 1232 >> 4 = 77, the letter M. Three hold 18 bits and give two bytes.
        if (have == 2) out += char(acc >> 4);
        else out += {char(acc >> 10), char(acc >> 2)};
        have = 0;
        pad = -1;  // nothing may follow
        acc = 0;
      }
      continue;
    }
    if (pad != 0) return bad();
    int v = b64Value(c);
    if (v < 0) return bad();
    acc = acc << 6 | uint32_t(v);
    if (++have == 4) {
      out += {char(acc >> 16), char(acc >> 8), char(acc)};
      have = 0;
      acc = 0;
    }
  }
  // The text ended inside a group. A pad of -1 passes, as it marks a closed last group.
  if (have != 0 || pad > 0) return Error(fmt::format("illegal base64 data at input byte {}", s.size()), ErrKind::Invalid);
  return out;
}

}  // namespace

void server::handleFrame(const httpd::Request& r, httpd::Response& w) {
  if (r.method() != "POST") return writePlain(w, 405, "POST only");
  if (r.bodyTooLarge()) return writeErr(w, 400, "http: request body too large");
  auto j = jsonDecode(r.body());
  if (!j.ok()) return writeErr(w, 400, j.error());
  std::string name, folder, data;
  int root = 0;
  double t = 0;
  JsonReader rd(*j);
  rd.str("f", &name).integer("r", &root).str("d", &folder).f64("t", &t).str("jpeg", &data);
  if (Status s = rd.status(); !s.ok()) return writeErr(w, 400, s.error());
  auto l = lib(w, r);
  if (!l) return;
  std::string_view b64 = data;
  // The prefix has 23 characters, so more than 22 is just enough to hold it. Text without it is
  // decoded as it stands.
  if (b64.size() > 22 && b64.substr(0, kJPEGDataURL.size()) == kJPEGDataURL)
    b64.remove_prefix(kJPEGDataURL.size());
  auto jpeg = decodeBase64(b64);
  if (!jpeg.ok()) return writeErr(w, 400, jpeg.error());
  // b64 views data and must not be read from here on; jpeg has its own bytes.
  data.clear();
  data.shrink_to_fit();
  // The name must stay inside its folder whatever the library makes of it.
  if (!safeName(name) || name.find('/') != std::string::npos) return writeErr(w, 404, kPhotoNotFound);
  auto saved = SaveFrame(*l.lib, root, folder, name, *jpeg, t);
  // The 404 depends on SaveFrame's error text being equal to kPhotoNotFound; other errors become
  // 500.
  if (!saved.ok()) return writeErr(w, saved.error().message() == kPhotoNotFound ? 404 : 500, saved.error());
  Json reload = Json::object();
  reload["kind"] = "reload";
  changed(r, *l.lib, std::move(reload));
  Json out = Json::object();
  out["item"] = itemJson(saved->item);
  out["counts"] = countsJson(saved->counts);
  writeJSON(w, 200, out);
}

}  // namespace brindlex
