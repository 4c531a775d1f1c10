/*
 * Keeps the app settings in memory for the whole process and writes them to a JSON file. The first
 * reader loads the file; after that reads are copies taken under mu, and file access happens
 * without it. putAppSettings changes memory first, then the file, so after a failed write the new
 * values still apply until the process ends.
 */
#include "core/library/app_settings.h"

#include <mutex>
#include <thread>

#include "core/library/piles.h"
#include "core/library/replace_file.h"
#include "core/platform/settings_dir.h"
#include "internal/base/files.h"
#include "internal/vfs/vfs.h"

namespace brindlex {

namespace {

struct Store {
  std::mutex mu;  // the app-settings lock: guards loaded and cur only
  bool loaded = false;
  AppSettings cur;
  // Serialises whole writes, so the file ends up as the last copy stored.
  // Taken before mu, never while holding it.
  std::mutex writeMu;
  // Guards syncNote only; the hook is copied out and called without the lock.
  std::mutex hookMu;
  SyncNoteFunc syncNote;
};

Store& store() {
  static Store s;
  return s;
}

// Values of the wrong type are skipped one by one: {"middlePile": 5, "switches": {"a": true, "b":
// 1}} yields an empty middlePile and only the switch a.
AppSettings readSettingsFile() {
  AppSettings s;
  auto data = vfs::ReadFile(appSettingsPath());
  if (!data.ok()) return s;
  auto j = jsonDecode(*data);
  if (!j.ok() || !j->is_object()) return s;
  if (auto it = j->find("middlePile"); it != j->end() && it->is_string()) s.middlePile = it->get<std::string>();
  if (auto it = j->find("switches"); it != j->end() && it->is_object())
    for (auto& [k, v] : it->items())
      if (v.is_boolean()) s.switches[k] = v.get<bool>();
  return s;
}

// Reads the file outside the lock on first use; a put that came meanwhile wins.
void ensureLoaded(Store& st) {
  {
    std::lock_guard<std::mutex> lock(st.mu);
    if (st.loaded) return;
  }
  AppSettings fromFile = readSettingsFile();
  std::lock_guard<std::mutex> lock(st.mu);
  if (!st.loaded) {
    st.cur = std::move(fromFile);
    st.loaded = true;
  }
}

}  // namespace

std::string appSettingsPath() { return joinPath(dataDir(), "app-settings.json"); }

// Empty parts are left out, so default settings become {}.
Json appSettingsJson(const AppSettings& s) {
  Json j = Json::object();
  if (!s.middlePile.empty()) j["middlePile"] = s.middlePile;
  if (!s.switches.empty()) {
    Json sw = Json::object();
    for (const auto& [k, v] : s.switches) sw[k] = v;
    j["switches"] = std::move(sw);
  }
  return j;
}

AppSettings getAppSettings() {
  Store& st = store();
  ensureLoaded(st);
  std::lock_guard<std::mutex> lock(st.mu);
  return st.cur;
}

// nullopt means the user never chose, which differs from a stored false.
std::optional<bool> appSwitchChoice(std::string_view id) {
  Store& st = store();
  ensureLoaded(st);
  std::lock_guard<std::mutex> lock(st.mu);
  auto it = st.cur.switches.find(std::string(id));
  if (it == st.cur.switches.end()) return std::nullopt;
  return it->second;
}

Status putAppSettings(const std::string& middlePile, const std::map<std::string, bool>& switches) {
  Store& st = store();
  AppSettings next{middlePile, switches};
  Status written;
  {
    std::lock_guard<std::mutex> wlock(st.writeMu);
    {
      std::lock_guard<std::mutex> lock(st.mu);
      st.cur = next;
      st.loaded = true;
    }
    // Comes after cur has changed, so that a new lookup finds the new name, and after mu is
    // released.
    forgetAllPiles();
    std::string dir = dataDir();
    written = vfs::MkdirAll(dir, 0700);
    if (written.ok()) written = writeReplace(appSettingsPath(), jsonIndent(appSettingsJson(next), 1), 0600);
  }
  if (!middlePile.empty()) {
    SyncNoteFunc note;
    {
      std::lock_guard<std::mutex> lock(st.hookMu);
      note = st.syncNote;
    }
    // The thread owns copies of the hook and the name, so it may outlive this call. It starts even
    // when the write failed.
    if (note) std::thread([note, middlePile] { note("app/middlePile", Json(middlePile)); }).detach();
  }
  return written;
}

void setSyncNoteHook(SyncNoteFunc f) {
  Store& st = store();
  std::lock_guard<std::mutex> lock(st.hookMu);
  st.syncNote = std::move(f);
}

void resetAppSettingsForTest() {
  Store& st = store();
  std::lock_guard<std::mutex> lock(st.mu);
  st.loaded = false;
  st.cur = {};
}

}  // namespace brindlex
