/*
 * Keeps a table of clock corrections per camera and answers which offset applies to a capture
 * time. The table is loaded from clock.json on first use, and one mutex guards both it and the
 * file. A local change edits the list under the lock, saves the whole table and bumps the
 * generation, then passes the new value to syncNote once the lock is free. A value from another
 * device takes the same path through applyClockSetting but is not passed on. Lookups rely on each
 * list being sorted by CamT without duplicates, which decoding and inserting both keep up.
 */
#include "core/media/clock.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>

#include "core/frame/synced_appliers.h"
#include "core/media/camera.h"
#include "core/media/meta.h"
#include "core/media/unicase.h"
#include "core/platform/settings_dir.h"
#include "internal/base/files.h"
#include "internal/base/gofmt.h"
#include "internal/base/log.h"

namespace brindlex {

namespace {

// Camera key -> its points, sorted by CamT, one per CamT.
using clockTable = std::map<std::string, std::vector<camClock>>;

struct clocks {
  std::mutex mu;  // guards everything below, the loading and the file
  bool loaded = false;
  clockTable table;
};
// The object is allocated once and never freed, so code that runs during program exit can still
// use it.
clocks& state() {
  static clocks& c = *new clocks;
  return c;
}
// Atomic, so that clockGeneration can read it without taking the table's mutex. It starts at 1,
// which a reader's initial 0 never equals.
std::atomic<uint64_t> generation{1};

Result<camClock> camClockFromJson(const Json& j) {
  camClock c;
  if (j.is_null()) return c;
  if (!j.is_object()) return Error("json: cannot unmarshal a value into Go value of type camClock");
  JsonReader r(j);
  r.i64("camT", &c.CamT).i64("offsetMs", &c.OffsetMS).str("from", &c.From);
  BD_TRY(r.status());
  // A missing or null time keeps the default of year 1. Other values must be valid RFC 3339 text,
  // which is stored as written, zone included.
  if (const Json* s = r.raw("set"); s && !s->is_null()) {
    if (!s->is_string() || !validRFC3339(s->get<std::string>()))
      return Error("set: not an RFC 3339 time");
    c.Set = s->get<std::string>();
  }
  return c;
}

// Sorted by CamT, the last of equal CamTs kept: the binary searches need it.
void normalise(std::vector<camClock>& list) {
  // The sort must be stable: equal CamTs then keep their input order, and the loop below lets the
  // later one win. Points 300:3, 100:1, 300:4 end as 100:1, 300:4.
  std::stable_sort(list.begin(), list.end(), [](const camClock& a, const camClock& b) { return a.CamT < b.CamT; });
  std::vector<camClock> out;
  out.reserve(list.size());
  for (auto& c : list) {
    if (!out.empty() && out.back().CamT == c.CamT) {
      out.back() = std::move(c);
    } else {
      out.push_back(std::move(c));
    }
  }
  list = std::move(out);
}

std::string clockPath() {
  std::string d = dataDir();
  return d.empty() ? "" : joinPath(d, "clock.json");
}

// The list form, else the older form of one point per camera; neither: nothing.
clockTable decodeFile(const std::string& data) {
  // Text that does not decode, or whose top level is no object, counts as an empty table rather
  // than an error.
  auto j = jsonDecode(data);
  if (!j.ok() || !j->is_object()) return {};
  clockTable lists;
  bool listForm = true;
  for (auto& [k, v] : j->items()) {
    if (!v.is_array() && !v.is_null()) {
      listForm = false;
      break;
    }
    // A null entry passes as an empty list, so lookups must cope with a camera that has no points.
    auto l = camClocksFromJson(v);
    if (!l.ok()) {
      listForm = false;
      break;
    }
    lists[k] = std::move(*l);
  }
  if (listForm) return lists;
  clockTable singles;
  for (auto& [k, v] : j->items()) {
    // An array beside single objects belongs to neither form, so the whole file is dropped instead
    // of being half loaded.
    if (v.is_array()) return {};
    auto c = camClockFromJson(v);
    if (!c.ok()) return {};
    singles[k] = {std::move(*c)};
  }
  return singles;
}

// The caller holds s.mu. The flag is set before reading, so that a missing or unreadable file is
// not tried again on every lookup.
void loadLocked(clocks& s) {
  if (s.loaded) return;
  s.loaded = true;
  std::string path = clockPath();
  if (path.empty()) return;
  auto data = readFile(path);
  if (!data.ok()) return;
  s.table = decodeFile(*data);
}

Status saveLocked(clocks& s) {
  std::string path = clockPath();
  // Without a settings folder the table lives in memory alone, and that counts as a successful
  // save.
  if (path.empty()) return {};
  Json out = Json::object();
  for (auto& [k, list] : s.table) out[k] = camClocksJson(list);
  // The folder may not exist before the first save. Folder and file are accessible to their owner
  // only.
  BD_TRY(makeDirs(dataDir(), 0700));
  return writeAtomic(path, jsonEncode(out, {1, false, true}), 0600);
}

}  // namespace

Json camClockJson(const camClock& c) {
  Json j = Json::object();
  j["camT"] = c.CamT;
  j["offsetMs"] = c.OffsetMS;
  j["set"] = c.Set;
  j["from"] = c.From;
  return j;
}

Json camClocksJson(const std::vector<camClock>& list) {
  Json a = Json::array();
  for (auto& c : list) a.push_back(camClockJson(c));
  return a;
}

// One bad element refuses the whole list, so a caller never installs part of it. Null is an empty
// list.
Result<std::vector<camClock>> camClocksFromJson(const Json& j) {
  std::vector<camClock> out;
  if (j.is_null()) return out;
  if (!j.is_array()) return Error("json: cannot unmarshal a value into Go value of type []camClock");
  for (auto& e : j) {
    auto c = camClockFromJson(e);
    if (!c.ok()) return c.error();
    out.push_back(std::move(*c));
  }
  normalise(out);
  return out;
}

std::string clockKey(std::string_view cam) { return lowerUnicode(trimSpace(cam)); }

int64_t clockOffset(std::string_view cam, int64_t t) {
  if (cam.empty()) return 0;
  std::string key = clockKey(cam);
  clocks& s = state();
  std::lock_guard lock(s.mu);
  loadLocked(s);
  auto it = s.table.find(key);
  if (it == s.table.end() || it->second.empty()) return 0;
  const auto& list = it->second;
  // Finds the first point strictly after t; the one before it is in force, its own time included.
  // With points at 100, 200 and 300, t = 250 uses 200 and t = 300 uses 300.
  auto after = std::upper_bound(list.begin(), list.end(), t, [](int64_t v, const camClock& c) { return v < c.CamT; });
  // Before its first point a camera still takes that point's offset.
  return after == list.begin() ? list.front().OffsetMS : std::prev(after)->OffsetMS;
}

// The point is chosen by the uncorrected time, the scale CamT is on. T 0 means no capture time and
// must stay 0, or the offset would turn it into a date.
int64_t correctedTime(const Meta& m) { return m.T == 0 ? 0 : m.T + clockOffset(m.Cam, m.T); }

std::string correctedTS(const Meta& m) {
  int64_t ct = correctedTime(m);
  if (ct == m.T || m.TS.empty()) return m.TS;
  size_t dot = m.TS.find('.');
  // Counts the digits after the point: "10:00:00.25" gives 2. A longer fraction than milliseconds
  // comes back with three digits.
  return captureText(ct, dot == std::string::npos ? 0 : int(m.TS.size() - dot - 1));
}

Status addClock(std::string_view cam, int64_t camT, int64_t offsetMS, std::chrono::system_clock::time_point set,
                const std::string& from) {
  std::string key = clockKey(cam);
  camClock c{camT, offsetMS, rfc3339NanoLocal(set), from};
  Json note;
  Status saved;
  {
    clocks& s = state();
    std::lock_guard lock(s.mu);
    loadLocked(s);
    // Creates an empty list for a camera not seen before, into which the point is then inserted.
    auto& list = s.table[key];
    // The first point not before camT is either the one to replace or the place to insert, so the
    // list stays sorted without sorting again.
    auto at = std::lower_bound(list.begin(), list.end(), camT, [](const camClock& p, int64_t v) { return p.CamT < v; });
    if (at != list.end() && at->CamT == camT) {
      *at = std::move(c);
    } else {
      list.insert(at, std::move(c));
    }
    saved = saveLocked(s);
    // The copy is made under the lock, because list refers into the shared table.
    note = camClocksJson(list);
    generation++;
  }
  // Runs after the lock is released: the receiver may read the table, and the mutex is not
  // recursive. It runs even when saving failed, as the change is in memory anyway.
  syncNote(std::string(kClockSyncPrefix) + key, note);
  return saved;
}

Status removeClock(std::string_view cam, int64_t n) {
  std::string key = clockKey(cam);
  Json note;
  Status saved;
  {
    clocks& s = state();
    std::lock_guard lock(s.mu);
    loadLocked(s);
    auto it = s.table.find(key);
    size_t count = it == s.table.end() ? 0 : it->second.size();
    // With at most one point n is not looked at and the camera goes. The refusals inside return
    // before anything is saved, counted or noted.
    if (n != 0 && count > 1) {
      // Tested before the cast below, which would turn a negative n into a huge count and give the
      // wrong message.
      if (n < 0) return Error("n must be 0 or more");
      if (uint64_t(n) > count) return errorf("{} has {} sync points", cam, count);
      it->second.erase(it->second.begin() + (n - 1));
      note = camClocksJson(it->second);
    } else {
      if (it != s.table.end()) s.table.erase(it);
      // Null tells the other devices to drop the camera. It is sent even when this table had no
      // such camera.
      note = nullptr;
    }
    saved = saveLocked(s);
    generation++;
  }
  syncNote(std::string(kClockSyncPrefix) + key, note);
  return saved;
}

namespace {

// Go's time.Parse of "2006-01-02 15:04" (minutes optional with the date alone), as UTC.
std::optional<int64_t> cameraReading(std::string_view s) {
  // Reads exactly n digits at a position and fails when they would run past the end, so callers
  // need no length check of their own.
  auto digits = [&](size_t at, size_t n, int* out) {
    if (at + n > s.size()) return false;
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      v = v * 10 + (s[i] - '0');
    }
    *out = v;
    return true;
  };
  int y, mo, d, h = 0, mi = 0;
  // The length test must come before s[4] and s[7] are read.
  if (!digits(0, 4, &y) || s.size() < 10 || s[4] != '-' || !digits(5, 2, &mo) || s[7] != '-' || !digits(8, 2, &d))
    return std::nullopt;
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || (mo == 2 && d == 29 && !leap)) return std::nullopt;
  if (s.size() > 10) {
    // The hour may have one digit, as Go's "15" allows.
    size_t hd = s.size() >= 13 && s[12] == ':' ? 1 : 2;
    if (s[10] != ' ' || !digits(11, hd, &h) || s.size() != 11 + hd + 3 || s[11 + hd] != ':' ||
        !digits(12 + hd, 2, &mi) || h > 23 || mi > 59)
      return std::nullopt;
  }
  return (daysFromCivil(y, unsigned(mo), unsigned(d)) * 86400 + h * 3600 + mi * 60) * 1000;
}

}  // namespace

