/*
 * Keeps an event folder's list of input folders, each with a flag for taking part. saveEventInputs
 * loads the stored list, merges the given inputs into it and replaces the file; eventInputs reads
 * the list only when the caller gives no input of its own. An input that is no longer given stays
 * listed but off.
 */
#include "core/library/event_mode.h"

#include <chrono>
#include <unordered_set>

#include "core/library/replace_file.h"
#include "internal/vfs/vfs.h"
#include "core/library/metadata_dir.h"
#include "internal/base/gofmt.h"

namespace brindlex {

namespace {
std::string eventPath(const std::string& eventDir) { return metaPath(eventDir, "event.json", ".brindlex-event.json"); }
}  // namespace

Json eventMetaJson(const eventMeta& m) {
  Json j = Json::object();
  j["created"] = m.created;
  j["updated"] = m.updated;
  Json in = Json::array();
  for (const EventInput& e : m.inputs) in.push_back(Json{{"dir", e.dir}, {"on", e.on}});
  j["inputs"] = std::move(in);
  return j;
}

// Reading is all or nothing: one entry of the wrong type gives an empty result, and a save after
// that starts a new list with a new created time.
eventMeta loadEvent(const std::string& eventDir) {
  auto data = vfs::ReadFile(eventPath(eventDir));
  if (!data.ok()) return {};
  auto j = jsonDecode(*data);
  if (!j.ok() || !j->is_object()) return {};
  eventMeta m;
  JsonReader r(*j);
  r.str("created", &m.created).str("updated", &m.updated);
  if (!r.ok()) return {};
  if (const Json* in = r.raw("inputs"); in && !in->is_null()) {
    if (!in->is_array()) return {};
    for (const Json& e : *in) {
      // A null entry keeps its place as an input with an empty path that is off, so eventInputs
      // passes over it.
      if (e.is_null()) {
        m.inputs.push_back({});
        continue;
      }
      if (!e.is_object()) return {};
      EventInput ei;
      JsonReader er(e);
      er.str("dir", &ei.dir).boolean("on", &ei.on);
      if (!er.ok()) return {};
      m.inputs.push_back(std::move(ei));
    }
  }
  return m;
}

std::vector<std::string> eventInputs(const std::string& eventDir, const std::vector<std::string>& given) {
  std::vector<std::string> out;
  for (const std::string& g : given)
    if (!g.empty()) out.push_back(g);
  if (!out.empty()) return out;
  for (const EventInput& e : loadEvent(eventDir).inputs)
    if (e.on) out.push_back(e.dir);
  return out;
}

Status saveEventInputs(const std::string& eventDir, const std::vector<std::string>& inputs) {
  eventMeta m = loadEvent(eventDir);
  std::string now = rfc3339Local(std::chrono::system_clock::now());
  if (m.created.empty()) m.created = now;
  m.updated = now;
  std::unordered_set<std::string> given(inputs.begin(), inputs.end());
  std::unordered_set<std::string> listed;
  std::vector<EventInput> next;
  // Stored entries keep their order and new ones follow: with A and B stored and B and C given,
  // the result is A off, B on, C on. Of a repeated path only the first entry stays.
  for (const EventInput& e : m.inputs) {
    if (!listed.insert(e.dir).second) continue;
    next.push_back({e.dir, given.count(e.dir) > 0});
  }
  for (const std::string& in : inputs)
    if (listed.insert(in).second) next.push_back({in, true});
  m.inputs = std::move(next);
  // The folder and its metadata folder are made before eventPath is asked for the place to write.
  BD_TRY(vfs::MkdirAll(eventDir, 0755));
  BD_TRY(ensureMetaDir(eventDir));
  return writeReplace(eventPath(eventDir), jsonIndent(eventMetaJson(m), 1), 0644);
}

}  // namespace brindlex
