/*
 * Records each action as JSON lines in the folders its files left and reached, and reads those
 * logs back in clock order. logAction makes one entry per folder, copies a moved file's earlier
 * entries out of the source folder's log, and appends to the file named after the device. Readers
 * join the files of all devices with the legacy log and sort by hlc. The heldLogs passed to
 * logAction keep merged logs between calls, and each entry written is added to those already held
 * so that they match the disk.
 */
#include "core/library/metadata_log.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>

#include "core/library/file_index.h"
#include "core/library/hybrid_clock.h"
#include "core/library/json_lines.h"
#include "core/library/library.h"
#include "core/library/metadata_dir.h"
#include "internal/base/files.h"
#include "internal/base/gofmt.h"
#include "internal/base/log.h"

namespace brindlex {

namespace {

constexpr size_t kLogChunk = 1 << 20;
constexpr size_t kLogMaxLine = 64 << 20;
// Limit on the earlier entries carried inside one entry, which bounds the length of its line.
constexpr size_t kMaxHistory = 50;

#ifdef BRINDLEX_TEST_HOOKS
std::atomic<size_t> mergedReads{0};
#endif

// Missing or null "files" is an empty list, but a wrong type anywhere fails the whole entry. A
// short pair is filled with "", so ["a"] gives ("a", ""); strings after the second are checked and
// dropped.
bool readPairs(const Json& obj, std::vector<filePair>* out) {
  const Json* v = jsonField(obj, "files");
  if (!v || v->is_null()) return true;
  if (!v->is_array()) return false;
  for (const Json& p : *v) {
    if (!p.is_array()) return false;
    filePair fp;
    for (size_t i = 0; i < p.size(); ++i) {
      if (!p[i].is_string()) return false;
      if (i == 0) fp.first = p[i].get<std::string>();
      if (i == 1) fp.second = p[i].get<std::string>();
    }
    out->push_back(std::move(fp));
  }
  return true;
}

Json pairsJson(const std::vector<filePair>& files) {
  Json a = Json::array();
  for (const auto& [from, to] : files) a.push_back(Json::array({from, to}));
  return a;
}

// All or nothing: one field of the wrong type gives nullopt, so callers never see a half-read
// entry. JsonReader is asked only once, after the whole chain of fields.
std::optional<logEntry> entryFromJson(const Json& j, bool nested) {
  if (!j.is_object()) return std::nullopt;
  logEntry e;
  JsonReader r(j);
  r.str("id", &e.id)
      .str("time", &e.time)
      .str("zone", &e.zone)
      .str("device", &e.device)
      .str("user", &e.user)
      .str("action", &e.action)
      .str("folder", &e.folder)
      .str("stem", &e.stem)
      .str("to", &e.to)
      .i64("rating", &e.rating)
      .str("mode", &e.mode)
      .str("note", &e.note)
      .str("undone", &e.undone);
  if (!r.ok() || !readU64(j, "hlc", &e.hlc) || !readPairs(j, &e.files)) return std::nullopt;
  if (const Json* h = jsonField(j, "hashes"); h && !h->is_null()) {
    if (!h->is_object()) return std::nullopt;
    for (auto it = h->begin(); it != h->end(); ++it) {
      auto f = factsFromJson(*it);
      if (!f) return std::nullopt;
      e.hashes[it.key()] = std::move(*f);
    }
  }
  // An entry inside a history carries neither a history nor a step of its
  // own; they are not read, which also keeps nesting from growing the stack.
  if (nested) return e;
  if (const Json* u = jsonField(j, "undo"); u && !u->is_null()) {
    auto op = undoOpFromJson(*u);
    if (!op) return std::nullopt;
    e.undo = std::move(*op);
  }
  if (const Json* h = jsonField(j, "history"); h && !h->is_null()) {
    if (!h->is_array()) return std::nullopt;
    for (const Json& x : *h) {
      // Passing true stops the recursion at this level, however deep the input nests.
      auto he = entryFromJson(x, true);
      if (!he) return std::nullopt;
      e.history.push_back(std::move(*he));
    }
  }
  return e;
}

// Counterpart of entryFromJson; a field added to one needs the other. Optional fields are written
// only when set, so a rating of 0 and no rating look the same in the file.
Json entryJson(const logEntry& e, bool nested) {
  Json j = Json::object();
  j["id"] = e.id;
  j["time"] = e.time;
  j["zone"] = e.zone;
  j["hlc"] = e.hlc;
  j["device"] = e.device;
  if (!e.user.empty()) j["user"] = e.user;
  j["action"] = e.action;
  if (!e.folder.empty()) j["folder"] = e.folder;
  if (!e.stem.empty()) j["stem"] = e.stem;
  if (!e.to.empty()) j["to"] = e.to;
  if (e.rating != 0) j["rating"] = e.rating;
  if (!e.mode.empty()) j["mode"] = e.mode;
  if (!e.note.empty()) j["note"] = e.note;
  if (!e.files.empty()) j["files"] = pairsJson(e.files);
  if (!e.hashes.empty()) {
    Json h = Json::object();
    for (const auto& [name, f] : e.hashes) h[name] = factsJson(f);
    j["hashes"] = std::move(h);
  }
  if (!nested && e.undo) j["undo"] = undoOpJson(*e.undo);
  if (!e.undone.empty()) j["undone"] = e.undone;
  if (!nested && !e.history.empty()) {
    Json h = Json::array();
    for (const logEntry& x : e.history) h.push_back(entryJson(x, true));
    j["history"] = std::move(h);
  }
  return j;
}

// Rounds towards minus infinity, where C++ division rounds towards zero. For times before 1970, -1
// ms gives second -1, and logTimeUTC is left with 999 ms instead of a negative part.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Reads exactly n digits and leaves out alone on failure. It checks its own bounds, so callers may
// ask past the end.
bool digits(std::string_view s, size_t at, size_t n, int* out) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// An RFC 3339 time with optional fractional seconds: its Unix milliseconds
// (fraction truncated) and the offset written in it, as "+hh:mm".
bool parseRFC3339(std::string_view s, int64_t* unixMillis, std::string* zone) {
  int y, mo, d, h, mi, sec;
  // 20 is the shortest valid length, as in "2024-01-02T03:04:05Z". The length is tested before the
  // fixed positions are indexed, so the order of these conditions matters.
  if (!digits(s, 0, 4, &y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, &mo) || s[7] != '-' ||
      !digits(s, 8, 2, &d) || s[10] != 'T' || !digits(s, 11, 2, &h) || s[13] != ':' || !digits(s, 14, 2, &mi) ||
      s[16] != ':' || !digits(s, 17, 2, &sec))
    return false;
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before it indexes kDays. 29 February passes in 2000 but not in 1900, and
  // a leap second written as 60 is refused.
  if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] + (mo == 2 && leapYear(y) ? 1 : 0) || h > 23 || mi > 59 ||
      sec > 59)
    return false;
  size_t i = 19;
  int64_t ms = 0;
  if (i < s.size() && s[i] == '.') {
    size_t start = ++i;
    // The scale goes 100, 10, 1 and then 0, so ".12" gives 120 and the last digit of ".1239" adds
    // nothing to 123.
    int64_t scale = 100;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      ms += (s[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == start) return false;
  }
  int offMin = 0;
  if (i < s.size() && s[i] == 'Z') {
    *zone = "+00:00";
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!digits(s, i + 1, 2, &oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, &om) || oh > 23 ||
        om > 59)
      return false;
    // The sign covers hours and minutes together: "-03:30" is -210.
    offMin = (oh * 60 + om) * (s[i] == '-' ? -1 : 1);
    *zone = std::string(s.substr(i, 6));
    i += 6;
  } else {
    return false;
  }
  if (i != s.size()) return false;
  int64_t days = daysFromCivil(y, unsigned(mo), unsigned(d));
  // The written time is local, so its offset is taken away: 10:00 at "+02:00" is 36000 - 7200 =
  // 28800 seconds, or 08:00 UTC.
  int64_t secs = days * 86400 + h * 3600 + mi * 60 + sec - int64_t(offMin) * 60;
  *unixMillis = secs * 1000 + ms;
  return true;
}