std::string cameraNamed(std::string_view typed, const std::vector<std::string>& cams) {
  std::string_view rest = trimSpace(typed);
  // Tries the whole text first, then drops one leading word per round, so "Sony ILCE-7M4" matches
  // ILCE7M4 in the second round at the latest. The result has the spelling found in cams.
  while (!rest.empty()) {
    std::string key = clockKey(shortModel("", rest));
    // An empty key is skipped, since it could match a camera whose name is blank.
    if (!key.empty())
      for (const std::string& c : cams)
        if (clockKey(c) == key) return c;
    size_t gap = rest.find_first_of(" \t");
    if (gap == std::string_view::npos) break;
    rest = trimSpace(rest.substr(gap));
  }
  return {};
}

Status setClockByHand(std::string_view cam, std::string_view offset, std::string_view from,
                      std::chrono::system_clock::time_point now, const std::vector<std::string>* cams) {
  std::string_view off = trimSpace(offset);
  if (!off.empty() && off[0] == '+') off.remove_prefix(1);
  auto d = parseGoDuration(off);
  // Checks run in the order usage, date, camera, and nothing is changed until all have passed.
  if (!d || trimSpace(cam).empty()) return Error(kClockSetUsage);
  int64_t camT = 0;
  if (!from.empty()) {
    auto t = cameraReading(from);
    if (!t) return Error("from: YYYY-MM-DD [HH:MM], as the camera showed it");
    camT = *t;
  }
  // The key must be the one the photos' own camera names give, or the
  // correction would apply to none of them.
  std::string name;
  if (!cams) {
    name = shortModel("", trimSpace(cam));
    // A name the short form leaves nothing of is kept as typed, so that the key is not empty.
    if (name.empty()) name = std::string(trimSpace(cam));
  } else {
    name = cameraNamed(cam, *cams);
    if (name.empty()) {
      if (cams->empty()) return errorf("no photo of the open folders records its camera, so {} matches none", cam);
      std::string list;
      for (const std::string& c : *cams) list += (list.empty() ? "" : ", ") + c;
      return errorf("no photo of the open folders was taken with {}; their cameras: {}", cam, list);
    }
  }
  // Nanoseconds become milliseconds by integer division, which cuts toward zero: 1.9999ms gives 1
  // and -1.9999ms gives -1.
  return addClock(name, camT, *d / 1000000, now, "set by hand");
}

