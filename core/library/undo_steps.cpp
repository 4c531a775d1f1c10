// Undo steps: their JSON, and the undo stack's storage in the metadata log:
// "step" entries carry whole steps, "undone" entries name the steps taken
// back, and an opening rebuilds the stack from this device's own entries.
#include "core/library/undo_steps.h"

#include <algorithm>
#include <unordered_set>

#include "core/library/library.h"
#include "core/library/metadata_log.h"
#include "internal/base/log.h"

namespace brindlex {

namespace {

// Caps only what loadUndo brings back; pushUndo sets no limit, so the stack in memory can grow
// past this between openings.
constexpr size_t kMaxLoadedSteps = 200;

template <typename T, typename F>
Json listOrNull(const std::vector<T>& v, F one) {
  // An empty list becomes null, not [], and readList turns null back into an empty list, so a step
  // compares equal after the round trip.
  if (v.empty()) return nullptr;
  Json a = Json::array();
  for (const T& x : v) a.push_back(one(x));
  return a;
}

// Reads the list at key with one(element) -> optional; absent or null is empty.
template <typename T, typename F>
bool readList(const Json& obj, const char* key, std::vector<T>* out, F one) {
  const Json* v = jsonField(obj, key);
  if (!v || v->is_null()) return true;
  if (!v->is_array()) return false;
  for (const Json& e : *v) {
    std::optional<T> x = one(e);
    // One bad element fails the whole list. Elements before it are already in out, so on false the
    // caller must throw out away, as undoOpFromJson does with its half-filled step.
    if (!x) return false;
    out->push_back(std::move(*x));
  }
  return true;
}

Json strsOrNull(const std::vector<std::string>& v) {
  return listOrNull(v, [](const std::string& s) { return Json(s); });
}

std::optional<std::string> strOf(const Json& e) {
  if (!e.is_string()) return std::nullopt;
  return e.get<std::string>();
}

}  // namespace

Json undoOpJson(const undoOp& u) {
  Json j = Json::object();
  if (!u.ID.empty()) j["ID"] = u.ID;
  if (!u.RootDir.empty()) j["RootDir"] = u.RootDir;
  j["Folder"] = u.Folder;
  j["Stem"] = u.Stem;
  j["Root"] = u.Root;
  j["Renames"] = listOrNull(u.Renames, [](const rename& r) { return Json{{"From", r.From}, {"To", r.To}}; });
  j["Toggles"] = listOrNull(u.Toggles, [](const toggleRec& t) {
    return Json{{"Folder", t.Folder}, {"Stem", t.Stem}, {"Root", t.Root}, {"ToDate", t.ToDate}};
  });
  j["Batch"] = u.Batch;
  if (u.edit) {
    j["Edit"] = Json{{"Prev", editJson(u.edit->Prev)}};
  } else {
    j["Edit"] = nullptr;
  }
  j["Created"] = strsOrNull(u.Created);
  if (!u.CreatedSig.empty()) j["CreatedSig"] = u.CreatedSig;
  j["State"] = listOrNull(u.State, [](const stateUndo& s) {
    return Json{{"Key", s.Key}, {"Dir", s.Dir}, {"Prev", stateRecJson(s.Prev)}, {"Had", s.Had}};
  });
  j["Tags"] = listOrNull(u.Tags, [](const tagUndo& t) {
    return Json{{"Folder", t.Folder}, {"Stem", t.Stem}, {"Root", t.Root}, {"Prev", strsOrNull(t.Prev)}};
  });
  if (u.PrivateN != 0) j["PrivateN"] = u.PrivateN;
  return j;
}

// Absent keys are accepted, but a value of the wrong type rejects the whole step. The list reads
// are chained through ok, so the first failure skips the rest.
std::optional<undoOp> undoOpFromJson(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  undoOp u;
  JsonReader r(j);
  r.str("ID", &u.ID)
      .str("RootDir", &u.RootDir)
      .str("Folder", &u.Folder)
      .str("Stem", &u.Stem)
      .integer("Root", &u.Root)
      .boolean("Batch", &u.Batch)
      .strs("Created", &u.Created)
      .strs("CreatedSig", &u.CreatedSig)
      .integer("PrivateN", &u.PrivateN);
  if (!r.ok()) return std::nullopt;
  bool ok = readList(j, "Renames", &u.Renames, [](const Json& e) -> std::optional<rename> {
    if (!e.is_object()) return std::nullopt;
    rename x;
    JsonReader er(e);
    er.str("From", &x.From).str("To", &x.To);
    if (!er.ok()) return std::nullopt;
    return x;
  });
  ok = ok && readList(j, "Toggles", &u.Toggles, [](const Json& e) -> std::optional<toggleRec> {
    if (!e.is_object()) return std::nullopt;
    toggleRec x;
    JsonReader er(e);
    er.str("Folder", &x.Folder).str("Stem", &x.Stem).integer("Root", &x.Root).boolean("ToDate", &x.ToDate);
    if (!er.ok()) return std::nullopt;
    return x;
  });
  ok = ok && readList(j, "State", &u.State, [](const Json& e) -> std::optional<stateUndo> {
    if (!e.is_object()) return std::nullopt;
    stateUndo x;
    JsonReader er(e);
    er.str("Key", &x.Key).str("Dir", &x.Dir).boolean("Had", &x.Had);
    if (!er.ok()) return std::nullopt;
    if (const Json* p = jsonField(e, "Prev")) {
      auto rec = stateRecFromJson(*p);
      if (!rec) return std::nullopt;
      x.Prev = std::move(*rec);
    }
    return x;
  });
  ok = ok && readList(j, "Tags", &u.Tags, [](const Json& e) -> std::optional<tagUndo> {
    if (!e.is_object()) return std::nullopt;
    tagUndo x;
    JsonReader er(e);
    er.str("Folder", &x.Folder).str("Stem", &x.Stem).integer("Root", &x.Root);
    if (!er.ok()) return std::nullopt;
    if (!readList(e, "Prev", &x.Prev, strOf)) return std::nullopt;
    return x;
  });
  if (!ok) return std::nullopt;
  // A null or absent Edit leaves u.edit unset. An object without Prev still sets it, holding a
  // default Edit, so "no edit in this step" and "the edit before was the default" stay distinct.
  if (const Json* e = jsonField(j, "Edit"); e && !e->is_null()) {
    if (!e->is_object()) return std::nullopt;
    editUndo eu;
    if (const Json* p = jsonField(*e, "Prev")) {
      auto ed = editFromJson(*p);
      if (!ed) return std::nullopt;
      eu.Prev = std::move(*ed);
    }
    u.edit = std::move(eu);
  }
  return u;
}




// Takes mu itself, so it must not be called with mu held. The note lasts until the next pushUndo
// clears it.
void Library::NoteNoUndo(std::string note) {
  std::lock_guard<std::mutex> lock(mu);
  undoNote = std::move(note);
}

// Takes no lock: the caller holds mu. ID and RootDir are written back into the caller's step,
// which can then be handed to markUndone.
void Library::pushUndo(undoOp& step) {
  undoNote.clear();
  const std::string& device = deviceName();
  logEntry e = newEntry("step", device);
  step.ID = e.id;
  int n = int(roots.size());
  // Root counts the input folders from 0, and one past the last means the output folder: with two
  // inputs, Root 2 stores output. The path is kept because loadUndo finds the folder by it, not by
  // the index.
  if (step.Root >= 0 && step.Root < n) {
    step.RootDir = roots[size_t(step.Root)];
  } else if (step.Root == n) {
    step.RootDir = output;
  }
  e.folder = step.Folder;
  e.stem = step.Stem;
  // Copied only now, since the logged step must already carry RootDir.
  e.undo = step;
  // The step goes on the stack before the log is written, so without a log folder, or when the
  // append fails, it can still be undone until the library is next opened.
  undo.push_back(step);
  std::string folder = logFolder(step.Root);
  if (folder.empty()) return;
  if (Status s = appendEntry(folder, e, device); !s.ok()) logf("log {}: {}", folder, s.error().message());
}

void Library::markUndone(const undoOp& step) {
  // Without an ID no "step" entry could be matched, so nothing is written. The stack itself is not
  // touched here; removing the step is up to the caller.
  if (step.ID.empty()) return;
  const std::string& device = deviceName();
  logEntry e = newEntry("undone", device);
  e.undone = step.ID;
  e.folder = step.Folder;
  e.stem = step.Stem;
  std::string folder = logFolder(step.Root);
  if (folder.empty()) return;
  (void)appendEntry(folder, e, device);
}

std::vector<undoOp> Library::loadUndo() {
  const std::string& device = deviceName();
  std::vector<std::string> folders;
  for (int i = 0; i < int(roots.size()); ++i) {
    // With an output folder set, each root maps to it and its log is read once; without one, each
    // distinct input folder is read.
    std::string f = output.empty() ? roots[size_t(i)] : output;
    if (std::find(folders.begin(), folders.end(), f) == folders.end()) folders.push_back(std::move(f));
  }
  std::vector<logEntry> all;
  for (const std::string& f : folders) {
    auto part = readLogs(f, true, device);
    std::move(part.begin(), part.end(), std::back_inserter(all));
  }
  // Entries from several folders are interleaved by clock value, which gives the stack its
  // oldest-to-newest order; equal values keep the order in which they were read.
  std::stable_sort(all.begin(), all.end(), [](const logEntry& a, const logEntry& b) { return a.hlc < b.hlc; });
  // All marks are gathered before any step is built, so a mark counts wherever it stands in the
  // merged order.
  std::unordered_set<std::string> undone;
  for (const logEntry& e : all)
    if (e.action == "undone") undone.insert(e.undone);
  int n = int(roots.size());
  std::vector<undoOp> steps;
  for (logEntry& e : all) {
    if (e.action != "step" || !e.undo || undone.count(e.id)) continue;
    undoOp step = std::move(*e.undo);
    step.ID = e.id;
    // The stored index may be out of date, so Root is found again by path: a step made in in1 as
    // Root 0 gets Root 1 when the library is opened as in2, in1. A folder that is not open leaves
    // -1, and the step is passed over but stays in the log.
    int root = -1;
    for (int i = 0; i < n; ++i)
      if (roots[size_t(i)] == step.RootDir) {
        root = i;
        break;
      }
    // Checked last, so output wins when the same folder is also an input. The empty test keeps a
    // step without RootDir from matching an unset output.
    if (!step.RootDir.empty() && step.RootDir == output) root = n;
    if (root < 0) continue;
    step.Root = root;
    // Toggles and tags carry their own Root, which must move along with the step's.
    for (toggleRec& t : step.Toggles) t.Root = root;
    for (tagUndo& t : step.Tags) t.Root = root;
    steps.push_back(std::move(step));
  }
  // The oldest steps go first: of 249 steps, the first 49 are erased.
  if (steps.size() > kMaxLoadedSteps) steps.erase(steps.begin(), steps.end() - kMaxLoadedSteps);
  return steps;
}

}  // namespace brindlex