// Reads either format into logEntry. A line that does not decode, has a wrong type or names no
// action is skipped by itself, so one damaged line does not cost the rest of the log.
std::vector<logEntry> readEntries(const std::string& path, bool legacy) {
  std::vector<logEntry> out;
  readJsonLines(path, kLogChunk, kLogMaxLine, [&](std::string_view line) {
    auto j = jsonDecode(line);
    if (!j.ok()) return;
    if (!legacy) {
      auto e = entryFromJson(*j, false);
      // Each accepted entry's hlc is shown to the clock, which a hybrid clock needs in order to
      // stamp later entries after those already seen from other devices.
      if (!e || e->action.empty()) return;
      (void)logClock().observe(e->hlc);
      out.push_back(std::move(*e));
      return;
    }
    if (!j->is_object()) return;
    actionLog a;
    JsonReader r(*j);
    r.str("time", &a.time);
    readActionFields(r, &a);
    if (!r.ok() || !readPairs(*j, &a.files) || a.action.empty()) return;
    int64_t ms = 0;
    logEntry e;
    if (!parseRFC3339(a.time, &ms, &e.zone)) return;
    // Built from the line alone, so every read of the same legacy line gives the same id.
    e.id = "legacy-" + a.time;
    e.time = logTimeUTC(ms);
    // Legacy lines carry no clock value, so one is made from their time with the low 16 bits zero:
    // 1000 ms becomes 65536000. Lines of the same millisecond tie, and the stable sort in readLogs
    // keeps them in file order.
    e.hlc = uint64_t(ms) << 16;
    e.user = std::move(a.user);
    e.action = std::move(a.action);
    e.folder = std::move(a.folder);
    e.stem = std::move(a.stem);
    e.to = std::move(a.to);
    e.rating = a.rating;
    e.mode = std::move(a.mode);
    e.note = std::move(a.note);
    e.files = std::move(a.files);
    out.push_back(std::move(e));
  });
  return out;
}

}  // namespace

