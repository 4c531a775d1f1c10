// /api/tools: the tools mode and the outside programs found here.
#include <algorithm>

#include "core/app/reply.h"
#include "core/app/server.h"
#include "core/frame/deps.h"
#include "core/frame/tools_mode.h"

namespace brindlex {

namespace {
constexpr size_t kToolsBodyLimit = 1024;
}  // namespace

// A POST saves the mode and then falls through to the same reply a GET gets. The mode sent back is
// the one in force, which a forced mode can make different from the one just saved.
void server::handleTools(const httpd::Request& r, httpd::Response& w) {
  if (r.method() == "POST") {
    std::string mode;
    bool good = false;
    if (!r.bodyTooLarge()) {
      // An object running past 1024 bytes loses its end here, fails to decode and gets the 400.
      auto body = std::string_view(r.body()).substr(0, kToolsBodyLimit);
      if (auto j = jsonDecode(body); j && j->is_object()) {
        JsonReader rd(*j);
        rd.str("mode", &mode);
        good = rd.ok() && validToolsMode(mode);
      }
    }
    if (!good) return writeErr(w, 400, "mode: auto, builtin or external");
    if (auto st = saveToolsMode(mode); !st) return writeErr(w, 500, st.error());
  }
  auto deps = depsHere();
  // Programs with a path come first, and both groups keep their order: missing A, found B, missing
  // C, found D becomes B, D, A, C.
  std::stable_partition(deps.begin(), deps.end(), [](const dep& d) { return !d.Path.empty(); });
  Json list = Json::array();
  for (const auto& d : deps) list.push_back(depJSON(d));
  Json out = Json::object();
  out["mode"] = toolsMode();
  out["forced"] = toolsForced();
  out["os"] = kThisOS;
  out["deps"] = list;
  writeJSON(w, 200, out);
}

}  // namespace brindlex
