/*
 * Supplies located photos from extra folders that serve as sources of time and position. The
 * folder list joins a saved JSON list with folders given as an option; each folder is walked, its
 * photos' metadata is read, and the result is kept for reuse. Listing and planning both go through
 * geoOnlyDirs and scanGeoOnly, while geoOnlyChange edits the saved list and writes it back. One
 * non-recursive mutex guards the shared state, so code holding it must not call a function that
 * locks it again.
 */
#include "core/places/geo_only.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>

#include "core/media/formats.h"
#include "core/media/meta.h"
#include "core/platform/settings_dir.h"
#include "internal/base/files.h"
#include "internal/base/gofmt.h"
#include "internal/base/paths.h"
#include "internal/vfs/vfs.h"

namespace brindlex {

namespace {

// A folder's own modification time does not move when a file is added deeper in a subfolder, so a
// scan also expires by age.
constexpr auto kScanReuse = std::chrono::seconds(600);

struct geoOnlyState {
  std::mutex mu;  // the geo-only lock
  bool read = false;
  std::vector<std::string> saved;
  bool savedNull = true;  // "dirs" null: never saved, or cleared
  std::vector<std::string> option;
  std::map<std::string, geoOnlyScan> scans;
};
geoOnlyState& state() {
  static geoOnlyState& s = *new geoOnlyState;
  return s;
}

// Caller holds the geo-only lock.
void readSavedLocked(geoOnlyState& s) {
  if (s.read) return;
  // Set before the attempt: a missing or damaged file is tried once and then counts as nothing
  // saved.
  s.read = true;
  s.saved.clear();
  s.savedNull = true;
  auto data = readFile(geoOnlyPath());
  if (!data.ok()) return;
  auto j = jsonDecode(*data);
  if (!j.ok() || !j->is_object()) return;
  std::vector<std::string> dirs;
  JsonReader r(*j);
  r.strs("dirs", &dirs);
  if (!r.ok()) return;
  const Json* raw = r.raw("dirs");
  // An absent or null "dirs" is kept apart from an empty list, so a later write can give back the
  // same form.
  s.savedNull = !raw || raw->is_null();
  s.saved = std::move(dirs);
}

// Folders are compared as text, so this spelling is used for both storing and listing. Trimming
// comes first, as a leading space would hide a ~ at the start.
std::string tidy(std::string_view dir) { return cleanPath(expandHome(trimSpace(dir)).path); }

std::chrono::system_clock::time_point now() {
  auto t = std::chrono::system_clock::now();
#ifdef BRINDLEX_TEST_HOOKS
  // A file holding seconds to add to the clock, so a test can age the scans.
  if (const char* p = std::getenv("BRINDLEX_TEST_GEOONLY_CLOCK"); p && *p) {
    auto shift = readFile(p);
    if (shift.ok()) t += std::chrono::seconds(std::atoll(shift->c_str()));
  }
#endif
  return t;
}

// "a.b.jpg" gives "a.b"; a name without a dot comes back whole.
std::string stemOf(const std::string& name) {
  auto dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

Json errorBody(std::string_view msg) { return Json{{"error", std::string(msg)}}; }

}  // namespace

Status stringList::Set(const std::string& text) {
  size_t i = 0;
  // With <=, an empty text or a trailing comma takes one more round with an empty part, which is
  // dropped: "a, ,b," gives a and b. Items are appended, so repeated calls add up.
  while (i <= text.size()) {
    size_t j = text.find(',', i);
    if (j == std::string::npos) j = text.size();
    auto part = trimSpace(std::string_view(text).substr(i, j - i));
    if (!part.empty()) items.emplace_back(part);
    i = j + 1;
  }
  return {};
}

std::string stringList::String() const {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  return out;
}

void setGeoOnlyOption(const stringList& dirs) {
  std::lock_guard lock(state().mu);
  state().option = dirs.items;
}

std::string geoOnlyPath() { return joinPath(dataDir(), "geoonly.json"); }

std::vector<std::string> geoOnlyDirs() {
  std::vector<std::string> raw;
  {
    geoOnlyState& s = state();
    std::lock_guard lock(s.mu);
    readSavedLocked(s);
    raw = s.saved;
    raw.insert(raw.end(), s.option.begin(), s.option.end());
  }
  std::vector<std::string> out;
  // Saved folders come before option folders, and a repeated one keeps its first place.
  for (const std::string& d : raw) {
    std::string p = tidy(d);
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(std::move(p));
  }
  return out;
}

geoOnlyScan scanGeoOnly(const std::string& folder) {
  auto fi = vfs::Stat(folder);
  // A folder that cannot be reached gives an empty scan that is not stored, so it is looked at
  // again on the next call.
  if (!fi.ok()) return {};
  geoOnlyState& s = state();
  auto t = now();
  {
    // The lock covers the lookup here and the store at the end, not the slow walk between them.
    // Two callers may therefore scan one folder at the same time, and the later store stays.
    std::lock_guard lock(s.mu);
    auto it = s.scans.find(folder);
    if (it != s.scans.end() && it->second.mod == fi->modTimeNs && t - it->second.at < kScanReuse)
      return it->second;
  }
  geoOnlyScan scan;
  scan.at = t;
  scan.mod = fi->modTimeNs;
  std::vector<std::string> photos;
  auto walked = vfs::WalkDir(folder, [&](const std::string& path, const vfs::DirEntry* e, const Error* err) -> Status {
    if (err || !e) return {};
    if (e->isDir()) {
      // Hidden subfolders are left out, but a source folder whose own name starts with a dot is
      // still walked.
      if (path != folder && !e->name.empty() && e->name[0] == '.') return vfs::SkipDir();
      return {};
    }
    const Format* f = formatOf(e->name);
    if (!f || f->Kind == Kind::Sidecar || f->Kind == Kind::Video || f->Kind == Kind::Document) return {};
    photos.push_back(path);
    return {};
  });
  (void)walked;  // whatever was seen before a failure still counts
  scan.n = int64_t(photos.size());
  std::vector<Meta> metas = fillMeta(photos);
  for (size_t i = 0; i < photos.size(); ++i) {
    const Meta& m = metas[i];
    const std::string& p = photos[i];
    // The count in n includes photos without a position; a source needs GPS and a time above 0.
    if (m.Geo != "gps" || m.T <= 0) continue;
    scan.srcs.push_back({m.T, m.Lat, m.Lon, stemOf(baseName(p)) + " (geo-only)"});
  }
  std::lock_guard lock(s.mu);
  s.scans[folder] = scan;
  return scan;
}

std::vector<geoSrc> geoOnlySources() {
  std::vector<geoSrc> out;
  for (const std::string& d : geoOnlyDirs()) {
    auto scan = scanGeoOnly(d);
    out.insert(out.end(), scan.srcs.begin(), scan.srcs.end());
  }
  return out;
}

std::string geoOnlyTime(int64_t ms) {
  // Division truncates toward zero, so a negative remainder takes one second more off: -1 ms
  // becomes second -1, shown as 1969-12-31 23:59.
  int64_t secs = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
  std::time_t tt = std::time_t(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min);
  return buf;
}

geoOnlyReply geoOnlyListing() {
  std::vector<std::string> saved;
  {
    // Copied in a block of its own, because geoOnlyDirs below takes the same lock.
    geoOnlyState& s = state();
    std::lock_guard lock(s.mu);
    readSavedLocked(s);
    saved = s.saved;
  }
  Json rows = Json::array();
  for (const std::string& d : geoOnlyDirs()) {
    Json row = Json::object();
    row["dir"] = d;
    // False for a folder known only from the option.
    row["saved"] = std::find(saved.begin(), saved.end(), d) != saved.end();
    if (!vfs::Stat(d).ok()) {
      row["photos"] = 0;
      row["located"] = 0;
      row["missing"] = true;
      rows.push_back(std::move(row));
      continue;
    }
    auto scan = scanGeoOnly(d);
    row["photos"] = scan.n;
    row["located"] = int64_t(scan.srcs.size());
    if (!scan.srcs.empty()) {
      // Sources come in walk order, not time order, so both ends have to be searched for.
      int64_t lo = scan.srcs[0].t, hi = lo;
      for (const geoSrc& g : scan.srcs) lo = std::min(lo, g.t), hi = std::max(hi, g.t);
      row["from"] = geoOnlyTime(lo);
      row["to"] = geoOnlyTime(hi);
    }
    rows.push_back(std::move(row));
  }
  Json out = Json::object();
  out["folders"] = rows.empty() ? Json(nullptr) : std::move(rows);
  return {200, std::move(out)};
}

geoOnlyReply geoOnlyChange(const std::string& body) {
  auto j = jsonDecode(body);
  if (!j.ok()) return {400, errorBody(j.error().message())};
  if (!j->is_object()) return {400, errorBody("json: cannot unmarshal a value into Go value of type geoOnlyReq")};
  std::string op, sent;
  JsonReader r(*j);
  r.str("op", &op).str("dir", &sent);
  if (auto st = r.status(); !st.ok()) return {400, errorBody(st.error().message())};
  std::string dir = tidy(sent);

  Json conf = Json::object();
  {
    geoOnlyState& s = state();
    std::lock_guard lock(s.mu);
    readSavedLocked(s);
    if (op == "add") {
      auto fi = vfs::Stat(dir);
      // Returns before the list is touched, so a refused folder changes neither memory nor file.
      if (!fi.ok() || !fi->isDir()) return {400, errorBody("not a folder: " + sent)};
      if (std::find(s.saved.begin(), s.saved.end(), dir) == s.saved.end()) s.saved.push_back(dir);
      s.savedNull = false;
    } else if (op == "remove") {
      // A folder also given as an option stays listed. savedNull is left alone, so removing the
      // last saved folder writes an empty list where clear writes null.
      std::erase(s.saved, dir);
      s.scans.erase(dir);
    } else if (op == "clear") {
      s.saved.clear();
      s.savedNull = true;
    } else {
      return {400, errorBody("op: add, remove, clear")};
    }
    Json dirs = Json::array();
    for (const std::string& d : s.saved) dirs.push_back(d);
    conf["dirs"] = s.savedNull ? Json(nullptr) : std::move(dirs);
  }
  if (auto st = makeDirs(dataDir(), 0700); !st.ok()) return {500, errorBody(st.error().message())};
  if (auto st = writeAtomic(geoOnlyPath(), jsonEncode(conf, {1, false, true})); !st.ok())
    return {500, errorBody(st.error().message())};
  // Reached with the lock released, since the listing takes it itself.
  return geoOnlyListing();
}

// The next use reads the saved list from the file again and scans anew; the option folders stay as
// they are.
void resetGeoOnlyForTest() {
  std::lock_guard lock(state().mu);
  state().read = false;
  state().saved.clear();
  state().savedNull = true;
  state().scans.clear();
}

}  // namespace brindlex
