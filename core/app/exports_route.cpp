// /api/exports: the options of the multi-output run, its presets, and the run itself.
#include "core/app/reply.h"
#include "core/app/request_args.h"
#include "core/app/server.h"
#include "core/export/ffmpeg_enc.h"
#include "core/export/multi_run.h"
#include "core/imaging/presets.h"
#include "core/media/pdf_writer.h"
#include "core/platform/settings_dir.h"

namespace brindlex {

using httpd::Request;
using httpd::Response;

namespace {

// 16 × 1,048,576 = 16,777,216 bytes, applied before cmd is known, so all commands share it.
constexpr size_t kExportsBodyLimit = size_t(16) << 20;

Json presetsJSON() {
  Json list = Json::array();
  for (const auto& p : loadPresets(dataDir())) list.push_back(presetJSON(p));
  return list;
}

// Key → label, as the dialog looks them up.
Json labelled(const auto& pairs) {
  Json out = Json::object();
  for (const auto& [k, v] : pairs) out[std::string(k)] = std::string(v);
  return out;
}

}  // namespace

// Every method but GET is read as a command. run needs a library from the request; cancel and
// presets do not, so lib() is called only in that branch.
void server::handleExports(const Request& r, Response& w) {
  if (r.method() == "GET") {
    Json out = Json::object();
    out["presets"] = presetsJSON();
    out["fills"] = labelled(fillKindNames());
    out["pages"] = labelled(pageSizeLabels());
    Json res = Json::array();
    for (const auto& x : resolutions()) res.push_back(resolutionJSON(x));
    out["resolutions"] = res;
    out["encoders"] = videoEncoders();
    out["defaultDest"] = defaultExportDir();
    {
      // running and last are read under one lock, so the dialog gets a matching pair.
      std::lock_guard lk(exports.mu);
      out["running"] = exports.running;
      out["last"] = exports.last.is_null() ? Json() : exports.last;
    }
    return writeJSON(w, 200, out);
  }
  auto j = jsonBody(r, w, kExportsBodyLimit);
  if (!j) return;
  if (!j->is_object()) return writeErr(w, 400, "json: cannot unmarshal a value into a request of type exports");
  std::string cmd;
  JsonReader rd(*j);
  rd.str("cmd", &cmd);
  if (!rd.ok()) return writeErr(w, 400, rd.status().error());
  if (cmd == "run") {
    auto l = lib(w, r);
    if (!l) return;
    multiReq req;
    // multiReqFrom reads the same body again for the fields of the run, as rd above took only cmd.
    if (Status s = multiReqFrom(*j, &req); !s.ok()) return writeErr(w, 400, s.error());
    // Each refusal by startMulti is answered with 400, whatever its reason.
    auto dest = startMulti(*this, exports, l.lib, req);
    if (!dest.ok()) return writeErr(w, 400, dest.error());
    Json out = Json::object();
    out["dest"] = *dest;
    out["total"] = int64_t(req.Items.size());
    return writeJSON(w, 200, out);
  }
  if (cmd == "cancel") {
    // The export, single or multi-output, stops after the photo it is at; its final notice says what it finished.
    if (!exports.cancel()) return writeErr(w, 409, "no export is running");
    return writeJSON(w, 200, Json{{"cancelling", true}});
  }
  if (cmd == "presets") {
    // An absent or null presets field leaves this list empty, and the empty list is then saved.
    std::vector<OutPreset> list;
    const Json* ps = rd.raw("presets");
    if (ps && !ps->is_null()) {
      if (!ps->is_array()) return writeErr(w, 400, "json: cannot unmarshal a value into field presets of type list of presets");
      for (const Json& p : *ps) {
        // The first bad preset ends the request before savePresets, so the stored list is left as
        // it was and a partly read one is not saved.
        auto one = presetFromJSON(p);
        if (!one.ok()) return writeErr(w, 400, one.error());
        list.push_back(std::move(*one));
      }
    }
    if (Status s = savePresets(dataDir(), list); !s.ok()) return writeErr(w, 400, s.error());
    // Answers with the list as loaded back after the save rather than the one sent, so the dialog
    // shows what loadPresets makes of it.
    return writeJSON(w, 200, Json{{"presets", presetsJSON()}});
  }
  writeErr(w, 400, "cmd: presets, run");
}

}  // namespace brindlex
