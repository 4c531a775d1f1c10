/*
 * Holds synchronised settings in a map backed by one JSON file, and serves the interface's share
 * of them over a request route. Local changes enter through note and other devices' entries
 * through merge. Both load the file on first use, change the map and save it under mu, and call
 * the wake function or the appliers only after releasing it. The route reads with pageSince and
 * writes with note, adding the "page/" prefix itself. installSyncedSettings links the app settings
 * to the store in both directions.
 */
#include "core/app/synced.h"

#include <charconv>

#include "core/library/app_settings.h"
#include "core/library/piles.h"
#include "core/library/replace_file.h"
#include "core/platform/settings_dir.h"
#include "internal/base/crypto.h"
#include "internal/base/files.h"
#include "internal/base/gofmt.h"
#include "internal/base/log.h"
#include "internal/vfs/vfs.h"

namespace brindlex {

namespace {

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

constexpr std::string_view kPagePrefix = "page/";

}  // namespace

Json syncValJson(const syncVal& s) {
  Json j = Json::object();
  // The stored value is JSON text, so it is decoded to nest as a value instead of appearing as a
  // quoted string. Text that does not decode becomes null.
  auto v = jsonDecode(s.v);
  j["v"] = v.ok() ? *v : Json(nullptr);
  j["t"] = s.t;
  j["d"] = s.d;
  return j;
}

Result<syncVal> syncValFromJson(const Json& j) {
  if (!j.is_object()) return Error("sync entry: not a JSON object");
  syncVal s;
  const Json* v = jsonField(j, "v");
  // An entry without "v" reads the same as a deleted setting.
  s.v = v ? jsonCompact(*v) : "null";
  JsonReader r(j);
  r.i64("t", &s.t).str("d", &s.d);
  BD_TRY(r.status());
  return s;
}

bool syncKeyAllowed(std::string_view key, bool credentials) {
  if (startsWith(key, "page/") || startsWith(key, "app/") || startsWith(key, "storage/")) return true;
  return credentials && startsWith(key, "cred/");
}

syncStore::syncStore(std::string path, std::string self, std::function<int64_t()> nowMS, std::function<void()> wake,
                     applierTable* appliers)
    : appliers_(appliers ? appliers : &ownAppliers),
      path_(std::move(path)),
      self_(std::move(self)),
      nowMS_(std::move(nowMS)),
      wake_(std::move(wake)) {
  if (!nowMS_) nowMS_ = [] { return nowUnixMillis(); };
}

// Adding and removing an entry must use this same formula, or total drifts. A 10-byte key with a
// 4-byte value and a 16-byte device id counts as 10 + 4 + 16 + 32 = 62.
size_t syncStore::sizeOf(const std::string& key, const syncVal& v) { return key.size() + v.v.size() + v.d.size() + 32; }

void syncStore::loadLocked() {
  if (loaded) return;
  // Set before reading, so the file is tried only once, even when that fails.
  loaded = true;
  if (path_.empty()) return;
  auto data = vfs::ReadFile(path_);
  if (!data.ok()) return;
  auto j = jsonDecode(*data);
  if (!j.ok() || !j->is_object()) return;
  // Entries are collected aside first, so a bad one halfway through leaves m empty rather than
  // partly filled.
  std::map<std::string, syncVal> read;
  for (auto& [k, e] : j->items()) {
    auto v = syncValFromJson(e);
    if (!v.ok()) return;  // a malformed file gives an empty store
    read[k] = std::move(*v);
  }
  m = std::move(read);
  total = 0;
  for (auto& [k, v] : m) total += sizeOf(k, v);
}

void syncStore::saveLocked() {
  if (path_.empty()) return;
  // Written by hand so that each value keeps its bytes exactly.
  std::string out = "{";
  bool first = true;
  for (auto& [k, v] : m) {
    if (!first) out += ",";
    first = false;
    // The value is inserted unquoted and unchecked, so it must already be valid JSON. note gets it
    // from jsonCompact, and merge decodes it before accepting it.
    out += jsonString(k) + ":{\"v\":" + v.v + ",\"t\":" + std::to_string(v.t) + ",\"d\":" + jsonString(v.d) + "}";
  }
  out += "}";
  if (auto s = vfs::MkdirAll(dirName(path_), 0700); !s.ok()) {
    logf("synced settings: {}", s.error().message());
    return;
  }
  // A failed write is only logged; the change stays in memory and is written again with the next
  // save.
  if (auto s = writeReplace(path_, out, 0600); !s.ok()) logf("synced settings: {}", s.error().message());
}

syncStore::Noted syncStore::note(const std::string& key, const Json& value) {
  std::string bytes;
  try {
    bytes = jsonCompact(value);
  } catch (...) {
    return Noted::Unencodable;
  }
  {
    std::lock_guard lock(mu);
    loadLocked();
    auto it = m.find(key);
    // An unchanged value keeps its old time and device. Restamping it would let a mere repeat beat
    // a real change made elsewhere.
    if (it != m.end() && it->second.v == bytes) return Noted::Same;
    syncVal next{std::move(bytes), nowMS_(), self_};
    size_t before = it == m.end() ? 0 : sizeOf(key, it->second);
    size_t after = total - before + sizeOf(key, next);
    // Only the interface's keys are held to the cap here. The last condition lets a write that
    // does not grow the store pass even above the cap, so shrinking or deleting a value still
    // works.
    if (startsWith(key, kPagePrefix) && after > kSyncStoreCap && after > total) return Noted::Full;
    m[key] = std::move(next);
    total = after;
    saveLocked();
  }
  if (wake_) wake_();
  return Noted::Changed;
}

std::map<std::string, syncVal> syncStore::entries(bool credentials) {
  std::map<std::string, syncVal> out;
  std::lock_guard lock(mu);
  loadLocked();
  for (auto& [k, v] : m)
    if (syncKeyAllowed(k, credentials)) out.emplace(k, v);
  return out;
}

std::vector<std::string> syncStore::merge(const std::map<std::string, syncVal>& in, bool credentials) {
  std::vector<std::pair<std::string, std::string>> taken;
  {
    std::lock_guard lock(mu);
    loadLocked();
    int64_t horizon = nowMS_() + kSyncFutureSlackMS;
    for (auto& [k, v] : in) {
      if (!syncKeyAllowed(k, credentials)) continue;
      if (v.t > horizon) continue;
      // A single undecodable value written to the file would make the whole file unreadable at the
      // next load.
      if (!jsonDecode(v.v).ok()) continue;
      auto it = m.find(k);
      if (it != m.end()) {
        const syncVal& local = it->second;
        // With equal times the greater device id wins, so devices that exchange entries settle on
        // the same one: at time 1000 on both sides, "b2" beats "a1". An identical entry is not
        // newer, so merging it again takes nothing.
        bool newer = v.t > local.t || (v.t == local.t && v.d > local.d);
        if (!newer) continue;
      }
      size_t before = it == m.end() ? 0 : sizeOf(k, it->second);
      size_t after = total - before + sizeOf(k, v);
      // Here the cap applies to keys of every prefix. A skipped entry is missing from the returned
      // keys, and smaller ones after it may still fit.
      if (after > kSyncStoreCap && after > total) continue;
      m[k] = v;
      total = after;
      taken.emplace_back(k, v.v);
    }
    if (!taken.empty()) saveLocked();
  }
  std::vector<std::string> keys;
  for (auto& [k, v] : taken) {
    // mu is free by now, so an applier may call back into the store without deadlocking.
    for (auto& a : appliers_->matching(k)) a(k, v);
    keys.push_back(k);
  }
  return keys;
}

void syncStore::registerApplier(std::string prefix, syncApplier apply) {
  appliers_->add(std::move(prefix), std::move(apply));
}

syncStore::Page syncStore::pageSince(int64_t since) {
  Page p;
  std::lock_guard lock(mu);
  loadLocked();
  for (auto& [k, v] : m) {
    // This counts entries of every prefix and device, including those not returned. Since the test
    // below is strictly greater, passing latest back as the next since skips what was already
    // seen: with times 5 and 9, since 5 returns only 9.
    p.latest = std::max(p.latest, v.t);
    if (startsWith(k, kPagePrefix) && v.t > since && v.d != self_) p.entries.emplace(k.substr(kPagePrefix.size()), v);
  }
  return p;
}

void wakeSlot::signal() {
  {
    std::lock_guard lock(mu);
    // The flag stays set until taken, so a signal sent while nobody waits is kept, and several in
    // a row collapse into one.
    set = true;
  }
  cv.notify_one();
}

bool wakeSlot::take(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu);
  // The predicate returns at once if a wake-up is already pending, and ignores spurious ones.
  if (!cv.wait_for(lock, limit, [&] { return set; })) return false;
  set = false;
  return true;
}

