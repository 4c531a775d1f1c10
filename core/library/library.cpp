/*
 * Opens a set of photo folders as one library and answers questions about its paths, settings and
 * writable places. OpenOpts first resolves and checks its arguments in local variables, then takes
 * mu, replaces the fields and runs the steps that need the new state: log paths, intent repair,
 * undo loading, selection sync and indexing. The settings are held twice: in fields guarded by mu,
 * and in a Snapshot behind snapMu_. That second copy lets writable and notesDir run while mu is
 * held, as OpenOpts itself needs.
 */
#include "core/library/library.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <unordered_set>

#include "core/library/actions.h"
#include "core/library/intent.h"
#include "core/library/metadata_dir.h"
#include "core/library/piles.h"
#include "core/library/rules_checker.h"
#include "core/platform/platform.h"
#include "core/platform/settings_dir.h"
#include "internal/base/files.h"
#include "internal/base/paths.h"
#include "internal/base/gofmt.h"
#include "internal/base/log.h"
#include "internal/vfs/vfs.h"
#include "internal/vfs/volume.h"

namespace brindlex {

namespace {

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool blank(const std::string& s) { return trimSpace(s).empty(); }

bool contains(const std::vector<std::string>& v, const std::string& s) {
  for (const std::string& x : v)
    if (x == s) return true;
  return false;
}

}  // namespace

// The inputs key is written even when the list is empty; the others appear only when set, so
// default options give just an empty inputs array.
Json optionsJson(const Options& o) {
  Json j = Json::object();
  j["inputs"] = Json::array();
  for (const std::string& in : o.Inputs) j["inputs"].push_back(in);
  if (!o.Output.empty()) j["output"] = o.Output;
  if (o.Immutable) j["immutable"] = true;
  if (o.SyncSel) j["syncSelections"] = true;
  if (o.NoSync) j["noSync"] = true;
  if (!o.Event.empty()) j["event"] = o.Event;
  return j;
}

Result<Options> optionsFromJson(const Json& j) {
  if (!j.is_object()) return Error("options: not a JSON object");
  Options o;
  JsonReader r(j);
  r.strs("inputs", &o.Inputs)
      .str("output", &o.Output)
      .boolean("immutable", &o.Immutable)
      .boolean("syncSelections", &o.SyncSel)
      .boolean("noSync", &o.NoSync)
      .str("event", &o.Event);
  BD_TRY(r.status());
  return o;
}

// The order matters: volume and home forms are resolved before the absolute test, otherwise they
// would be joined to the working directory. With working directory /home/a, " pics/../in " becomes
// /home/a/in.
Result<std::string> absDir(const std::string& typed, bool mustExist) {
  std::string p(trimSpace(typed));
  vfs::VolumePath vol = vfs::volumePath(p, dataDir());
  if (!vol.err.ok()) return vol.err.error();
  p = vol.path;
  p = expandHome(p).path;
  if (!isAbs(p)) {
    char buf[PATH_MAX];
    if (!::getcwd(buf, sizeof buf)) return errnoError(errno);
    p = joinPath(buf, p);
  }
  p = cleanPath(p);
  auto fi = vfs::Stat(p);
  if (!fi.ok()) {
    // Only absence is forgiven. Another Stat error, such as a denied permission, fails even when
    // the folder need not exist.
    if (!mustExist && fi.error().is(ErrKind::NotExist)) return p;
    return fi.error();
  }
  if (!fi->isDir()) return errorf("{} is not a folder", p);
  return p;
}

Status Library::OpenOpts(const std::vector<std::string>& inputsArg, const std::string& outputArg, bool immutableArg,
                         bool syncSelections, bool noSync, const std::string& eventArg) {
  // A non-blank event overrides two arguments: the event folder becomes the output, whatever
  // outputArg says, and immutable is forced on.
  bool eventMode = !blank(eventArg);
  std::string eventDir, out = outputArg;
  bool imm = immutableArg;
  std::vector<std::string> candidates = inputsArg;
  if (eventMode) {
    auto ed = absDir(eventArg, false);
    if (!ed.ok()) return ed.error();
    eventDir = *ed;
    candidates = eventInputs(eventDir, inputsArg);
    out = eventDir;
    imm = true;
  }

  std::vector<std::string> newRoots, newInputs, newWarnings;
  std::unordered_set<std::string> seen;
  for (const std::string& c : candidates) {
    if (blank(c)) continue;
    auto abs = absDir(c, true);
    if (!abs.ok()) {
      const Error& e = abs.error();
      std::string msg;
      if (e.is(ErrKind::NotExist)) {
        msg = fmt::format("skipped {}: it isn't there", c);
      } else if (endsWith(e.message(), " is not a folder")) {
        // This case is recognised by the text absDir puts at the end of its error, so the two
        // wordings must change together.
        msg = fmt::format("skipped {}: it is a file, not a folder", c);
      } else {
        msg = fmt::format("skipped {}: {}", c, e.message());
      }
      logf("warning: {}", msg);
      newWarnings.push_back(std::move(msg));
      continue;
    }
    // Compared after absDir, so two spellings of one folder, such as /p/a and /p/b/../a, count
    // once. The first mention keeps its place, which fixes its root index.
    if (!seen.insert(*abs).second) continue;
    if (eventMode) {
      newInputs.push_back(*abs);
      std::string good = joinPath(*abs, "Good");
      // An input without a Good folder stays an input but yields no root, so positions in
      // newInputs and newRoots need not match.
      if (isDirAt(good)) newRoots.push_back(good);
    } else {
      newRoots.push_back(*abs);
    }
  }

  if (eventMode) {
    if (newInputs.empty()) return Error("the event has no input folders: add some");
    // Saved before the check for Good folders, so the event keeps its inputs even when this
    // opening then fails for want of one.
    BD_TRY(saveEventInputs(eventDir, newInputs));
    if (newRoots.empty()) return Error("none of the event's input folders has a Good folder yet");
  }
  if (newRoots.empty()) {
    if (newWarnings.empty()) return Error("no import folder given");
    std::string joined;
    for (size_t i = 0; i < newWarnings.size(); ++i) joined += (i ? "; " : "") + newWarnings[i];
    return errorf("no import folder could be opened ({})", joined);
  }

  std::string newOutput;
  if (!blank(out)) {
    auto o = absDir(out, false);
    if (!o.ok()) return o.error();
    newOutput = *o;
    // Only equality is refused; an output folder below an import folder is accepted, and writable
    // allows for it. The test comes before MkdirAll, so a refused output is not created.
    if (contains(newRoots, newOutput) || contains(newInputs, newOutput))
      return Error("the output folder can't be one of the import folders");
    BD_TRY(vfs::MkdirAll(newOutput, 0755));
  }

  for (const std::string& r : newRoots) {
    Checker::ModeAnswer m = rulesChecker().Mode(r);
    // A rules file can switch immutable mode on but not off. Once imm is true, further roots add
    // no warning.
    if (m.immutable && !imm) {
      newWarnings.push_back(fmt::format("{} asks for Immutable mode: photos are copied, never moved", m.rulesFile));
      imm = true;
    }
  }

  // From here on the opening cannot fail.
  std::lock_guard<std::mutex> lock(mu);
  roots = newRoots;
  output = newOutput;
  immutable = imm;
  syncSel = syncSelections;
  warnings = std::move(newWarnings);
  event = eventDir;
  inputs = newInputs;
  sync = {};
  undo.clear();
  states.clear();
  kept.reset();
  {
    // Built completely before the swap, so a reader holding the earlier pointer keeps a consistent
    // older set. It must be in place before the loop below, because writable reads the snapshot
    // and not the fields.
    auto s = std::make_shared<Snapshot>();
    s->roots = std::move(newRoots);
    s->output = std::move(newOutput);
    s->immutable = imm;
    s->inputs = std::move(newInputs);
    std::lock_guard<std::mutex> slock(snapMu_);
    snap_ = std::move(s);
  }

  for (const std::string& r : roots) {
    if (!writable(r)) continue;
    (void)metaPath(r, "renames.jsonl", ".brindlex-renames.jsonl");
    (void)metaPath(r, "legacy/actions.jsonl", ".brindlex-actions.jsonl");
  }
  if (!output.empty()) (void)metaPath(output, "legacy/actions.jsonl", ".brindlex-actions.jsonl");
  // Runs after warnings was replaced above, so that its message survives.
  if (std::string repaired = repairIntent(*this); !repaired.empty()) warnings.push_back(std::move(repaired));
  sweepPartFiles(*this);

  // The paths of the loaded steps are corrected before the synchronisation can work with the
  // stack.
  undo = loadUndo();
  followMiddlePileNames();
  // noSync suppresses the pass for this opening only; syncSel keeps the requested setting, and
  // Opts reports it.
  if (syncSelections && !noSync) sync = syncLocked();
  uint64_t gen = ++indexGen;
  startIndexing(gen);
  return {};
}

namespace {

// path with the folder from replaced by to, when it lies below from.
bool follow(std::string& path, const std::string& from, const std::string& to) {
  // A path equal to from is left alone. The remainder keeps its slash: with from /a/OK and to
  // /a/Bad, /a/OK/x.jpg becomes /a/Bad/x.jpg.
  if (path.size() <= from.size() || !isWithin(path, from)) return false;
  path = to + path.substr(from.size());
  return true;
}

// Hands f each path by reference, so f edits the steps in place.
template <typename F>
void eachStepPath(std::vector<undoOp>& steps, F f) {
  for (undoOp& u : steps) {
    for (rename& r : u.Renames) {
      f(r.From);
      f(r.To);
    }
    for (std::string& c : u.Created) f(c);
  }
}

}  // namespace

void Library::followFolderRename(const std::string& from, const std::string& to) {
  eachStepPath(undo, [&](std::string& p) { follow(p, from, to); });
}

void Library::followMiddlePileNames() {
  std::vector<std::string> bases;
  if (!output.empty()) {
    bases.push_back(output);
  } else {
    bases = roots;
  }
  // Remembers each folder test for this run, since many steps point into the same few folders.
  std::unordered_map<std::string, bool> isDir;
  auto dirThere = [&](const std::string& d) {
    auto it = isDir.find(d);
    if (it == isDir.end()) it = isDir.emplace(d, isDirAt(d)).first;
    return it->second;
  };
  eachStepPath(undo, [&](std::string& p) {
    for (const std::string& b : bases) {
      for (auto [name, other] : {std::pair{"OK", "Bad"}, std::pair{"Bad", "OK"}}) {
        std::string was = joinPath(b, name), now = joinPath(b, other);
        // A path moves only when its folder is gone and the other name exists. If both or neither
        // exist, nothing shows a rename, and the path stays.
        if (isWithin(p, was) && p != was && !dirThere(was) && dirThere(now)) {
          follow(p, was, now);
          return;
        }
      }
    }
  });
}

std::shared_ptr<const Library::Snapshot> Library::snapshot() const {
  std::lock_guard<std::mutex> lock(snapMu_);
  // Before the first opening callers get default settings instead of null; writable then answers
  // true.
  if (!snap_) return std::make_shared<Snapshot>();
  return snap_;
}

// An empty pile means the root folder itself. With an output folder, root is ignored for piles, so
// Path checks the index itself.
std::string Library::dir(int root, const std::string& pile) const {
  int n = int(roots.size());
  if (pile.empty()) return root >= 0 && root < n ? roots[size_t(root)] : "";
  if (!output.empty()) return pileDir(output, pile);
  return root >= 0 && root < n ? pileDir(roots[size_t(root)], pile) : "";
}

std::string Library::Path(int root, const std::string& pile, const std::string& name) {
  std::lock_guard<std::mutex> lock(mu);
  if (!validPile(pile)) return "";
  int n = int(roots.size());
  // With an output folder, a pile's files belong to index n alone: with two roots, only 2 is
  // accepted. In the other cases the index must be 0 to n-1.
  if (!pile.empty() && !output.empty()) {
    if (root != n) return "";
  } else if (root < 0 || root >= n) {
    return "";
  }
  std::string d = dir(root, pile);
  if (d.empty()) return "";
  return joinPath(d, name);
}

std::vector<std::string> Library::Roots() {
  std::lock_guard<std::mutex> lock(mu);
  return roots;
}

std::vector<std::string> Library::Warnings() {
  std::lock_guard<std::mutex> lock(mu);
  return warnings;
}

SyncReport Library::LastSync() {
  std::lock_guard<std::mutex> lock(mu);
  return sync;
}

Options Library::Opts() {
  std::lock_guard<std::mutex> lock(mu);
  Options o;
  if (!event.empty()) {
    // The event's input folders, not the Good folders held in roots, so that the result can be
    // given to OpenOpts again.
    o.Inputs = inputs;
    o.Immutable = true;
    o.SyncSel = syncSel;
    o.Event = event;
  } else {
    o.Inputs = roots;
    o.Output = output;
    o.Immutable = immutable;
    o.SyncSel = syncSel;
  }
  return o;
}

std::optional<std::string> Library::PileBase(int root) {
  std::lock_guard<std::mutex> lock(mu);
  if (root < 0 || root >= int(roots.size())) return std::nullopt;
  return output.empty() ? roots[size_t(root)] : output;
}

std::vector<EventInput> Library::EventInputs() {
  std::string ev;
  {
    // Only the copy is made under mu; the event is loaded after the lock is released.
    std::lock_guard<std::mutex> lock(mu);
    ev = event;
  }
  if (ev.empty()) return {};
  return loadEvent(ev).inputs;
}

bool Library::writable(const std::string& folder) const {
  auto s = snapshot();
  if (!s->immutable) return true;
  // Tested before the roots because the output may lie inside one: with root /p and output /p/out,
  // /p/out/OK is writable and /p/x is not.
  if (!s->output.empty() && isWithin(folder, s->output)) return true;
  for (const std::string& r : s->roots)
    if (isWithin(folder, r)) return false;
  // In event mode the roots are only the Good folders, so this protects the rest of each input
  // folder.
  for (const std::string& in : s->inputs)
    if (isWithin(folder, in)) return false;
  return true;
}

std::string Library::notesDir(const std::string& photoPath) const {
  std::string folder = dirName(photoPath);
  if (writable(folder)) return folder;
  auto s = snapshot();
  // Notes that may not lie beside the photo go to the output folder, or without one to the top of
  // the input folder.
  auto logFolder = [&](const std::string& input) { return s->output.empty() ? input : s->output; };
  for (const std::string& r : s->roots)
    if (isWithin(photoPath, r)) return logFolder(r);
  for (const std::string& in : s->inputs)
    if (isWithin(photoPath, in)) return logFolder(in);
  // Reached when an opening replaced the snapshot between writable's read and the one here, and
  // the photo lies in none of the new folders.
  return folder;
}

}  // namespace brindlex
