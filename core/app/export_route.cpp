// /api/export: checks one export, opens its sink and runs it in the background.
#include <charconv>

#include "core/app/reply.h"
#include "core/app/request_args.h"
#include "core/app/server.h"
#include "core/cull/organize.h"
#include "core/export/dir_sink.h"
#include "core/export/export_dest.h"
#include "core/export/export_job.h"
#include "core/export/zip_sink.h"
#include "core/library/library.h"
#include "internal/base/gofmt.h"

namespace brindlex {

using httpd::Request;
using httpd::Response;

namespace {

// 16 × 1,048,576 = 16,777,216 bytes, the limit handed to jsonBody for one request.
constexpr size_t kExportBodyLimit = size_t(16) << 20;
constexpr const char* kCropMsg = "--resizecrop wants WIDTHxHEIGHT, e.g. 256x256";

// A decimal integer as a whole text, with an optional sign.
std::optional<int64_t> decimal(std::string_view s) {
  // std::from_chars accepts a minus but no plus, so a leading plus is dropped first. A lone plus
  // leaves empty text and gives no number.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // ec catches missing digits and values beyond 64 bits; the end check catches text after the
  // number, as in 12px.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

// Lowercasing lets 256X256 through as well. The split is at the first x, so 10x20x30 leaves 20x30
// as the height, which decimal refuses.
Result<std::pair<int, int>> cropSize(const std::string& crop) {
  std::string c = asciiLower(crop);
  auto x = c.find('x');
  if (x == std::string::npos) return Error(kCropMsg);
  auto w = decimal(std::string_view(c).substr(0, x));
  auto h = decimal(std::string_view(c).substr(x + 1));
  // The range is tested on the 64-bit values, so the casts to int below can't lose digits.
  if (!w || !h || *w < 1 || *w > 20000 || *h < 1 || *h > 20000) return Error(kCropMsg);
  return std::pair<int, int>(int(*w), int(*h));
}

}  // namespace

// Checks that need no export slot come first. Once exports.start() has claimed the slot, each
// failing return must release it through clearRunning before the background task takes over.
void server::handleExport(const Request& r, Response& w) {
  if (r.method() != "POST") return writePlain(w, 405, "POST only");
  auto l = lib(w, r);
  if (!l) return;
  auto j = jsonBody(r, w, kExportBodyLimit);
  if (!j) return;
  if (!j->is_object()) return writeErr(w, 400, "json: cannot unmarshal a value into a request of type export");
  JsonReader rd(*j);
  exportReq req;
  rd.str("op", &req.op)
      .str("dest", &req.dest)
      .boolean("jpeg", &req.jpeg)
      .boolean("keepCase", &req.keepCase)
      .i64("maxw", &req.maxw)
      .i64("maxh", &req.maxh)
      .str("crop", &req.crop)
      .str("mode", &req.mode)
      .boolean("gallery", &req.gallery)
      .strs("org", &req.org);
  if (!rd.ok()) return writeErr(w, 400, rd.status().error());
  auto refs = photoRefs(rd);
  if (!refs.ok()) return writeErr(w, 400, refs.error());
  req.items = std::move(*refs);

  if (req.op != "zip" && req.op != "copy") return writeErr(w, 400, "op must be zip or copy");
  if (!req.crop.empty()) {
    auto c = cropSize(req.crop);
    if (!c.ok()) return writeErr(w, 400, c.error());
    req.cropW = c->first;
    req.cropH = c->second;
  }
  if (req.maxw < 0 || req.maxh < 0) return writeErr(w, 400, "sizes must be positive");
  if (req.items.empty()) return writeErr(w, 400, "no photos to export");
  auto dest = exportDest(*l.lib, req.dest, req.op);
  if (!dest.ok()) return writeErr(w, 400, dest.error());

  auto parsed = parseOrganize(req.org);
  if (!parsed.ok()) return writeErr(w, 400, parsed.error());
  if (parsed->plan) {
    Library& lib = *l.lib;
    LibraryState st = lib.State();
    std::map<PhotoRef, const Item*, refLess> byRef;
    // byRef points into st.items, so st must stay unchanged until photos is filled.
    for (const Item& it : st.items) byRef[PhotoRef{it.Folder, it.Stem, it.Root}] = &it;
    std::vector<orgItem> photos;
    {
      std::lock_guard<std::mutex> lock(lib.mu);
      for (const PhotoRef& ref : req.items) {
        auto f = byRef.find(ref);
        // A ref the library doesn't hold becomes an empty Item, so photos keeps one entry per
        // requested item, in the same order.
        photos.push_back(orgItemOf(&lib, f == byRef.end() ? Item{} : *f->second));
      }
    }
    parsed->plan->makePlan(photos);
    req.plan = std::move(parsed->plan);
  }

  auto ctx = exports.start();
  if (!ctx) return writeErr(w, 409, "an export is already running");
  // A flag left set would turn later exports away with 409 and hold back the idle exit, because
  // runningWork reports it.
  auto clearRunning = [&] {
    std::lock_guard lk(exports.mu);
    exports.running = false;
  };
  if (req.mode != "" && req.mode != "append" && req.mode != "sync" && req.mode != "replace") {
    clearRunning();
    return writeErr(w, 400, "mode is append, sync or replace");
  }
  // Only a starting value: one of the two branches replaces it with the opened sink or its error.
  Result<std::unique_ptr<sink>> s = Error("");
  if (req.op == "zip") {
    auto z = openZipSink(*dest, req.mode);
    if (z.ok()) s = std::unique_ptr<sink>(std::move(*z));
    else s = z.error();
  } else {
    auto d = newDirSink(*dest, req.mode);
    if (d.ok()) s = std::unique_ptr<sink>(std::move(*d));
    else s = d.error();
  }
  if (!s.ok()) {
    clearRunning();
    return writeErr(w, 400, s.error());
  }
  // Counted before req is moved into the task.
  const int64_t total = int64_t(req.items.size());
  // The earlier task has cleared running, so joining it waits at most for its last steps.
  if (exports.task.joinable()) exports.task.join();
  // The task owns the library pointer, request and sink, so they outlive this call; mutable lets
  // it move the sink on. dest is copied, as the reply below still needs it.
  exports.task = std::jthread([this, lib = l.lib, req = std::move(req), d = *dest, sk = std::move(*s), ctx = *ctx]() mutable {
    runExport(*this, exports, lib, req, d, std::move(sk), ctx);
  });
  Json out = Json::object();
  out["dest"] = *dest;
  out["total"] = total;
  writeJSON(w, 200, out);
}

}  // namespace brindlex
