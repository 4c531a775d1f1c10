#include "core/app/recents.h"

#include "core/app/capture.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "core/app/sessions.h"
#include "core/library/grouping.h"
#include "core/library/replace_file.h"
#include "core/media/formats.h"
#include "core/platform/platform.h"
#include "core/platform/settings_dir.h"
#include "internal/base/files.h"
#include "internal/base/gofmt.h"
#include "internal/vfs/mount.h"
#include "internal/vfs/vfs.h"
#include "internal/vfs/volume.h"

namespace brindlex {

namespace {

constexpr size_t kMaxRecents = 20;
constexpr size_t kMaxEntriesLooked = 2000;
constexpr auto kPlaceLimit = std::chrono::milliseconds(400);

std::mutex& recentsMu() {
  static std::mutex mu;
  return mu;
}

std::vector<recent> readRecentsLocked(const std::string& path) {
  std::vector<recent> out;
  if (path.empty()) return out;
  auto data = vfs::ReadFile(path);
  if (!data.ok()) return out;
  auto j = jsonDecode(*data);
  if (!j.ok() || !j->is_array()) return out;
  for (const Json& e : *j) {
    auto o = optionsFromJson(e);
    if (!o.ok()) return {};
    recent r{*o, ""};
    if (const Json* u = jsonField(e, "used"); u && u->is_string()) r.used = u->get<std::string>();
    out.push_back(std::move(r));
  }
  return out;
}

bool isPhotoFile(const std::string& name) {
  const Format* f = formatOf(name);
  return f && f->Kind != Kind::Sidecar;
}

std::string currentUser() {
  struct passwd pw {};
  struct passwd* res = nullptr;
  char buf[4096];
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_name) return res->pw_name;
  const char* u = std::getenv("USER");
  return u ? u : "";
}

// Mount points in /proc/self/mounts write space, tab, newline and backslash as octal escapes.
std::string unescapeMount(std::string_view s) {
  auto oct = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '\\' && i + 3 < s.size() && oct(s[i + 1]) && oct(s[i + 2]) && oct(s[i + 3])) {
      out += char((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
      continue;
    }
    out += s[i];
  }
  return out;
}

bool isDirCheck(const std::string& path) {
  auto fi = vfs::Stat(path);
  return fi.ok() && fi->isDir();
}

}  // namespace

Json recentJson(const recent& r) {
  Json j = optionsJson(r.opts);
  j["used"] = r.used;
  return j;
}

std::string recentsPath() {
  std::string d = dataDir();
  return d.empty() ? "" : joinPath(d, "recents.json");
}

std::vector<recent> loadRecents() {
  std::lock_guard lock(recentsMu());
  return readRecentsLocked(recentsPath());
}

void addRecent(const Options& o) {
  std::lock_guard lock(recentsMu());
  std::string path = recentsPath();
  if (path.empty()) return;
  recent first{o, rfc3339Local(std::chrono::system_clock::now())};
  std::string key = optionsKey(o);
  std::vector<recent> list{first};
  for (recent& r : readRecentsLocked(path)) {
    if (list.size() >= kMaxRecents) break;
    if (optionsKey(r.opts) != key) list.push_back(std::move(r));
  }
  Json arr = Json::array();
  for (const recent& r : list) arr.push_back(recentJson(r));
  // The list tells which folders this user works on: private to them, and never torn.
  if (!vfs::MkdirAll(dirName(path), 0700).ok()) return;
  (void)writeReplace(path, jsonIndent(arr, 1), 0600);
}

Json placeJson(const Place& p) {
  Json j = Json::object();
  j["path"] = p.path;
  j["label"] = p.label;
  j["kind"] = p.kind;
  return j;
}

Answer within(const std::string& key, std::chrono::milliseconds limit, std::function<bool()> check) {
  struct Running {
    std::mutex mu;
    std::set<std::string> keys;
  };
  // Never freed: checks of a hung drive may outlive every caller.
  static Running& running = *new Running;
  {
    std::lock_guard lock(running.mu);
    if (!running.keys.insert(key).second) return {};
  }
  struct Slot {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<bool> answer;
  };
  auto slot = std::make_shared<Slot>();
  std::thread([slot, key, check = std::move(check)] {
    bool yes = check();
    {
      std::lock_guard lock(running.mu);
      running.keys.erase(key);
    }
    {
      std::lock_guard lock(slot->mu);
      slot->answer = yes;
    }
    slot->cv.notify_all();
  }).detach();
  std::unique_lock lock(slot->mu);
  if (!slot->cv.wait_for(lock, limit, [&] { return slot->answer.has_value(); })) return {};
  return {*slot->answer, true};
}