std::string fmtOffset(int64_t ms) {
  bool neg = ms < 0;
  // Negating INT64_MIN directly would overflow; adding 1 first and giving it back as unsigned does
  // not.
  uint64_t a = neg ? uint64_t(-(ms + 1)) + 1 : uint64_t(ms);
  // Rounds the magnitude, so halves move away from zero: -150500 has 150 s and 500 ms, becomes 151
  // s and prints as "-2m31s".
  uint64_t secs = a / 1000 + (a % 1000 >= 500 ? 1 : 0);
  // A negative offset that rounds to zero loses its sign: -400 gives "0s", while 0 itself gives
  // "+0s".
  std::string out = neg ? (secs ? "-" : "") : "+";
  uint64_t h = secs / 3600, m = (secs / 60) % 60, sec = secs % 60;
  if (h) out += std::to_string(h) + "h";
  if (h || m) out += std::to_string(m) + "m";
  out += std::to_string(sec) + "s";
  return out;
}

std::string clockSince(int64_t camT) {
  civilTime t = civilFromMillis(camT);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", t.y, t.mo, t.d, t.h, t.mi);
}

std::string captureText(int64_t t, int fraction) {
  civilTime c = civilFromMillis(t);
  std::string out = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", c.y, c.mo, c.d, c.h, c.mi, c.s);
  // Pads to three digits before cutting, and does not round: 7 ms is "007", so one digit shows
  // ".0".
  if (fraction > 0) out += "." + fmt::format("{:03}", c.ms).substr(0, size_t(std::min(fraction, 3)));
  return out;
}

