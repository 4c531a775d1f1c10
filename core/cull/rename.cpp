/*
 * Renames photos between their camera names and names built from the capture time, and back again.
 * planDateRename works out new names, log entries and the intent record without touching the disk;
 * planIntent records them; applyDateRename then moves the files and calls finishDateRename for the
 * sidecars and the renames log. Those two places are also where originalName looks when a photo
 * goes back. The in-memory group table is changed ahead of the disk, so later photos in a request
 * avoid names already promised, and planInTable undoes that when a rename fails.
 */
#include "core/cull/rename.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <re2/re2.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>

#include "core/cull/sidecars.h"
#include "core/cull/tags.h"
#include "core/library/actions.h"
#include "core/library/intent.h"
#include "core/library/listing_cache.h"
#include "core/library/metadata_dir.h"
#include "core/library/name_grammar.h"
#include "core/library/piles.h"
#include "core/library/step_files.h"
#include "core/media/clock.h"
#include "core/media/formats.h"
#include "core/media/meta.h"
#include "internal/base/files.h"
#include "internal/base/gofmt.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/paths.h"
#include "internal/base/scope.h"
#include "internal/vfs/vfs.h"

namespace brindlex {

namespace {

constexpr const char* kImmutableRename = "in immutable mode originals keep their names; rename them in Good";
constexpr const char* kNoOriginal = "original name not found (no XMP sidecar or log entry)";

// Tags "a" and "b" give "_a_b_": neighbours share one underscore, and the part begins and ends
// with one.
std::string tagPartOf(const std::vector<std::string>& tags) {
  if (tags.empty()) return "";
  std::string s = "_";
  for (const std::string& t : tags) s += t + "_";
  return s;
}

// The member's name with oldStem at the start of its last element replaced.
std::string renamedName(const std::string& name, const std::string& oldStem, const std::string& newStem) {
  size_t slash = name.rfind('/');
  std::string sub = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
  std::string base = name.substr(sub.size());
  if (base.compare(0, oldStem.size(), oldStem) != 0) return name;
  return sub + newStem + base.substr(oldStem.size());
}

// "20201214T101819.940": the camera's reading printed as it was stored, in UTC.
std::string dateText(int64_t ms) {
  int64_t secs = ms / 1000, milli = ms % 1000;
  // Division truncates toward zero, so times before 1970 leave a negative remainder. For -1 ms
  // this borrows a second and gives second -1 with 999 ms, where the format would otherwise print
  // a minus sign.
  if (milli < 0) {
    milli += 1000;
    secs -= 1;
  }
  time_t t = time_t(secs);
  struct tm tm {};
  gmtime_r(&t, &tm);
  return fmt::format("{:04d}{:02d}{:02d}T{:02d}{:02d}{:02d}.{:03d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, int(milli));
}

// Appends the camera, the import folder's three leading digits and the old name's trailing digits,
// leaving out what is absent. Folder "101ABC" and bare name "IMG_1234" add "_101" and "_1234"
// after the time and camera. The trailing digits help keep shots of the same millisecond apart.
std::string dateName(const Meta& m, const std::string& importFolder, const std::string& bare) {
  // On the corrected clock, as every listing orders the photos.
  std::string name = dateText(correctedTime(m));
  if (!m.Cam.empty()) name += "_" + m.Cam;
  if (importFolder.size() >= 3 && std::all_of(importFolder.begin(), importFolder.begin() + 3,
                                              [](char c) { return c >= '0' && c <= '9'; }))
    name += "_" + importFolder.substr(0, 3);
  size_t d = bare.size();
  while (d > 0 && bare[d - 1] >= '0' && bare[d - 1] <= '9') --d;
  if (d < bare.size()) name += "_" + bare.substr(d);
  return name;
}

std::string withoutExt(const std::string& name) {
  size_t dot = name.rfind('.');
  size_t slash = name.rfind('/');
  // A dot inside a folder name, as in "a.b/c", is no extension, and a name whose only dot comes
  // first is kept whole.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == 0) return name;
  return name.substr(0, dot);
}

bool isSidecarName(const std::string& name) {
  std::string n = baseName(name);
  if (n.size() < 4) return false;
  std::string ext = n.substr(n.size() - 4);
  // Lower-cased so that ".XMP" counts as well; the cast to unsigned char is needed because tolower
  // is undefined for negative values.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return ext == ".xmp";
}

}  // namespace

// Votes are split off before matching. After the milliseconds the name must end, go on with an
// underscore, or end in a counter such as "-2"; "20201214T101819.940x" is therefore not a date
// name.
bool isDateName(const std::string& stem) {
  static const RE2 re(R"(^\d{4}-?\d{2}-?\d{2}T\d{6}\.\d{3}(_|-\d+$|$))");
  return RE2::PartialMatch(splitVotes(stem).base, re);
}

namespace {

Json renameEntryJson(const renameEntry& e) {
  Json j = Json::object();
  j["time"] = e.time;
  j["folder"] = e.folder;
  j["from"] = e.from;
  j["to"] = e.to;
  Json files = Json::array();
  for (const auto& [a, b] : e.files) files.push_back(Json::array({a, b}));
  j["files"] = std::move(files);
  // Empty camera fields are left out of the entry rather than written as empty strings.
  if (!e.camera.empty()) j["camera"] = e.camera;
  if (!e.shot.empty()) j["shot"] = e.shot;
  if (!e.taken.empty()) j["taken"] = e.taken;
  return j;
}

void appendLogLine(const std::string& logFolder, const Json& j) {
  std::string line = jsonCompact(j) + "\n";
  auto f = openMetaAppend(logFolder, kRenamesLog, kRenamesLogOlder, O_WRONLY | O_CREAT | O_APPEND, 0644);
  // The log is best effort: if it can't be opened, the rename itself still stands.
  if (!f.ok()) return;
  // One write for the whole line, so that lines of two writers never mix.
  if (!(*f)->WriteString(line).ok()) {
    (*f)->Discard();
    return;
  }
  (void)(*f)->Close();
}

// Compares whole paths, so a subfolder of a root is not accepted as a place for a log.
bool isLibraryFolder(const Library& lib, const std::string& folder) {
  return (!lib.output.empty() && folder == lib.output) ||
         std::find(lib.roots.begin(), lib.roots.end(), folder) != lib.roots.end();
}

}  // namespace

void appendLog(const std::string& logFolder, const renameEntry& e) { appendLogLine(logFolder, renameEntryJson(e)); }

// Takes the "after" part that planDateRename stored in the intent record and handles its roots one
// by one. A malformed entry is skipped without stopping the others.
void finishDateRename(Library& lib, const Json& after) {
  bool toDate = false;
  JsonReader r(after);
  r.boolean("toDate", &toDate);
  const Json* roots = jsonField(after, "roots");
  if (!r.ok() || !roots || !roots->is_array()) return;
  for (const Json& one : *roots) {
    std::string dir, sidecar, original, logFolder;
    JsonReader o(one);
    o.str("dir", &dir).str("sidecar", &sidecar).str("original", &original).str("logFolder", &logFolder);
    const Json* entry = jsonField(one, "entry");
    // The record came back from disk: it writes only inside the library.
    if (!o.ok() || !insideLibrary(lib, sidecar) || dirName(sidecar) != dir) continue;
    if (toDate) {
      // A failed sidecar write is reported but does not end the loop, and the log entry below is
      // still written, which leaves logOriginal a second source for the name.
      if (Status s = xmpAddOriginal(sidecar, original, dir); !s.ok()) {
        fmt::print(stderr, "xmp {}: {}\n", sidecar, s.error().message());
        logf("xmp {}: {}", sidecar, s.error().message());
      }
    } else {
      xmpRemoveOriginal(sidecar);
    }
    if (entry && entry->is_object() && isLibraryFolder(lib, logFolder)) appendLogLine(logFolder, *entry);
  }
}

// Reads the whole log on each call and returns an empty string when the log is unreadable or holds
// no match. The lookup name must come without votes, since these are stripped from both names of
// an entry.
std::string logOriginal(const std::string& logFolder, const std::string& dateName) {
  auto text = vfs::ReadFile(metaPath(logFolder, kRenamesLog, kRenamesLogOlder));
  if (!text.ok()) return "";
  std::map<std::string, std::string> originals;
  size_t start = 0;
  while (start < text->size()) {
    size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    std::string_view line(text->data() + start, end - start);
    start = end + 1;
    auto j = jsonDecode(line);
    // A damaged line is passed over, so it does not hide the entries around it.
    if (!j.ok() || !j->is_object()) continue;
    auto from = j->find("from");
    auto to = j->find("to");
    if (from == j->end() || to == j->end() || !from->is_string() || !to->is_string()) continue;
    std::string f = splitVotes(from->get<std::string>()).base, t = splitVotes(to->get<std::string>()).base;
    // A log may have come with the folder from elsewhere: a name that would
    // lead out of the folder is no original.
    if (!safeElement(f)) continue;
    // Entries for the way back are ignored, because their target is not a date name. When one date
    // name occurs several times, the last line wins.
    if (isDateName(t) && !isDateName(f)) originals[t] = f;
  }
  auto it = originals.find(dateName);
  return it == originals.end() ? "" : it->second;
}

// Sidecars of the photo are asked first, then the renames logs of the output folder and of the
// roots in order. The first usable answer wins; an empty string means that none was found.
std::string originalName(Library& lib, const group& g, const std::string& folder, const std::string&,
                         const std::string& bare) {
  for (const member& m : g.files) {
    if (!isSidecarName(m.Name)) continue;
    std::string v = xmpOriginal(joinPath(lib.dir(m.Root, folder), m.Name));
    if (v.empty()) continue;
    // The property holds a file name, so "IMG_1234.CR2" is cut to "IMG_1234" before votes are
    // split off.
    std::string name = splitVotes(withoutExt(v)).base;
    // Any program may write this property; only a plain name in this folder is taken.
    if (safeElement(name)) return name;
  }
  std::vector<std::string> folders;
  if (!lib.output.empty()) folders.push_back(lib.output);
  for (const std::string& r : lib.roots) folders.push_back(r);
  for (const std::string& f : folders)
    if (std::string o = logOriginal(f, bare); !o.empty()) return o;
  return "";
}

namespace {

// One photo's rename, worked out before anything on disk changes.
struct datePlan {
  std::string stem, newStem;
  bool toDate = false;
  // While this is false, only the two stems and toDate are filled in, and the stems are equal.
  bool changed = false;
  group was, moved;  // the photo's group before and after
  std::map<int, std::string> originals;  // root index -> the original file name there
  intentPlan plan;
};

// Changes neither the disk nor the table: the caller must record the plan, enter it with
// planInTable and then apply it. The new stem is put together from a new bare name, the old tag
// part and the old votes part, so a rename keeps tags and votes.
Result<datePlan> planDateRename(Library& lib, const std::unordered_map<std::string, group>& groups,
                                const std::string& folder, const std::string& stem, bool toDate) {
  auto at = groups.find(stem);
  if (at == groups.end()) return Error(kPhotoNotFound);
  if (lib.immutable && folder.empty()) return Error(kImmutableRename);
  datePlan out;
  out.stem = out.newStem = stem;
  out.toDate = toDate;
  // A photo already in the wanted form is a success with nothing to do, not an error.
  if (isDateName(stem) == toDate) return out;
  const group g = at->second;

  SplitStem sv = splitVotes(stem);
  // The votes are copied from the stem as they are spelt there; withVotes rebuilds them only when
  // the stem does not begin with its base.
  std::string votesPart = stem.compare(0, sv.base.size(), sv.base) == 0 ? stem.substr(sv.base.size())
                                                                        : withVotes("", sv.rating, sv.votes);
  std::vector<std::string> tags = lib.tagsOfGroup(g, folder, stem);
  std::string bare = stripTags(sv.base, tags);
  // The tag part is put back only if stripTags took something off, so tags known from elsewhere
  // are not added to the name.
  std::string tagPart = bare.size() < sv.base.size() ? tagPartOf(tags) : "";

  Meta meta;
  if (g.disp.Root != kNoDisplay && !g.disp.Name.empty())
    meta = metaFor(joinPath(lib.dir(g.disp.Root, folder), g.disp.Name));

  std::string newBare;
  if (!toDate) {
    newBare = originalName(lib, g, folder, stem, bare);
    if (newBare.empty()) return Error(kNoOriginal);
  } else {
    if (meta.T == 0) return Error("no capture time recorded");
    std::string importFolder;
    if (!lib.roots.empty()) {
      // The root index is clamped to the list: with two roots, -1 becomes 0 and 5 becomes 1.
      size_t r = std::min(size_t(std::max(g.disp.Root, 0)), lib.roots.size() - 1);
      importFolder = baseName(lib.roots[r]);
    }
    newBare = dateName(meta, importFolder, bare);
  }

  // The table is this request's listing; what appeared on disk since is
  // found by the names this photo's files would take (listing the folder
  // again for every photo would make a large request quadratic).
  auto taken = [&](const std::string& c) {
    if (groups.count(c)) return true;
    for (const member& m : g.files) {
      std::string dir = lib.dir(m.Root, folder);
      // Besides the renamed files, the plain sidecar name is tested, since the rename to a date
      // name may create that file although the photo has none yet.
      if (vfs::Lstat(joinPath(dir, renamedName(m.Name, stem, c))).ok() || vfs::Lstat(joinPath(dir, c + ".xmp")).ok())
        return true;
    }
    return false;
  };
  std::string newStem = newBare + tagPart + votesPart;
  // The counter goes before tags and votes: X_a_ is followed by X-1_a_, then X-2_a_.
  for (int n = 1; taken(newStem); ++n) newStem = fmt::format("{}-{}{}{}", newBare, n, tagPart, votesPart);

  // The representative file of each root names what the photo was called there.
  std::map<int, std::string> originals;
  for (const member& m : g.files) {
    if (originals.count(m.Root)) continue;
    const member* rep = nullptr;
    // The raw file speaks for its root if there is one, otherwise the first member of a known
    // format that is not a sidecar.
    if (g.raw && g.raw->Root == m.Root) {
      rep = &*g.raw;
    } else {
      for (const member& x : g.files) {
        if (x.Root != m.Root) continue;
        const Format* f = formatOf(baseName(x.Name));
        if (f && f->Kind != Kind::Sidecar) {
          rep = &x;
          break;
        }
      }
    }
    // A root holding nothing but sidecars gets no log entry and no action record, yet its files
    // are still renamed below.
    if (!rep) continue;
    std::string b = baseName(rep->Name);
    // Tags and votes are dropped but the rest of the file name stays: for stem "IMG_1_a_" with tag
    // "a", the file "IMG_1_a_.cr2" is remembered as "IMG_1.cr2".
    originals[m.Root] = bare + (b.compare(0, stem.size(), stem) == 0 ? b.substr(stem.size()) : "");
  }

  std::vector<rename> renames;
  std::map<int, std::vector<std::pair<std::string, std::string>>> pairsByRoot;
  std::map<int, std::vector<filePair>> absByRoot;
  group moved = g;
  moved.stem = newStem;
  for (member& m : moved.files) {
    std::string dir = lib.dir(m.Root, folder);
    std::string to = renamedName(m.Name, stem, newStem);
    renames.push_back({joinPath(dir, m.Name), joinPath(dir, to)});
    // The renames log gets names relative to the photo's folder, while the action records get full
    // paths.
    pairsByRoot[m.Root].emplace_back(m.Name, to);
    absByRoot[m.Root].emplace_back(renames.back().From, renames.back().To);
    m.Name = to;
  }
  moved.disp.Name = renamedName(moved.disp.Name, stem, newStem);
  if (moved.raw) moved.raw->Name = renamedName(moved.raw->Name, stem, newStem);

  // Everything the rename writes is in the intent record before the first
  // file is renamed, so that a repair after a crash writes the original
  // name too and the way back never gets lost.
  std::string now = rfc3339Local(std::chrono::system_clock::now());
  intentPlan plan;
  plan.root = g.disp.Root;
  plan.folder = folder;
  plan.stem = stem;
  plan.renames = renames;
  plan.toggle = toggleRec{folder, newStem, g.disp.Root, toDate};
  plan.after = Json{{"toDate", toDate}, {"roots", Json::array()}};
  // Adds one action record per root, in the map's ascending order. applyDateRename walks the same
  // map with a running index, so both loops must keep this order.
  for (const auto& [root, original] : originals) {
    std::string dir = lib.dir(root, folder);
    renameEntry e;
    e.time = now;
    e.folder = folder;
    e.from = bare;
    e.to = newBare;
    e.files = pairsByRoot[root];
    e.camera = meta.Cam;
    e.shot = meta.Shot;
    e.taken = meta.TS;
    plan.after["roots"].push_back(Json{{"dir", dir},
                                       {"sidecar", sidecarPathFor(dir, newStem)},
                                       {"original", original},
                                       {"logFolder", lib.logFolder(root)},
                                       {"entry", renameEntryJson(e)}});
    actionLog act;
    act.action = "rename";
    act.folder = folder;
    act.stem = stem;
    act.to = newStem;
    act.files = absByRoot[root];
    plan.records.push_back(std::move(act));
  }
  out.newStem = newStem;
  out.changed = true;
  out.was = g;
  out.moved = std::move(moved);
  out.originals = std::move(originals);
  out.plan = std::move(plan);
  return out;
}

// The table as it will be once the photo is renamed, so that the next
// photos' names are chosen around it; taken back when the rename fails.
void planInTable(std::unordered_map<std::string, group>& groups, const datePlan& p, bool done) {
  groups.erase(done ? p.stem : p.newStem);
  groups[done ? p.newStem : p.stem] = done ? p.moved : p.was;
}

// Renames the planned photo's files and writes what follows (sidecar,
// renames log, metadata log); the caller planned it in the intent record.
Status applyDateRename(Library& lib, std::unordered_map<std::string, group>& groups, const std::string& folder,
                       datePlan& p) {
  if (Status s = applyRenames(p.plan.renames); !s.ok()) {
    // The table was changed while planning, so it must be taken back here or it would list a photo
    // under a name it never got.
    planInTable(groups, p, false);
    return s;
  }
  // Must come before the loop below, which looks on disk for a sidecar that this call may just
  // have created.
  finishDateRename(lib, p.plan.after);
  group& moved = p.moved;
  size_t i = 0;
  for (const auto& [root, original] : p.originals) {
    if (p.toDate) {
      std::string sidecar = sidecarPathFor(lib.dir(root, folder), p.newStem);
      std::string name = baseName(sidecar);
      bool listed = std::any_of(moved.files.begin(), moved.files.end(),
                                [&](const member& x) { return x.Root == root && x.Name == name; });
      // Adds a newly made sidecar to the group, so that the table matches the disk without another
      // scan.
      if (!listed && vfs::Lstat(sidecar).ok()) moved.files.push_back({root, name});
    }
    lib.logAction(root, p.plan.records[i++]);
  }
  // A sidecar added above sits at the end; sorting restores the order by root, then by name.
  std::sort(moved.files.begin(), moved.files.end(), [](const member& a, const member& b) {
    return a.Root != b.Root ? a.Root < b.Root : a.Name < b.Name;
  });
  planInTable(groups, p, true);
  return {};
}

}  // namespace

// Takes no lock itself and works on the caller's table. The plan is recorded before the table
// changes, so a failed planIntent leaves both table and files as they were.
Result<renamedStem> renameLockedCull(Library& lib, std::unordered_map<std::string, group>& groups,
                                     const std::string& folder, const std::string& stem, int, bool toDate) {
  auto p = planDateRename(lib, groups, folder, stem, toDate);
  if (!p.ok()) return p.error();
  if (!p->changed) return renamedStem{stem, false};
  BD_TRY(planIntent(lib, p->plan));
  planInTable(groups, *p, true);
  BD_TRY(applyDateRename(lib, groups, folder, *p));
  return renamedStem{p->newStem, true};
}

// Runs in two passes under the library lock: the first plans all photos, the second applies them.
// A photo that fails does not stop the others, and items keeps one slot per reference, in order,
// with a default entry where there was an error.
RenameResult RenameMany(Library& lib, const std::vector<PhotoRef>& refs, bool toDate) {
  std::lock_guard<std::mutex> lock(lib.mu);
  forgetListingsLocked(lib);
  IntentRecord intent(lib, true, nullptr);
  lib.intent = &intent;
  // Declared after intent, so on leaving, the pointer is cleared before the record it points to is
  // destroyed; the lock, declared first, is released last.
  ScopeExit noIntent([&] { lib.intent = nullptr; });
  RenameResult out;
  std::map<std::string, std::unordered_map<std::string, group>> tables;
  std::vector<toggleRec> toggles;
  // Every photo is worked out first and the whole request goes into the
  // intent record at once, flushed once: one flush per photo would cost
  // more than the renames.
  struct one {
    std::string error;
    std::optional<datePlan> plan;
    std::string stem;  // where the photo is after the request
  };
  std::vector<one> photos(refs.size());
  std::vector<intentPlan> planned;
  for (size_t i = 0; i < refs.size(); i++) {
    const PhotoRef& ref = refs[i];
    one& o = photos[i];
    o.stem = ref.Stem;
    if (!validPile(ref.Folder)) {
      o.error = ref.Stem + ": bad folder";
      continue;
    }
    auto t = tables.find(ref.Folder);
    // Each folder is scanned once per request, and its photos then share one table.
    if (t == tables.end()) t = tables.emplace(ref.Folder, lib.scanGroups(ref.Folder)).first;
    auto& table = t->second;
    // If a photo is listed twice, the first plan has already moved it in the table, so the second
    // reference normally ends here with the not-found error.
    if (!table.count(ref.Stem)) {
      o.error = ref.Stem + ": " + kPhotoNotFound;
      continue;
    }
    auto p = planDateRename(lib, table, ref.Folder, ref.Stem, toDate);
    if (!p.ok()) {
      o.error = ref.Stem + ": " + p.error().message();
      continue;
    }
    if (!p->changed) continue;
    // From here the new name counts as taken and the old one as free for the photos planned after
    // this one.
    planInTable(table, *p, true);
    p->plan.ahead = true;
    planned.push_back(p->plan);
    o.plan = std::move(*p);
  }
  Status recorded = planIntent(lib, planned);
  for (size_t i = 0; i < refs.size(); i++) {
    const PhotoRef& ref = refs[i];
    one& o = photos[i];
    auto& table = tables[ref.Folder];
    if (o.plan) {
      Status s = recorded;
      if (s.ok()) {
        s = applyDateRename(lib, table, ref.Folder, *o.plan);
      } else {
        // When the record could not be written, no file is renamed, and each planned photo goes
        // back to its old stem in the table.
        planInTable(table, *o.plan, false);
      }
      if (!s.ok()) {
        o.error = ref.Stem + ": " + s.error().message();
      } else {
        o.stem = o.plan->newStem;
        toggles.push_back({ref.Folder, o.stem, o.plan->was.disp.Root, toDate});
      }
    }
    out.items.emplace_back();
    if (!o.error.empty()) {
      out.errors.push_back(o.error);
      continue;
    }
    // Photos that needed no change are reported too, under their old stem.
    if (auto now = table.find(o.stem); now != table.end())
      out.items.back() = lib.item(now->second, ref.Folder, o.stem, true);
  }
  // The whole request becomes a single undo step. Its toggles hold just the photos that were
  // really renamed, and the first of them supplies the step's own folder, stem and root.
  if (!toggles.empty()) {
    undoOp step;
    step.Folder = toggles.front().Folder;
    step.Stem = toggles.front().Stem;
    step.Root = toggles.front().Root;
    step.Toggles = toggles;
    lib.pushUndo(step);
  }
  out.counts = lib.countsLocked();
  return out;
}

}  // namespace brindlex