bool hasPhotos(const std::string& folder, int depth) {
  auto entries = vfs::ReadDir(folder);
  if (!entries.ok()) return false;
  size_t n = std::min(entries->size(), kMaxEntriesLooked);
  for (size_t i = 0; i < n; i++) {
    const vfs::DirEntry& e = (*entries)[i];
    if (e.name.empty() || e.name[0] == '.') continue;
    if (e.isDir()) {
      if (depth > 0 && hasPhotos(joinPath(folder, e.name), depth - 1)) return true;
    } else if (isPhotoFile(e.name)) {
      return true;
    }
  }
  return false;
}

std::vector<std::string> volumeMounts(const std::string& table, const std::string& user) {
  std::vector<std::string> bases;
  if (!user.empty()) {
    bases.push_back("/media/" + user);
    bases.push_back("/run/media/" + user);
  }
  bases.push_back("/mnt");
  std::vector<std::vector<std::string>> found(bases.size());
  size_t pos = 0;
  while (pos < table.size()) {
    size_t end = table.find('\n', pos);
    if (end == std::string::npos) end = table.size();
    std::string_view line(table.data() + pos, end - pos);
    pos = end + 1;
    size_t a = line.find(' ');
    if (a == std::string_view::npos) continue;
    size_t b = line.find(' ', a + 1);
    std::string mp = unescapeMount(line.substr(a + 1, b == std::string_view::npos ? std::string_view::npos : b - a - 1));
    for (size_t i = 0; i < bases.size(); i++) {
      bool under = dirName(mp) == bases[i] && mp != bases[i];
      if (under || (bases[i] == "/mnt" && mp == "/mnt")) {
        if (std::find(found[i].begin(), found[i].end(), mp) == found[i].end()) found[i].push_back(mp);
        break;
      }
    }
  }
  std::vector<std::string> out;
  for (auto& list : found) {
    std::sort(list.begin(), list.end(), [](const std::string& x, const std::string& y) { return naturalLess(x, y); });
    out.insert(out.end(), list.begin(), list.end());
  }
  return out;
}

std::vector<Place> startPlaces() {
  std::vector<Place> places;
  auto add = [&](const std::string& path, std::string label, const std::string& kind) {
    for (const Place& p : places)
      if (p.path == path) return;
    Answer dir = within("dir\n" + path, kPlaceLimit, [path] { return isDirCheck(path); });
    if (dir.inTime && !dir.yes) return;
    if (kind == "volume" && dir.inTime) {
      std::string dcim = joinPath(path, "DCIM");
      Answer d = within("dir\n" + dcim, kPlaceLimit, [dcim] { return isDirCheck(dcim); });
      if (d.inTime && d.yes) label += " · DCIM";
    }
    places.push_back({path, std::move(label), kind});
  };
  std::string home = homeDir();
  if (!home.empty()) {
    add(home, "Home", "home");
    std::string pictures = joinPath(home, "Pictures");
    add(pictures, "Pictures", "pictures");
    add(loadCaptureSettings().dir, "Screenshots", "pictures");
    for (const char* name : {"Downloads", "Desktop"}) {
      std::string p = joinPath(home, name);
      Answer a = within("photos\n" + p, kPlaceLimit, [p] { return hasPhotos(p, 2); });
      if (a.inTime && a.yes) add(p, name, "downloads");
    }
  }
  // In place of drive letters: the mounted drives.
  std::string table;
  if (auto t = readFile("/proc/self/mounts"); t.ok()) table = *t;
  for (const std::string& mp : volumeMounts(table, currentUser())) add(mp, baseName(mp), "volume");
  // Cloud volumes are not in this build: none is listed.
  return places;
}

Result<Json> browseReply(const std::string& pathIn) {
  std::string typed = pathIn.empty() ? homeDir() : pathIn;
  auto folder = absDir(typed, true);
  if (!folder.ok()) return folder.error();
  auto entries = vfs::ReadDir(*folder);
  if (!entries.ok()) return entries.error();
  std::vector<std::string> dirs;
  int photos = 0;
  for (const vfs::DirEntry& e : *entries) {
    if (e.name.empty() || e.name[0] == '.') continue;
    if (e.isDir()) {
      dirs.push_back(e.name);
    } else if (isPhotoFile(e.name)) {
      photos++;
    }
  }
  std::sort(dirs.begin(), dirs.end(), [](const std::string& a, const std::string& b) { return naturalLess(a, b); });
  std::string path = *folder;
  std::string parent = dirName(path);
  if (parent == path) parent.clear();
  if (vfs::IsVolume(path)) {
    if (!parent.empty() && !vfs::IsVolume(parent)) parent.clear();
    std::string d = dataDir();
    path = vfs::shownPath(path, d);
    if (!parent.empty()) parent = vfs::shownPath(parent, d);
  }
  Json out = Json::object();
  out["path"] = path;
  out["parent"] = parent;
  out["dirs"] = dirs.empty() ? Json(nullptr) : Json(dirs);
  out["photos"] = photos;
  Json places = Json::array();
  for (const Place& p : startPlaces()) places.push_back(placeJson(p));
  out["places"] = std::move(places);
  return out;
}

}  // namespace brindlex
