/*
 * Keeps the open libraries and the browser sessions that show them, and finds the session a
 * request belongs to. open() turns folder options into a key and returns the library already open
 * under it or scans a new one; add() then gives a library a session ID, which later requests send
 * back. One mutex, mu, guards both maps, the default ID and the Lib pointer of each session. The
 * getters return shared pointers, so a library or session in use stays alive after the lock is
 * released.
 */
#include "core/app/sessions.h"

#include <algorithm>
#include <unordered_set>

#include "core/app/switches.h"
#include "internal/base/crypto.h"
#include "internal/base/gofmt.h"
#include "internal/base/json.h"

namespace brindlex {

namespace {

bool blank(const std::string& s) { return trimSpace(s).empty(); }

}  // namespace

// Two sets of options that give the same key share one library. Inputs are sorted, so their order
// doesn't matter: {"/b", "/a"} with output "/out", false and true gives
// [["/a","/b"],"/out",false,true]. JSON quoting keeps paths that contain commas apart. An event is
// identified by its folder alone.
std::string optionsKey(const std::vector<std::string>& inputs, const std::string& output, bool immutable,
                       bool syncSelections, const std::string& event) {
  if (!event.empty()) return "event:" + event;
  std::vector<std::string> sorted = inputs;
  std::sort(sorted.begin(), sorted.end());
  Json key = Json::array();
  key.push_back(sorted.empty() ? Json(nullptr) : Json(sorted));
  key.push_back(output);
  key.push_back(immutable);
  key.push_back(syncSelections);
  return jsonCompact(key);
}

// Six random bytes become 12 hex digits.
std::string newID() { return hexEncode(randomBytes(6)); }

std::string requestSessionID(const httpd::Request& r) {
  std::string id = r.header("X-BD-Session");
  if (id.empty()) id = r.query("ss");
  return id;
}

Result<std::shared_ptr<Library>> sessionSet::open(const std::vector<std::string>& inputsIn, const std::string& outputIn,
                                                  bool immutable, bool syncSelections, bool noSync,
                                                  const std::string& eventIn) {
  if (capOn("immutable")) immutable = true;
  std::vector<std::string> inputs;
  for (const std::string& in : inputsIn) {
    if (blank(in)) continue;
    // A folder that can't be resolved is passed on as given: the library warns about it.
    auto abs = absDir(in, true);
    inputs.push_back(abs.ok() ? *abs : in);
  }
  std::string output = outputIn, event;
  // An event overrides the options: no output and always immutable. This has to happen before the
  // key is made and the library opened, as both use the changed values.
  if (!blank(eventIn)) {
    auto ev = absDir(eventIn, false);
    if (!ev.ok()) return ev.error();
    event = *ev;
    output.clear();
    immutable = true;
  }
  if (!blank(output)) {
    auto out = absDir(output, false);
    if (!out.ok()) return out.error();
    output = *out;
  }

  std::string key = optionsKey(inputs, output, immutable, syncSelections, event);
  std::shared_ptr<Library> found;
  {
    std::lock_guard lock(mu);
    if (auto it = libs.find(key); it != libs.end()) found = it->second;
  }
  if (found) {
    // The key of an event leaves out its inputs, so a hit may have been opened with other folders.
    // It is then reopened in place, and every session that holds it sees the new inputs. Passing
    // no inputs accepts the library as it is.
    if (!event.empty() && !inputs.empty()) {
      std::vector<std::string> have = found->Opts().Inputs;
      std::unordered_set<std::string> haveSet(have.begin(), have.end());
      bool differ = have.size() != inputs.size();
      for (const std::string& in : inputs)
        if (!haveSet.count(in)) differ = true;
      if (differ) BD_TRY(found->OpenOpts(inputs, output, immutable, syncSelections, noSync, event));
    }
    return found;
  }

  // Scanning folders can take long: the set stays usable meanwhile.
  auto lib = std::make_shared<Library>();
  BD_TRY(lib->OpenOpts(inputs, output, immutable, syncSelections, noSync, event));
  std::lock_guard lock(mu);
  // Since the scan ran without the lock, another call may have added the same key meanwhile.
  // emplace then keeps the earlier entry and that one is returned, so callers share a library and
  // this copy is dropped. A failed scan never gets here and leaves no entry.
  auto [it, inserted] = libs.emplace(key, lib);
  return it->second;
}

// The session is filled in before the lock because nobody else can see it yet. The first one
// becomes the default even without makeDefault.
std::shared_ptr<session> sessionSet::add(std::shared_ptr<Library> lib, bool makeDefault) {
  auto s = std::make_shared<session>();
  s->ID = newID();
  s->Created = std::chrono::system_clock::now();
  s->Lib = std::move(lib);
  std::lock_guard lock(mu);
  byID[s->ID] = s;
  if (makeDefault || def.empty()) def = s->ID;
  return s;
}

std::shared_ptr<session> sessionSet::get(const std::string& id) const {
  std::lock_guard lock(mu);
  auto it = byID.find(id);
  return it == byID.end() ? nullptr : it->second;
}

// An ID that is missing or unknown falls back to the default session. Callers that must not act on
// the wrong library can ask namesUnknown() first, which reports an ID that was sent but isn't
// known.
std::shared_ptr<session> sessionSet::forRequest(const httpd::Request& r) const {
  std::string id = requestSessionID(r);
  std::lock_guard lock(mu);
  if (auto it = byID.find(id); it != byID.end()) return it->second;
  if (auto it = byID.find(def); it != byID.end()) return it->second;
  return nullptr;
}

bool sessionSet::namesUnknown(const httpd::Request& r) const {
  std::string id = requestSessionID(r);
  if (id.empty()) return false;
  std::lock_guard lock(mu);
  return !byID.count(id);
}

std::vector<std::shared_ptr<session>> sessionSet::all() const {
  std::vector<std::shared_ptr<session>> out;
  {
    std::lock_guard lock(mu);
    for (auto& [id, s] : byID) out.push_back(s);
  }
  // Sorted on the copy, outside the lock, oldest first; the ID settles equal times so the order
  // stays stable between calls.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a->Created != b->Created) return a->Created < b->Created;
    return a->ID < b->ID;
  });
  return out;
}

std::vector<std::shared_ptr<Library>> sessionSet::libraries() const {
  std::vector<std::shared_ptr<Library>> out;
  std::lock_guard lock(mu);
  for (auto& [key, lib] : libs) out.push_back(lib);
  return out;
}

std::string sessionSet::defID() const {
  std::lock_guard lock(mu);
  return def;
}

std::shared_ptr<Library> sessionSet::latestLib() const {
  std::lock_guard lock(mu);
  if (auto it = byID.find(def); it != byID.end()) return it->second->Lib;
  if (!byID.empty()) return byID.begin()->second->Lib;
  return nullptr;
}

// setLib() can swap the pointer at any moment, so code outside this class should read it here,
// under mu, and keep the returned copy for the whole request.
std::shared_ptr<Library> sessionSet::libOf(const session& s) const {
  std::lock_guard lock(mu);
  return s.Lib;
}

void sessionSet::setLib(session& s, std::shared_ptr<Library> lib) {
  std::lock_guard lock(mu);
  s.Lib = std::move(lib);
}

// Compares identity, not options, and follows the session's current library: after setLib() the
// old one no longer matches. An unknown ID gives false.
bool sessionSet::shows(const std::string& id, const Library* lib) const {
  std::lock_guard lock(mu);
  auto it = byID.find(id);
  return it != byID.end() && it->second->Lib.get() == lib;
}

}  // namespace brindlex
