/*
 * Writes down a change's renames before they begin and, after an interruption, uses that record to
 * finish the change or take it back. Plan puts a head line and one line per photo into a file in
 * each folder concerned, and the destructor removes those files once the change is over. A file
 * still there at repairIntent therefore stands for a change that was cut short. repairIntent
 * gathers the files by change id, repairPhoto settles the photos on disk, and repairChange adds
 * the log entries and undo step that are absent. Both sides hold one process-wide mutex.
 */
#include "core/library/intent.h"

#include <fmt/ranges.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "core/library/actions.h"
#include "core/library/cull_hooks.h"
#include "core/library/hybrid_clock.h"
#include "core/library/library.h"
#include "core/library/metadata_dir.h"
#include "core/library/step_files.h"
#include "internal/base/crypto.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/scope.h"
#include "internal/vfs/vfs.h"

namespace brindlex {

namespace {

// One change's records at a time in this process, even from two libraries
// over one folder; an opening's repair waits for a change in progress.
std::mutex& journalMu() {
  // The mutex is never destroyed, so it can still be locked while static objects are being torn
  // down at exit.
  static std::mutex& mu = *new std::mutex;
  return mu;
}

// The folder whose piles path lies in: the output, else the root holding it.
std::string journalBase(const Library& lib, const std::string& path) {
  if (!lib.output.empty() && isWithin(path, lib.output)) return lib.output;
  // With nested roots the longest one wins: for roots /a and /a/b, the path /a/b/x.jpg gives /a/b.
  // A path outside all of them gives an empty string.
  std::string best;
  for (const std::string& r : lib.roots)
    if (isWithin(path, r) && r.size() > best.size()) best = r;
  return best;
}

// The device name is part of the file name, so devices sharing a folder keep separate records and
// each repairs its own.
std::string intentPath(const Library& lib, const std::string& folder) {
  return joinPath(joinPath(folder, kMetaDirName), intentFileName(lib.deviceName()));
}

// Root indexes change with the order the folders are given in: a record
// names the folder and the index is found again at the repair.
std::string rootDirOf(const Library& lib, int root) {
  int n = int(lib.roots.size());
  if (root >= 0 && root < n) return lib.roots[size_t(root)];
  // The index just past the roots stands for the output folder; rootIndexOf keeps to the same
  // numbering.
  if (root == n) return lib.output;
  return "";
}

// The folder's name decides before the old index. A record made with root 0 at /p/a gives 1 when
// the folders are now /p/b and /p/a. Without a match the old index serves if it still names a
// root, else 0.
int rootIndexOf(const Library& lib, const std::string& dir, int was) {
  int n = int(lib.roots.size());
  if (!dir.empty()) {
    for (int i = 0; i < n; i++)
      if (lib.roots[size_t(i)] == dir) return i;
    if (dir == lib.output) return n;
  }
  return was >= 0 && was < n ? was : 0;
}

Json renamesJson(const std::vector<rename>& rs) {
  Json a = Json::array();
  for (const rename& r : rs) a.push_back(Json{{"From", r.From}, {"To", r.To}});
  return a;
}

Json actionLogJson(const actionLog& a) {
  Json files = Json::array();
  for (const auto& [from, to] : a.files) files.push_back(Json::array({from, to}));
  return Json{{"action", a.action}, {"folder", a.folder}, {"stem", a.stem}, {"to", a.to},   {"rating", a.rating},
              {"user", a.user},     {"mode", a.mode},     {"note", a.note}, {"files", files}};
}

// All or nothing: one malformed file pair or an empty action refuses the whole entry. Absent or
// null files are accepted and leave the list empty.
std::optional<actionLog> actionLogFromJson(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  actionLog a;
  JsonReader r(j);
  readActionFields(r, &a);
  if (!r.ok() || a.action.empty()) return std::nullopt;
  if (const Json* f = jsonField(j, "files"); f && !f->is_null()) {
    if (!f->is_array()) return std::nullopt;
    for (const Json& p : *f) {
      if (!p.is_array() || p.size() != 2 || !p[0].is_string() || !p[1].is_string()) return std::nullopt;
      a.files.emplace_back(p[0].get<std::string>(), p[1].get<std::string>());
    }
  }
  return a;
}

// An absent or unusable value gives 0. For loggedSince that makes every matching entry with a
// clock value above 0 count as later, so a repair then tends to add no second entry.
uint64_t hlcOf(const Json& j) {
  const Json* h = jsonField(j, "hlc");
  return h && h->is_number_unsigned() ? h->get<uint64_t>() : 0;
}

}  // namespace

std::string intentFileName(const std::string& device) { return "intent-" + device + ".jsonl"; }

Status planIntent(Library& lib, int root, const std::string& folder, const std::string& stem,
                  const std::vector<rename>& renames, const std::vector<actionLog>& records) {
  intentPlan p;
  p.root = root;
  p.folder = folder;
  p.stem = stem;
  p.renames = renames;
  p.records = records;
  return planIntent(lib, p);
}

Status planIntent(Library& lib, const intentPlan& p) {
  // With no record open this succeeds and writes nothing, and the renames go ahead without a
  // journal.
  if (!lib.intent) return {};
  return lib.intent->Plan(p);
}

Status planIntent(Library& lib, const std::vector<intentPlan>& ps) {
  if (!lib.intent) return {};
  return lib.intent->Plan(ps);
}

// Nothing is written yet; the first Plan with renames does that. undoing is kept as a pointer and
// read whenever a folder gets its first lines, so it must outlive those calls.
IntentRecord::IntentRecord(Library& lib, bool batch, const undoOp* undoing)
    : lib_(lib), batch_(batch), undoing_(undoing) {}

// The files go whatever became of the change, so the record must live until the renames are done
// or taken back and the log is written. held_ unlocks only after this body, when the members are
// destroyed, so no repair can see the files half removed.
IntentRecord::~IntentRecord() {
  for (file& f : files_) {
    if (f.out) (void)f.out->Close();
    // written is kept apart from out: a file already in place whose reopening failed has no handle
    // but must still be removed.
    if (!f.written) continue;
    if (Status s = vfs::Remove(f.path); !s.ok()) logf("couldn't remove {}: {}", f.path, s.error().message());
  }
}

Status IntentRecord::Plan(const intentPlan& p) { return Plan(std::vector<intentPlan>{p}); }

Status IntentRecord::Plan(const std::vector<intentPlan>& ps) {
  // Plans without any rename succeed here, even after an earlier write has failed.
  if (std::all_of(ps.begin(), ps.end(), [](const intentPlan& p) { return p.renames.empty(); })) return {};
  // After one failed write every later plan with renames is refused, since its moves could not be
  // repaired after an interruption.
  if (broken_) return Error("the record of this change could not be written: nothing more is moved");
  // Every folder whose piles the renames change gets the lines before its
  // first rename: it is writable there, or the rename fails anyway.
  std::vector<std::string> bases;
  for (const intentPlan& p : ps)
    for (const rename& r : p.renames)
      for (const std::string* path : {&r.From, &r.To}) {
        std::string b = journalBase(lib_, *path);
        if (!b.empty() && std::find(bases.begin(), bases.end(), b) == bases.end()) bases.push_back(b);
      }
  if (bases.empty()) return {};
  // Locked at the first plan that needs a file and kept across later ones. The mutex is not
  // recursive, so a thread holding such a record must not call repairIntent or start a second
  // record.
  if (!held_.owns_lock()) held_ = std::unique_lock<std::mutex>(journalMu());
  // One id for the whole change, made once; repairIntent joins the files of several folders by it.
  if (id_.empty()) id_ = hexEncode(randomBytes(8));
  // The text is built once for all folders, so a photo has the same n in each file. A folder that
  // joins at a later Plan gets only the lines from then on, still under their own numbers.
  std::string text;
  for (const intentPlan& p : ps)
    if (!p.renames.empty()) text += lineText(p);
  for (const std::string& b : bases) {
    auto at = std::find_if(files_.begin(), files_.end(), [&](const file& f) { return f.base == b; });
    if (at == files_.end()) {
      files_.push_back(file{b, intentPath(lib_, b), nullptr, false});
      at = files_.end() - 1;
    }
    if (Status s = writeIn(*at, text); !s.ok()) {
      broken_ = true;
      return s;
    }
  }
  return {};
}

// The clock value is taken before the photo's renames and log entries, so entries made for it from
// the same clock are later. repairChange relies on this to tell whether they were already written.
std::string IntentRecord::lineText(const intentPlan& p) {
  Json line{{"n", lines_++},
            {"root", p.root},
            {"rootDir", rootDirOf(lib_, p.root)},
            {"folder", p.folder},
            {"stem", p.stem},
            {"hlc", logClock().now()},
            {"renames", renamesJson(p.renames)}};
  Json recs = Json::array();
  for (const actionLog& a : p.records) recs.push_back(actionLogJson(a));
  line["log"] = std::move(recs);
  if (p.toggle) line["toggle"] = Json{{"Folder", p.toggle->Folder}, {"Stem", p.toggle->Stem}, {"ToDate", p.toggle->ToDate}};
  if (!p.after.is_null()) line["after"] = p.after;
  if (p.ahead) line["ahead"] = true;
  // Each line begins with a line feed, so that one torn by a failed write
  // cannot swallow the next.
  return "\n" + jsonCompact(line);
}

Status IntentRecord::writeIn(file& f, const std::string& text) {
  if (f.out) {
    BD_TRY(f.out->Write(text.data(), text.size()));
    return f.out->Sync();
  }
  BD_TRY(ensureMetaDir(f.base));
  Json head{{"intent", undoing_ ? "undo" : "action"}, {"batch", batch_}, {"hlc", logClock().now()}, {"id", id_}};
  if (undoing_) {
    // An undo stores its whole step in the head, because the repair needs it to remove what the
    // step created and to mark it undone.
    head["step"] = undoOpJson(*undoing_);
    head["rootDir"] = rootDirOf(lib_, undoing_->Root);
  }
  // The head has no line feed of its own, as text begins with one. Later writes begin with one
  // too, which leaves blank lines that repairIntent skips.
  std::string first = jsonCompact(head) + text + "\n";
  // The first lines take the record's name whole, flushed, so that no
  // rename ever runs ahead of them.
  std::string tmp = f.path + ".tmp";
  {
    auto out = vfs::OpenFile(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!out.ok()) return out.error();
    Status s = (*out)->Write(first.data(), first.size());
    if (s.ok()) s = (*out)->Sync();
    if (s.ok()) {
      s = (*out)->Close();
    } else {
      (*out)->Discard();
    }
    if (s.ok()) s = vfs::Rename(tmp, f.path);
    if (!s.ok()) {
      (void)vfs::Remove(tmp);
      return s;
    }
  }
  // Set before the steps that can still fail, so that the destructor removes the file even if the
  // flush of its folder or the reopening does not succeed.
  f.written = true;
  BD_TRY(vfs::SyncDir(dirName(f.path)));
  auto out = vfs::OpenFile(f.path, O_WRONLY | O_APPEND, 0644);
  if (!out.ok()) return out.error();
  f.out = std::move(*out);
  return {};
}

namespace {

// One photo's line as read back, with root already translated to the folders opened now. after
// stays null when the line had none.
struct planLine {
  int root = 0;
  std::string folder, stem;
  uint64_t hlc = 0;
  std::vector<rename> renames;
  std::vector<actionLog> records;
  std::optional<toggleRec> toggle;
  Json after;
  bool ahead = false;
};

std::optional<planLine> planFromJson(const Library& lib, const Json& j) {
  if (!j.is_object()) return std::nullopt;
  planLine p;
  JsonReader r(j);
  r.integer("root", &p.root).str("folder", &p.folder).str("stem", &p.stem);
  if (!r.ok()) return std::nullopt;
  p.hlc = hlcOf(j);
  std::string rootDir;
  if (const Json* d = jsonField(j, "rootDir"); d && d->is_string()) rootDir = d->get<std::string>();
  // Done before the toggle is read, because the toggle takes its root from here and stores none
  // itself.
  p.root = rootIndexOf(lib, rootDir, p.root);
  if (const Json* t = jsonField(j, "toggle"); t && t->is_object()) {
    toggleRec tr;
    JsonReader tr2(*t);
    tr2.str("Folder", &tr.Folder).str("Stem", &tr.Stem).boolean("ToDate", &tr.ToDate);
    if (!tr2.ok()) return std::nullopt;
    tr.Root = p.root;
    p.toggle = std::move(tr);
  }
  if (const Json* a = jsonField(j, "after")) p.after = *a;
  if (const Json* a = jsonField(j, "ahead"); a && a->is_boolean()) p.ahead = a->get<bool>();
  const Json* rs = jsonField(j, "renames");
  if (!rs || !rs->is_array()) return std::nullopt;
  for (const Json& e : *rs) {
    rename x;
    JsonReader er(e);
    er.str("From", &x.From).str("To", &x.To);
    // Both paths must be present, since the repair moves or removes files by them; one bad pair
    // refuses the whole line.
    if (!e.is_object() || !er.ok() || x.From.empty() || x.To.empty()) return std::nullopt;
    p.renames.push_back(std::move(x));
  }
  if (const Json* ls = jsonField(j, "log"); ls && ls->is_array()) {
    for (const Json& e : *ls) {
      auto a = actionLogFromJson(e);
      if (!a) return std::nullopt;
      p.records.push_back(std::move(*a));
    }
  }
  return p;
}

// What repairing one photo found and did.
struct repaired {
  bool finished = false;
  bool untouched = false;  // every source in place, no target there: nothing had begun
  std::vector<std::string> bothKept;  // "a and b"
  std::vector<std::string> missing;
  std::vector<std::string> failed;  // moves the repair could not make
};

// Finishes the photo's moves when every source is gone or every target
// there, else moves it back. A file found at both ends with the same bytes
// keeps only the copy at the end it is taken to.
repaired repairPhoto(const planLine& p) {
  // The first loop only looks, so the direction is chosen from all pairs before any file is
  // touched. If one end can't be examined, it returns with the files as they were.
  repaired out;
  struct at {
    bool from = false, to = false;
  };
  std::vector<at> where;
  bool sourcesGone = true, targetsThere = true;
  for (const rename& r : p.renames) {
    auto f = present(r.From), t = present(r.To);
    if (!f.ok() || !t.ok()) {
      out.failed.push_back(fmt::format("{}: {}", r.From, (!f.ok() ? f.error() : t.error()).message()));
      return out;
    }
    where.push_back({*f, *t});
    sourcesGone = sourcesGone && !*f;
    targetsThere = targetsThere && *t;
  }
  // Take a photo of two files. If only the first has moved, one source is left and one target is
  // absent, so the first goes back. If both targets exist and the second source is still there,
  // the move counts as finished and that source is dropped when the contents match.
  out.finished = sourcesGone || targetsThere;
  out.untouched = std::all_of(where.begin(), where.end(), [](const at& w) { return w.from && !w.to; });
  // Last rename first, so a rollback retraces the steps in reverse.
  for (size_t i = p.renames.size(); i-- > 0;) {
    const rename& r = p.renames[i];
    // Seen from the end the photo is taken to.
    const std::string& keep = out.finished ? r.To : r.From;
    const std::string& drop = out.finished ? r.From : r.To;
    bool hasKeep = out.finished ? where[i].to : where[i].from;
    bool hasDrop = out.finished ? where[i].from : where[i].to;
    if (hasKeep && hasDrop) {
      if (sameContent(keep, drop)) {
        if (Status s = vfs::Remove(drop); !s.ok()) out.failed.push_back(s.error().message());
      } else {
        out.bothKept.push_back(fmt::format("{} and {}", r.From, r.To));
      }
    } else if (hasDrop) {
      // Reached only on the way back: a finished photo has either no source left to drop or every
      // target in place.
      if (Status s = moveFile(drop, keep); !s.ok()) out.failed.push_back(s.error().message());
    } else if (!hasKeep) {
      out.missing.push_back(keep);
    }
  }
  return out;
}

// Whether this device logged action about stem (any stem when empty) into
// folder after hlc.
bool loggedSince(const Library& lib, const std::string& folder, const std::string& action, const std::string& stem,
                 uint64_t hlc, const std::string& undone = "") {
  // An empty folder counts as not logged. undone must match exactly, so by default only entries
  // that name no undone step are found.
  if (folder.empty()) return false;
  for (const logEntry& e : readLogs(folder, true, lib.deviceName()))
    if (e.hlc > hlc && e.action == action && (stem.empty() || e.stem == stem) && e.undone == undone) return true;
  return false;
}

// The folder whose log gets a record first: where logAction writes it.
std::string recordFolder(const Library& lib, int root, const actionLog& a) {
  // The first pair with a writable folder decides, its source folder before its target folder; the
  // root's own log folder is the last resort.
  for (const auto& [from, to] : a.files) {
    std::string s = dirName(from.empty() ? to : from);
    if (lib.writable(s)) return s;
    if (!to.empty() && lib.writable(dirName(to))) return dirName(to);
  }
  return lib.logFolder(root);
}

std::string someNames(const std::vector<std::string>& names) {
  // Seven names give the first five and "2 more".
  constexpr size_t kShown = 5;
  if (names.size() <= kShown) return fmt::format("{}", fmt::join(names, ", "));
  return fmt::format("{} and {} more", fmt::join(names.begin(), names.begin() + kShown, ", "), names.size() - kShown);
}

}  // namespace

namespace {

// One interrupted change: its records (one per folder it touched) and the
// photos' lines, each once.
struct change {
  Json head;
  std::vector<std::string> files;
  std::map<int64_t, Json> lines;
};

// Repairs one change and removes its records; the sentence for the user.
std::string repairChange(Library& lib, const change& c) {
  // Used where nothing is left to try again. The two returns that skip it keep the files for a
  // later opening.
  auto drop = [&](std::string sentence) {
    for (const std::string& path : c.files)
      if (Status s = vfs::Remove(path); !s.ok()) logf("couldn't remove {}: {}", path, s.error().message());
    if (!sentence.empty()) logf("{}", sentence);
    return sentence;
  };
  const Json& head = c.head;
  std::string kind;
  bool batch = false;
  JsonReader hr(head);
  hr.str("intent", &kind).boolean("batch", &batch);
  uint64_t headHlc = hlcOf(head);
  std::optional<undoOp> undoing;
  if (const Json* st = jsonField(head, "step")) undoing = undoOpFromJson(*st);
  // A head of unknown kind, or an undo without a readable step, says too little to repair by, so
  // its files are removed without a sentence.
  if (!hr.ok() || (kind != "action" && kind != "undo") || (kind == "undo" && !undoing)) return drop("");
  bool undo = kind == "undo";
  if (undoing) {
    std::string rootDir;
    if (const Json* d = jsonField(head, "rootDir"); d && d->is_string()) rootDir = d->get<std::string>();
    undoing->Root = rootIndexOf(lib, rootDir, undoing->Root);
  }

  std::vector<planLine> plans;
  for (const auto& [n, line] : c.lines)
    if (auto p = planFromJson(lib, line)) plans.push_back(std::move(*p));
  // A record naming other folders was made by a library opened with other
  // folders (or was edited): it stays for that one, and the user is told.
  for (const planLine& p : plans)
    for (const rename& r : p.renames)
      if (!insideLibrary(lib, r.From) || !insideLibrary(lib, r.To)) {
        // This check covers all photos before the first repairPhoto, so a single outside path
        // leaves every file as it was found.
        std::string outside = insideLibrary(lib, r.From) ? r.To : r.From;
        std::string sentence = fmt::format(
            "An interrupted {} could not be repaired: it names {}, outside the folders opened now; open the "
            "folders it was made with to repair it.",
            undo ? "undo" : "action", outside);
        logf("{}", sentence);
        return sentence;
      }

  std::vector<std::string> finished, movedBack, bothKept, missing, failed;
  undoOp step;
  step.Batch = batch;
  bool anyFinished = false;
  for (const planLine& p : plans) {
    repaired r = repairPhoto(p);
    // Such a photo was only planned ahead and none of its renames had begun, so it is neither
    // reported nor logged.
    if (p.ahead && r.untouched) continue;
    std::move(r.bothKept.begin(), r.bothKept.end(), std::back_inserter(bothKept));
    std::move(r.missing.begin(), r.missing.end(), std::back_inserter(missing));
    std::move(r.failed.begin(), r.failed.end(), std::back_inserter(failed));
    std::string what = p.stem;
    if (!undo && !p.records.empty()) what += " to " + p.records.back().to;
    (r.finished ? finished : movedBack).push_back(what);
    if (!r.finished) continue;
    if (!p.after.is_null() && cullHooksNow().finishIntent) cullHooksNow().finishIntent(lib, p.after);
    if (!undo) {
      // The interruption may have come after the entry was written, so only an absent one is
      // added. This also lets a repair that kept its files run again without logging twice.
      for (const actionLog& a : p.records)
        if (!loggedSince(lib, recordFolder(lib, p.root, a), a.action, a.stem, p.hlc)) lib.logAction(p.root, a);
      // The step takes its name and root from the first finished photo. Only finished photos add
      // renames or toggles, so undoing it leaves those rolled back alone.
      if (!anyFinished) {
        step.Folder = p.folder;
        step.Stem = p.toggle ? p.toggle->Stem : p.stem;
        step.Root = p.root;
      }
      if (p.toggle) {
        step.Toggles.push_back(*p.toggle);
      } else {
        step.Renames.insert(step.Renames.end(), p.renames.begin(), p.renames.end());
      }
    }
    anyFinished = true;
  }

  if (!undo && anyFinished) {
    // Any step logged since the record began is this change's own.
    bool pushed = false;
    // The loop runs one past the roots to take in the output's index. An interruption after the
    // step was logged must not put a second one on the undo history.
    for (int i = 0; i <= int(lib.roots.size()) && !pushed; i++)
      pushed = loggedSince(lib, lib.logFolder(i), "step", "", headHlc);
    if (!pushed) lib.pushUndo(step);
  }
  // One photo moved back leaves the whole step open, so that it can be undone again.
  if (undo && anyFinished && movedBack.empty()) {
    // Backwards, so that what was created last goes first. A removal that fails is ignored.
    for (auto it = undoing->Created.rbegin(); it != undoing->Created.rend(); ++it)
      if (insideLibrary(lib, *it)) (void)vfs::Remove(*it);
    std::string folder = lib.logFolder(undoing->Root);
    if (!loggedSince(lib, folder, "undo", undoing->Stem, headHlc)) {
      actionLog rec;
      rec.action = "undo";
      rec.folder = undoing->Folder;
      rec.stem = undoing->Stem;
      lib.logAction(undoing->Root, rec);
    }
    // The step's ID is compared as well, so that an undone entry for another step of the same
    // photo doesn't count.
    if (!loggedSince(lib, folder, "undone", undoing->Stem, headHlc, undoing->ID)) lib.markUndone(*undoing);
  }

  std::vector<std::string> parts;
  if (!finished.empty())
    parts.push_back(fmt::format("{} {} was finished", undo ? "undoing" : "moving", someNames(finished)));
  if (!movedBack.empty())
    parts.push_back(fmt::format("{} {} was rolled back{}", undo ? "undoing" : "moving", someNames(movedBack),
                                undo ? ", so it can be undone again" : ""));
  if (!bothKept.empty())
    parts.push_back(fmt::format("both {} are kept, as they differ", someNames(bothKept)));
  if (!missing.empty()) parts.push_back(fmt::format("{} {} missing", someNames(missing),
                                                    missing.size() == 1 ? "is" : "are"));
  std::string sentence =
      parts.empty() ? "" : fmt::format("An interrupted {} was repaired: {}.", undo ? "undo" : "action",
                                       fmt::join(parts, "; "));
  // One failed move keeps the files of the whole change. Photos already settled are found in their
  // final state next time.
  if (!failed.empty()) {
    // Kept for the next opening to try again.
    sentence = fmt::format("An interrupted {} could not be repaired yet ({}); it is tried again at the next opening.",
                           undo ? "undo" : "action", someNames(failed));
    logf("{}", sentence);
    return sentence;
  }
  return drop(sentence);
}

}  // namespace

std::string repairIntent(Library& lib) {
  std::lock_guard<std::mutex> lock(journalMu());
  // A folder given twice, or an output that is also a root, is listed once, so its file is read
  // once.
  std::vector<std::string> bases;
  for (const std::string& b : lib.roots)
    if (std::find(bases.begin(), bases.end(), b) == bases.end()) bases.push_back(b);
  if (!lib.output.empty() && std::find(bases.begin(), bases.end(), lib.output) == bases.end())
    bases.push_back(lib.output);
  // One change's records in several folders are one change: its id ties them.
  std::vector<std::string> order;
  std::map<std::string, change> changes;
  for (const std::string& base : bases) {
    std::string path = intentPath(lib, base);
    // A leftover temporary file never got the record's name, so the renames planned in it had not
    // begun.
    if (auto tmp = present(path + ".tmp"); tmp.ok() && *tmp) (void)vfs::Remove(path + ".tmp");
    auto data = vfs::ReadFile(path);
    if (!data.ok()) {
      if (!data.error().is(ErrKind::NotExist)) logf("couldn't read {}: {}", path, data.error().message());
      continue;
    }
    std::vector<Json> lines;
    for (std::string_view rest = *data; !rest.empty();) {
      size_t nl = rest.find('\n');
      std::string_view one = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      if (one.empty()) continue;
      // A torn line belongs to a photo whose renames never began.
      if (auto j = jsonDecode(one); j.ok()) lines.push_back(std::move(*j));
    }
    std::string id;
    if (!lines.empty() && lines[0].is_object())
      if (const Json* i = jsonField(lines[0], "id"); i && i->is_string()) id = i->get<std::string>();
    // A record without an id can't be joined to others, so its path serves as its own key.
    if (id.empty()) id = "file " + path;
    // Two files with the same id become one change with two paths. The head comes from the first
    // file read.
    auto [at, fresh] = changes.try_emplace(id);
    if (fresh) {
      order.push_back(id);
      at->second.head = lines.empty() ? Json() : lines[0];
    }
    at->second.files.push_back(path);
    for (size_t i = 1; i < lines.size(); i++) {
      int64_t n = int64_t(i);
      if (const Json* k = jsonField(lines[i], "n"); k && k->is_number_integer()) n = k->get<int64_t>();
      // emplace keeps the line already there, so a photo recorded in two folders is repaired once.
      // The map also puts the photos in the order they were planned.
      at->second.lines.emplace(n, std::move(lines[i]));
    }
  }
  std::vector<std::string> sentences;
  for (const std::string& id : order) {
    const change& c = changes.at(id);
    // Without a readable head there is no telling what the change was, so its files are removed
    // and nothing is reported.
    if (!c.head.is_object()) {
      for (const std::string& path : c.files) (void)vfs::Remove(path);
      continue;
    }
    if (std::string s = repairChange(lib, c); !s.empty()) sentences.push_back(std::move(s));
  }
  return fmt::format("{}", fmt::join(sentences, " "));
}

}  // namespace brindlex
