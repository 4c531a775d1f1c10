#include "core/library/intent.h"

#include <fmt/ranges.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "core/library/actions.h"
#include "core/library/hybrid_clock.h"
#include "core/library/library.h"
#include "core/library/metadata_dir.h"
#include "core/library/step_files.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/scope.h"
#include "internal/vfs/vfs.h"

namespace brindlex {

namespace {

// One process's changes of one record file never overlap, even from two
// libraries over the same output folder.
std::shared_ptr<std::mutex> pathLock(const std::string& path) {
  static std::mutex mu;
  static std::map<std::string, std::shared_ptr<std::mutex>> locks;
  std::lock_guard<std::mutex> lock(mu);
  auto& m = locks[path];
  if (!m) m = std::make_shared<std::mutex>();
  return m;
}

std::string intentFolder(const Library& lib) {
  std::string f = lib.output.empty() ? (lib.roots.empty() ? "" : lib.roots[0]) : lib.output;
  if (f.empty() || !lib.writable(f)) return "";
  return f;
}

std::string intentPath(const Library& lib, const std::string& folder) {
  return joinPath(joinPath(folder, kMetaDirName), intentFileName(lib.deviceName()));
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

uint64_t hlcOf(const Json& j) {
  const Json* h = jsonField(j, "hlc");
  return h && h->is_number_unsigned() ? h->get<uint64_t>() : 0;
}

}  // namespace

std::string intentFileName(const std::string& device) { return "intent-" + device + ".jsonl"; }

Status planIntent(Library& lib, int root, const std::string& folder, const std::string& stem,
                  const std::vector<rename>& renames, const std::vector<actionLog>& records) {
  if (!lib.intent) return {};
  return lib.intent->Plan(root, folder, stem, renames, records);
}

struct IntentRecord::Held {
  std::shared_ptr<std::mutex> m;
  std::unique_lock<std::mutex> lock;
  bool written = false;  // the record stands under its name
  bool broken = false;   // a write failed: nothing more may be planned
};

IntentRecord::IntentRecord(Library& lib, bool batch, const undoOp* undoing)
    : lib_(lib), batch_(batch), undoing_(undoing) {}

IntentRecord::~IntentRecord() {
  if (out_) (void)out_->Close();
  if (held_ && held_->written) {
    if (Status s = vfs::Remove(path_); !s.ok()) logf("couldn't remove {}: {}", path_, s.error().message());
  }
}

Status IntentRecord::Plan(int root, const std::string& folder, const std::string& stem,
                          const std::vector<rename>& renames, const std::vector<actionLog>& records) {
  if (renames.empty()) return {};
  if (held_ && held_->broken) return Error("the record of this change could not be written: nothing more is moved");
  Json line{{"root", root}, {"folder", folder}, {"stem", stem}, {"hlc", logClock().now()},
            {"renames", renamesJson(renames)}};
  Json recs = Json::array();
  for (const actionLog& a : records) recs.push_back(actionLogJson(a));
  line["log"] = std::move(recs);
  // Each line begins with a line feed, so that one torn by a failed write
  // cannot swallow the next.
  std::string text = "\n" + jsonCompact(line);

  if (held_) {
    Status s = out_->Write(text.data(), text.size());
    if (s.ok()) s = out_->Sync();
    if (!s.ok()) held_->broken = true;
    return s;
  }
  std::string base = intentFolder(lib_);
  if (base.empty()) return {};
  path_ = intentPath(lib_, base);
  held_ = std::make_shared<Held>();
  held_->m = pathLock(path_);
  held_->lock = std::unique_lock<std::mutex>(*held_->m);
  auto fail = [&](Error e) {
    held_->broken = true;
    return e;
  };
  if (Status s = ensureMetaDir(base); !s.ok()) return fail(s.error());
  Json head{{"intent", undoing_ ? "undo" : "action"}, {"batch", batch_}, {"hlc", logClock().now()}};
  if (undoing_) head["step"] = undoOpJson(*undoing_);
  std::string first = jsonCompact(head) + text + "\n";
  // The first lines take the record's name whole, flushed, so that no
  // rename ever runs ahead of them.
  std::string tmp = path_ + ".tmp";
  {
    auto f = vfs::OpenFile(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!f.ok()) return fail(f.error());
    Status s = (*f)->Write(first.data(), first.size());
    if (s.ok()) s = (*f)->Sync();
    if (s.ok()) {
      s = (*f)->Close();
    } else {
      (*f)->Discard();
    }
    if (s.ok()) s = vfs::Rename(tmp, path_);
    if (!s.ok()) {
      (void)vfs::Remove(tmp);
      return fail(s.error());
    }
  }
  held_->written = true;
  if (Status s = vfs::SyncDir(dirName(path_)); !s.ok()) return fail(s.error());
  auto f = vfs::OpenFile(path_, O_WRONLY | O_APPEND, 0644);
  if (!f.ok()) return fail(f.error());
  out_ = std::move(*f);
  return {};
}

namespace {

struct planLine {
  int root = 0;
  std::string folder, stem;
  uint64_t hlc = 0;
  std::vector<rename> renames;
  std::vector<actionLog> records;
};

std::optional<planLine> planFromJson(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  planLine p;
  JsonReader r(j);
  r.integer("root", &p.root).str("folder", &p.folder).str("stem", &p.stem);
  if (!r.ok()) return std::nullopt;
  p.hlc = hlcOf(j);
  const Json* rs = jsonField(j, "renames");
  if (!rs || !rs->is_array()) return std::nullopt;
  for (const Json& e : *rs) {
    rename x;
    JsonReader er(e);
    er.str("From", &x.From).str("To", &x.To);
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
  std::vector<std::string> bothKept;  // "a and b"
  std::vector<std::string> missing;
  std::vector<std::string> failed;  // moves the repair could not make
};

// Finishes the photo's moves when every source is gone or every target
// there, else moves it back. A file found at both ends with the same bytes
// keeps only the copy at the end it is taken to.
repaired repairPhoto(const planLine& p) {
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
  out.finished = sourcesGone || targetsThere;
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
  if (folder.empty()) return false;
  for (const logEntry& e : readLogs(folder, true, lib.deviceName()))
    if (e.hlc > hlc && e.action == action && (stem.empty() || e.stem == stem) && e.undone == undone) return true;
  return false;
}

// The folder whose log gets a record first: where logAction writes it.
std::string recordFolder(const Library& lib, int root, const actionLog& a) {
  for (const auto& [from, to] : a.files) {
    std::string s = dirName(from.empty() ? to : from);
    if (lib.writable(s)) return s;
    if (!to.empty() && lib.writable(dirName(to))) return dirName(to);
  }
  return lib.logFolder(root);
}

std::string someNames(const std::vector<std::string>& names) {
  constexpr size_t kShown = 5;
  if (names.size() <= kShown) return fmt::format("{}", fmt::join(names, ", "));
  return fmt::format("{} and {} more", fmt::join(names.begin(), names.begin() + kShown, ", "), names.size() - kShown);
}

}  // namespace

std::string repairIntent(Library& lib) {
  std::string base = intentFolder(lib);
  if (base.empty()) return "";
  std::string path = intentPath(lib, base);
  auto lock = std::unique_lock<std::mutex>(*pathLock(path));
  (void)vfs::Remove(path + ".tmp");
  auto data = vfs::ReadFile(path);
  if (!data.ok()) {
    if (!data.error().is(ErrKind::NotExist)) logf("couldn't read {}: {}", path, data.error().message());
    return "";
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
  auto drop = [&](std::string sentence) {
    if (Status s = vfs::Remove(path); !s.ok()) logf("couldn't remove {}: {}", path, s.error().message());
    if (!sentence.empty()) logf("{}", sentence);
    return sentence;
  };
  if (lines.empty() || !lines[0].is_object()) return drop("");
  const Json& head = lines[0];
  std::string kind;
  bool batch = false;
  JsonReader hr(head);
  hr.str("intent", &kind).boolean("batch", &batch);
  uint64_t headHlc = hlcOf(head);
  std::optional<undoOp> undoing;
  if (const Json* st = jsonField(head, "step")) undoing = undoOpFromJson(*st);
  if (!hr.ok() || (kind != "action" && kind != "undo") || (kind == "undo" && !undoing)) return drop("");

  std::vector<planLine> plans;
  for (size_t i = 1; i < lines.size(); i++)
    if (auto p = planFromJson(lines[i])) plans.push_back(std::move(*p));
  // A record naming other folders belongs to a library opened with other
  // folders (or was edited): it stays for that one.
  for (const planLine& p : plans)
    for (const rename& r : p.renames)
      if (!insideLibrary(lib, r.From) || !insideLibrary(lib, r.To)) {
        logf("{} names {}, outside the library's folders: left as it is", path,
             insideLibrary(lib, r.From) ? r.To : r.From);
        return "";
      }

  std::vector<std::string> finished, movedBack, bothKept, missing, failed;
  undoOp step;
  step.Batch = batch;
  bool anyFinished = false;
  for (const planLine& p : plans) {
    repaired r = repairPhoto(p);
    std::move(r.bothKept.begin(), r.bothKept.end(), std::back_inserter(bothKept));
    std::move(r.missing.begin(), r.missing.end(), std::back_inserter(missing));
    std::move(r.failed.begin(), r.failed.end(), std::back_inserter(failed));
    std::string what = p.stem;
    if (kind == "action" && !p.records.empty()) what += " to " + p.records.back().to;
    (r.finished ? finished : movedBack).push_back(what);
    if (!r.finished) continue;
    if (kind == "action") {
      for (const actionLog& a : p.records)
        if (!loggedSince(lib, recordFolder(lib, p.root, a), a.action, a.stem, p.hlc)) lib.logAction(p.root, a);
      if (!anyFinished) {
        step.Folder = p.folder;
        step.Stem = p.stem;
        step.Root = p.root;
      }
      step.Renames.insert(step.Renames.end(), p.renames.begin(), p.renames.end());
    }
    anyFinished = true;
  }

  if (kind == "action" && anyFinished) {
    // Any step logged since the record began is this change's own.
    bool pushed = false;
    for (int i = 0; i < int(lib.roots.size()) && !pushed; i++)
      pushed = loggedSince(lib, lib.logFolder(i), "step", "", headHlc);
    if (!pushed) lib.pushUndo(step);
  }
  if (kind == "undo" && anyFinished && movedBack.empty()) {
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
    if (!loggedSince(lib, folder, "undone", undoing->Stem, headHlc, undoing->ID)) lib.markUndone(*undoing);
  }

  std::vector<std::string> parts;
  bool undo = kind == "undo";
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
  if (!failed.empty()) {
    // Kept for the next opening to try again.
    sentence = fmt::format("An interrupted {} could not be repaired yet ({}); it is tried again at the next opening.",
                           undo ? "undo" : "action", someNames(failed));
    logf("{}", sentence);
    return sentence;
  }
  return drop(sentence);
}

}  // namespace brindlex