Json logEntryJson(const logEntry& e) { return entryJson(e, false); }
std::optional<logEntry> logEntryFromJson(const Json& j) { return entryFromJson(j, false); }

void readActionFields(JsonReader& r, actionLog* a) {
  r.str("action", &a->action)
      .str("folder", &a->folder)
      .str("stem", &a->stem)
      .str("to", &a->to)
      .i64("rating", &a->rating)
      .str("user", &a->user)
      .str("mode", &a->mode)
      .str("note", &a->note);
}

// readLogs finds the files of other devices by this prefix and suffix, so the pattern there must
// change along with this one.
std::string logFileName(const std::string& device) { return "log-" + device + ".jsonl"; }

std::string logTimeUTC(int64_t unixMillis) {
  time_t secs = time_t(floorDiv(unixMillis, 1000));
  int ms = int(unixMillis - int64_t(secs) * 1000);
  struct tm tm {};
  gmtime_r(&secs, &tm);
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:03d}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
}

// Takes the offset in force at that moment, so summer time is included. The sign is split off
// before dividing: -12600 seconds becomes 12600 and gives "-03:30".
std::string zoneOffset(int64_t unixMillis) {
  time_t secs = time_t(floorDiv(unixMillis, 1000));
  struct tm tm {};
  localtime_r(&secs, &tm);
  long off = tm.tm_gmtoff;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return fmt::format("{}{:02d}:{:02d}", sign, off / 3600, off % 3600 / 60);
}

logEntry newEntry(const std::string& action, const std::string& device) {
  logEntry e;
  e.hlc = logClock().now();
  int64_t ms = nowUnixMillis();
  // Two devices can reach the same clock value; the device name keeps their ids apart.
  e.id = fmt::format("{:x}-{}", e.hlc, device);
  e.time = logTimeUTC(ms);
  e.zone = zoneOffset(ms);
  e.device = device;
  e.action = action;
  return e;
}

Status appendEntry(const std::string& folder, const logEntry& e, const std::string& device) {
  BD_TRY(ensureMetaDir(folder));
  std::string line = jsonCompact(logEntryJson(e));
  line += '\n';
  return appendJsonLines(joinPath(joinPath(folder, kMetaDirName), logFileName(device)), std::move(line), 0644, false);
}