// Returns copies, so the rows stay valid after the lock is released. The number n is the place in
// the list, as removeClock takes it, and shifts when an earlier point is removed.
std::vector<clockRow> clockRows() {
  std::vector<clockRow> rows;
  clocks& s = state();
  std::lock_guard lock(s.mu);
  loadLocked(s);
  for (auto& [k, list] : s.table)
    for (size_t i = 0; i < list.size(); ++i) rows.push_back({k, int(i + 1), list[i]});
  return rows;
}

Json clockRowJson(const clockRow& r) {
  Json j = Json::object();
  j["cam"] = r.cam;
  j["n"] = r.n;
  j["offset"] = fmtOffset(r.c.OffsetMS);
  // The first point has no start to show, as its offset also covers all earlier times.
  if (r.n > 1) j["since"] = clockSince(r.c.CamT);
  Json c = camClockJson(r.c);
  for (auto& [k, v] : c.items()) j[k] = v;
  return j;
}

void applyClockSetting(const std::string& key, const std::string& raw) {
  if (key.compare(0, kClockSyncPrefix.size(), kClockSyncPrefix) != 0) return;
  std::string cam = key.substr(kClockSyncPrefix.size());
  std::vector<camClock> list;
  bool remove = raw == "null";
  // Decoding is finished before the table is touched, so a bad value leaves it as it was.
  if (!remove) {
    auto j = jsonDecode(raw);
    if (!j.ok()) return;
    auto l = camClocksFromJson(*j);
    if (!l.ok()) return;
    list = std::move(*l);
  }
  clocks& s = state();
  std::lock_guard lock(s.mu);
  // The saved file is the whole table, so the other cameras must be loaded first or this save
  // would drop them.
  loadLocked(s);
  if (remove) {
    s.table.erase(cam);
  } else {
    s.table[cam] = std::move(list);
  }
  generation++;
  // There is no caller to hand the error to, so it is logged and the change stays in memory.
  if (auto saved = saveLocked(s); !saved.ok()) logf("clock: {}", saved.error().message());
}

void installClockApplier() { registerApplier(std::string(kClockSyncPrefix), applyClockSetting); }

// Does not read the file itself; clearing the flag leaves that to the next use.
void resetClocksForTest() {
  clocks& s = state();
  std::lock_guard lock(s.mu);
  s.loaded = false;
  s.table.clear();
  generation++;
}

uint64_t clockGeneration() { return generation.load(); }

}  // namespace brindlex