bool wakeSlot::pending() const {
  std::lock_guard lock(mu);
  return set;
}

std::string selfID() {
  static const std::string id = [] {
    std::string in = deviceID();
    // The zero byte separates the two parts; without it "ab" with "c" and "a" with "bc" would give
    // the same hash.
    in.push_back('\0');
    in += dataDir();
    Sha256Digest d = sha256(in);
    return hexEncode(d.data(), 8);
  }();
  return id;
}

wakeSlot& deviceWake() {
  static wakeSlot& w = *new wakeSlot;
  return w;
}

bool deviceSyncOn() { return false; }

syncStore& syncedStore() {
  // Without a data folder the path is empty and the store lives in memory only. The object is
  // never destroyed, so it can still be used while the process shuts down.
  static syncStore& st = *new syncStore(dataDir().empty() ? "" : joinPath(dataDir(), "synced.json"), selfID(), {},
                                        [] { deviceWake().signal(); }, &syncAppliers());
  return st;
}

std::map<std::string, syncVal> syncEntries(bool credentials) { return syncedStore().entries(credentials); }

std::vector<std::string> syncMerge(const std::map<std::string, syncVal>& in, bool credentials) {
  return syncedStore().merge(in, credentials);
}

void syncSeedLocal() {
  syncNote("app/middlePile", Json(globalMiddlePile()));
  // The storage settings seed themselves once storage exists.
}