std::vector<logEntry> readLogFile(const std::string& path) { return readEntries(path, false); }
std::vector<logEntry> readLegacyLog(const std::string& path) { return readEntries(path, true); }

// ownOnly reads just this device's file, without the legacy log. Otherwise everything is merged,
// and files that cannot be listed simply add nothing.
std::vector<logEntry> readLogs(const std::string& folder, bool ownOnly, const std::string& device) {
  std::string meta = joinPath(folder, kMetaDirName);
  std::vector<logEntry> all;
  if (ownOnly) {
    all = readLogFile(joinPath(meta, logFileName(device)));
  } else {
#ifdef BRINDLEX_TEST_HOOKS
    ++mergedReads;
#endif
    // The names come from the local file system, as the log files of every
    // device lie beside each other there.
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code a missing metadata folder ends the loop quietly instead of throwing.
    for (std::filesystem::directory_iterator it(meta, ec), end; !ec && it != end; it.increment(ec)) {
      std::string n = it->path().filename().string();
      // 10 is the length of "log-" and ".jsonl" together; testing it first keeps n.size() - 6 from
      // wrapping round on short names.
      if (n.size() >= 10 && n.compare(0, 4, "log-") == 0 && n.compare(n.size() - 6, 6, ".jsonl") == 0)
        names.push_back(std::move(n));
    }
    // Directory order is not fixed, and it would otherwise decide the order of entries with equal
    // clock values.
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
      auto part = readLogFile(joinPath(meta, n));
      std::move(part.begin(), part.end(), std::back_inserter(all));
    }
    auto legacy = readLegacyLog(joinPath(meta, "legacy/actions.jsonl"));
    std::move(legacy.begin(), legacy.end(), std::back_inserter(all));
  }
  // Stable, so equal clock values keep the file name order, with legacy entries after the others.
  std::stable_sort(all.begin(), all.end(), [](const logEntry& a, const logEntry& b) { return a.hlc < b.hlc; });
  return all;
}

#ifdef BRINDLEX_TEST_HOOKS
size_t mergedLogReadsForTest() { return mergedReads.load(); }
#endif

std::vector<logEntry> entriesNaming(const std::vector<logEntry>& log, const std::string& name) {
  std::vector<logEntry> out;
  for (const logEntry& e : log) {
    bool names = false;
    for (const auto& [from, to] : e.files)
      if (from == name || to == name) names = true;
    if (!names) continue;
    logEntry c = e;
    // The copies are meant to sit inside another entry's history, where neither field is written
    // or read.
    c.history.clear();
    c.undo.reset();
    out.push_back(std::move(c));
  }
  return out;
}

// Answers naming with the same entries as entriesNaming, but through an index by name instead of a
// scan of the log for each file.
heldLog::heldLog(std::vector<logEntry> log) {
  for (logEntry& e : log) add(std::move(e));
}

void heldLog::add(logEntry e) {
  size_t at = entries_.size();
  for (const auto& [from, to] : e.files) {
    for (const std::string* name : {&from, &to}) {
      std::vector<size_t>& list = byName_[*name];
      // A name can occur twice in one entry, as when both sides of a pair are equal. Positions
      // only grow, so comparing with the last one is enough to list the entry once.
      if (list.empty() || list.back() != at) list.push_back(at);
    }
  }
  entries_.push_back(std::move(e));
}

std::vector<logEntry> heldLog::naming(const std::string& name) const {
  std::vector<logEntry> out;
  auto it = byName_.find(name);
  if (it == byName_.end()) return out;
  for (size_t i : it->second) {
    logEntry c = entries_[i];
    c.history.clear();
    c.undo.reset();
    out.push_back(std::move(c));
  }
  return out;
}

// The output folder wins, then the given root. An index out of range, such as -1, falls back to
// the first root, and "" means there is nowhere to log.
std::string Library::logFolder(int root) const {
  if (!output.empty()) return output;
  if (root >= 0 && root < int(roots.size())) return roots[size_t(root)];
  return roots.empty() ? "" : roots[0];
}

std::vector<logEntry> Library::historyOf(const std::string& folder, const std::string& name) const {
  return entriesNaming(readLogs(folder, false, deviceName()), name);
}

