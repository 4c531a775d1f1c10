#include "core/library/state_reply.h"

#include <chrono>

#include "core/platform/settings_dir.h"
#include "internal/vfs/volume.h"

namespace brindlex {

std::string shownFolder(const std::string& path) { return vfs::shownPath(path, dataDir()); }

Options shownOpts(const Options& o) {
  Options s = o;
  for (std::string& in : s.Inputs) in = shownFolder(in);
  if (!s.Output.empty()) s.Output = shownFolder(s.Output);
  if (!s.Event.empty()) s.Event = shownFolder(s.Event);
  return s;
}

Json setupStateReply(const std::string& raw, int64_t sessions) {
  Json j = Json::object();
  j["setup"] = true;
  j["raw"] = raw;
  j["items"] = Json::array();
  j["sessions"] = sessions;
  return j;
}

StateReply stateReply(Library& lib, const StateInputs& in) {
  auto start = std::chrono::steady_clock::now();
  LibraryState st = lib.State();
  if (!st.err.ok()) {
    Json e = Json::object();
    e["error"] = st.err.error().message();
    return {500, std::move(e)};
  }
  Json j = Json::object();
  Json dirs = Json::array();
  for (const std::string& d : st.roots) dirs.push_back(shownFolder(d));
  j["dirs"] = std::move(dirs);
  Json items = Json::array();
  for (const Item& it : st.items) items.push_back(itemJson(it));
  j["items"] = std::move(items);
  j["counts"] = countsJson(st.counts);
  j["raw"] = in.raw;
  j["opts"] = optionsJson(shownOpts(lib.Opts()));
  Json events = Json::array();
  for (const EventInput& e : lib.EventInputs()) events.push_back(Json{{"dir", e.dir}, {"on", e.on}});
  j["eventInputs"] = std::move(events);
  j["session"] = in.session;
  j["sessions"] = in.sessions;
  j["sync"] = syncReportJson(lib.LastSync());
  j["scanMs"] = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  j["warnings"] = lib.Warnings();
  j["profile"] = in.profile;
  return {200, std::move(j)};
}

int writeStateReply(Library& lib, const StateInputs& in, const JsonSink& sink) {
  StateReply r = stateReply(lib, in);
  sink(jsonEncode(r.body, {-1, true, true}));
  return r.status;
}

}  // namespace brindlex