void installSyncedSettings() {
  setSyncNoteSink([](const std::string& key, const Json& value) { (void)syncedStore().note(key, value); });
  setSyncNoteHook([](const std::string& key, const Json& value) { syncNote(key, value); });
  registerApplier("app/middlePile", [](const std::string&, const std::string& raw) {
    auto v = jsonDecode(raw);
    if (!v.ok() || !v->is_string()) return;
    std::string pile = v->get<std::string>();
    // Any other text stays in the store but does not reach the app settings.
    if (pile != "OK" && pile != "Bad") return;
    // The current switches are passed along because the call takes both settings and only the pile
    // should change.
    if (auto s = putAppSettings(pile, getAppSettings().switches); !s.ok())
      logf("synced settings: {}", s.error().message());
  });
}

syncReply syncRoute(syncStore& st, const std::string& method, const std::string& since, const std::string& body,
                    bool bodyTooLarge) {
  if (method == "GET") {
    int64_t after = 0;
    auto [p, ec] = std::from_chars(since.data(), since.data() + since.size(), after);
    // The whole text must be a number. For "12x" the parser has already stored 12, so it is reset
    // to 0, as it is for empty or overflowing text.
    if (ec != std::errc() || p != since.data() + since.size()) after = 0;
    syncStore::Page page = st.pageSince(after);
    Json entries = Json::object();
    for (auto& [k, v] : page.entries) entries[k] = syncValJson(v);
    Json out = Json::object();
    out["on"] = deviceSyncOn();
    out["entries"] = std::move(entries);
    out["now"] = st.now();
    out["latest"] = page.latest;
    return {200, std::move(out)};
  }
  auto fail = [](int status, std::string msg) {
    Json e = Json::object();
    e["error"] = std::move(msg);
    return syncReply{status, std::move(e)};
  };
  if (bodyTooLarge || body.size() > kSyncBodyLimit) return fail(400, "http: request body too large");
  auto j = jsonDecode(body);
  std::string key;
  // Stays empty when the value is absent or null, which is then recorded as a deletion. A value
  // that is neither null nor a string is rejected.
  std::optional<std::string> value;
  bool ok = j.ok() && j->is_object();
  if (ok) {
    JsonReader r(*j);
    r.str("key", &key);
    const Json* v = r.raw("value");
    if (v && v->is_string()) {
      value = v->get<std::string>();
    } else if (v && !v->is_null()) {
      ok = false;
    }
    ok = ok && r.ok();
  }
  if (!ok || key.size() <= 2 || !startsWith(key, "bd.")) return fail(400, "key: bd.…");
  // The key "bd.theme" is stored as "page/bd.theme", and pageSince strips the prefix again.
  switch (st.note("page/" + key, value ? Json(*value) : Json(nullptr))) {
    case syncStore::Noted::Full:
      return fail(400, "the synchronised settings are full; remove some of the interface's settings");
    case syncStore::Noted::Unencodable:
      return fail(400, "value: not a text");
    // Changed and Same both answer ok, so repeating a request does no harm.
    default:
      break;
  }
  Json out = Json::object();
  out["ok"] = true;
  return {200, std::move(out)};
}

}  // namespace brindlex