// A file without facts or without a head hash is left out, and the entry is logged all the same.
// The key is relative to folder, like the names in files, so the two can be matched.
void Library::addHashes(logEntry& e, const std::string& folder, const std::string& path) const {
  if (path.empty()) return;
  auto facts = factsOf(path);
  if (!facts || facts->headsha256.empty()) return;
  e.hashes[relName(folder, path)] = std::move(*facts);
}

std::string Library::logAction(int root, const actionLog& act) {
  heldLogs logs;
  return logAction(root, act, logs);
}

std::string Library::logAction(int root, const actionLog& act, heldLogs& logs) {
  const std::string& device = deviceName();
  logEntry e = newEntry(act.action, device);
  e.user = act.user;
  e.folder = act.folder;
  e.stem = act.stem;
  e.to = act.to;
  e.rating = act.rating;
  e.mode = act.mode;
  e.note = act.note;

  // The map sorts by folder name, so order keeps the sequence in which folders were first met.
  // Each folder's entry starts as a copy of e, and all of them share its id and clock value.
  std::vector<std::string> order;
  std::map<std::string, logEntry> per;
  // Each source folder's merged log is read once per call (or batch of
  // calls), however many of its files moved.
  auto entryFor = [&](const std::string& folder) -> logEntry& {
    auto [it, fresh] = per.try_emplace(folder, e);
    if (fresh) order.push_back(folder);
    return it->second;
  };
  for (const auto& [from, to] : act.files) {
    if (from.empty() && to.empty()) continue;
    // An empty from means a file that only appeared, so its target folder stands in as the source;
    // an empty to likewise leaves t equal to s.
    std::string s = dirName(from.empty() ? to : from);
    if (writable(s)) {
      logEntry& se = entryFor(s);
      // Names are relative to the folder whose log holds them. Moving /in/A/x.jpg to /in/B/x.jpg
      // writes ("x.jpg", "../B/x.jpg") in A and ("../A/x.jpg", "x.jpg") in B.
      se.files.emplace_back(relName(s, from), relName(s, to));
      addHashes(se, s, from);
    }
    std::string t = to.empty() ? s : dirName(to);
    // A rename within one folder ends here: its log already holds the file's earlier entries, so
    // nothing has to be carried.
    if (t == s || !writable(t)) continue;
    logEntry& te = entryFor(t);
    te.files.emplace_back(relName(t, from), relName(t, to));
    addHashes(te, t, to);
    if (from.empty()) continue;
    auto it = logs.find(s);
    // Read before this call appends anything, so the move itself does not turn up in its own
    // history. The log is read even when s is not writable.
    if (it == logs.end()) it = logs.emplace(s, heldLog(readLogs(s, false, device))).first;
    auto carried = it->second.naming(baseName(from));
    std::move(carried.begin(), carried.end(), std::back_inserter(te.history));
    carryNotes(from, to);
  }
  // No file gave a folder an entry, because there were none or their folders are not writable. The
  // action then goes to the general log folder, and without one only the id is returned.
  if (order.empty()) {
    std::string folder = logFolder(root);
    if (folder.empty()) return e.id;
    order.push_back(folder);
    per.emplace(folder, e);
  }
  for (const std::string& folder : order) {
    logEntry& fe = per.at(folder);
    // Drops from the front: of 53 carried entries the first 3 go and the last 50 stay.
    if (fe.history.size() > kMaxHistory) fe.history.erase(fe.history.begin(), fe.history.end() - kMaxHistory);
    // A failed append is only reported in the program's log; the other folders are still written
    // and the caller gets the id either way. The held log is left as it was, since the disk did
    // not change.
    if (Status s = appendEntry(folder, fe, device); !s.ok()) {
      logf("log {}: {}", folder, s.error().message());
    } else if (auto held = logs.find(folder); held != logs.end()) {
      // As a new read would give it: the newest clock value, so last.
      if (auto again = logEntryFromJson(logEntryJson(fe))) held->second.add(std::move(*again));
    }
    scheduleIndexFlush(indexFor(folder, writable(folder)));
  }
  return e.id;
}

}  // namespace brindlex
