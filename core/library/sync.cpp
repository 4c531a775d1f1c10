/*
 * Brings copies of a photo that share a plain base name into line. Files from the input folders
 * and piles are gathered by that name and grouped into copies by pile and stem; the most recently
 * changed copy that carries a decision sets where the others are moved. An immutable library takes
 * another path: originals are matched to pile files by signature, and members the pile copy lacks
 * are copied beside it. Both paths fill a SyncReport, where a failed move or copy becomes a
 * skipped line, and log it at the end.
 */
#include "core/library/sync.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/frame/threads.h"
#include "core/library/actions.h"
#include "core/library/grouping.h"
#include "core/library/library.h"
#include "core/library/metadata_dir.h"
#include "core/library/name_grammar.h"
#include "core/library/state_file.h"
#include "core/media/formats.h"
#include "core/media/meta.h"
#include "core/media/unicase.h"
#include "core/platform/platform.h"
#include "internal/base/files.h"
#include "internal/base/log.h"
#include "internal/vfs/vfs.h"

namespace brindlex {

namespace {

// The order matters: when files in two piles share a signature, syncCopiesLocked keeps the one
// from the pile listed first.
const char* const kSyncPiles[4] = {"Good", "Bad", "Delete", "Public"};

// "2024-05-06 10:11:12" in local time.
std::string localStamp(int64_t unixNanos) {
  time_t secs = time_t(unixNanos / 1000000000);
  // Division rounds toward zero, so a time before 1970 with a fraction needs one second less: -1
  // ns gives 0, then -1, which is 23:59:59 UTC on the last day of 1969.
  if (unixNanos < 0 && unixNanos % 1000000000 != 0) --secs;
  struct tm tm {};
  localtime_r(&secs, &tm);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

// Names that naturalLess holds equal are ordered by their bytes, so different keys never tie and
// the sorted order is always the same.
bool keyLess(const std::string& a, const std::string& b) {
  if (naturalLess(a, b)) return true;
  if (naturalLess(b, a)) return false;
  return a < b;
}

// A file name split into its sub-folder prefix ("sub/" or "") and the rest.
std::pair<std::string, std::string> splitPrefix(const std::string& name) {
  size_t slash = name.rfind('/');
  if (slash == std::string::npos) return {"", name};
  return {name.substr(0, slash + 1), name.substr(slash + 1)};
}

// The name with its leading stem replaced, keeping the prefix and the rest;
// "" when the name does not begin with the stem.
std::string restemmed(const std::string& name, const std::string& stem, const std::string& newStem) {
  // With the stem "IMG_1" and the new stem "IMG_1__2", "sub/IMG_1.NEF" becomes "sub/IMG_1__2.NEF";
  // whatever follows the stem is kept as it is.
  auto [prefix, rest] = splitPrefix(name);
  if (rest.compare(0, stem.size(), stem) != 0) return "";
  return prefix + newStem + rest.substr(stem.size());
}

bool exists(const std::string& path) { return vfs::Lstat(path).ok(); }

}  // namespace

bool decided(const syncState& copy) { return !copy.folder.empty() || copy.stem != plainBase(copy.stem); }

std::string syncState::label() const {
  std::string out = folder.empty() ? "import folder" : (folderName.empty() ? folder : folderName);
  SplitStem sv = splitVotes(stem);
  if (sv.base.size() < stem.size()) {
    // The two characters passed over are the "__" that begins the suffix: in "IMG_1__4__anna5" the
    // base is 5 long, the suffix is "4__anna5", and the loop turns it into "4 anna5".
    std::string suffix = stem.substr(sv.base.size() + 2);
    for (size_t at = suffix.find("__"); at != std::string::npos; at = suffix.find("__", at + 1))
      suffix.replace(at, 2, " ");
    out += ", rated " + suffix;
  }
  // What splitVotes leaves may still hold tags: "IMG_1_beach___3" gives the base "IMG_1_beach_",
  // which differs from the plain base "IMG_1".
  if (plainBase(stem) != sv.base) out += ", tagged";
  return out;
}

Json syncReportJson(const SyncReport& r) {
  Json j = Json::object();
  if (!r.moved.empty()) j["moved"] = r.moved;
  if (!r.conflicts.empty()) j["conflicts"] = r.conflicts;
  if (!r.skipped.empty()) j["skipped"] = r.skipped;
  return j;
}

// Reads the time from one file: the one with the lowest Priority number among formats that have
// Meta, the first on a tie. 0 means unknown, and syncLocked then compares nothing.
int64_t Library::captureTime(const syncState& copy) const {
  const syncFile* best = nullptr;
  int prio = 0;
  for (const syncFile& f : copy.files) {
    const Format* row = formatOf(f.name);
    if (!row || !row->Meta) continue;
    if (!best || row->Priority < prio) {
      best = &f;
      prio = row->Priority;
    }
  }
  if (!best) return 0;
  return metaFor(joinPath(dir(best->root, best->folder), best->name)).T;
}

// Each root is named once, in the order its files appear: roots 1, 0, 1 give "B, A" for inputs A
// and B. An index equal to roots.size() is the output folder.
std::string Library::rootsOf(const syncState& copy) const {
  int n = int(roots.size());
  std::vector<std::string> names;
  std::unordered_set<int> seen;
  for (const syncFile& f : copy.files) {
    if (!seen.insert(f.root).second) continue;
    if (f.root == n) {
      names.push_back(baseName(output));
    } else if (f.root >= 0 && f.root < n) {
      names.push_back(baseName(roots[size_t(f.root)]));
    }
  }
  return fmt::format("{}", fmt::join(names, ", "));
}

SyncReport Library::syncLocked() {
  if (immutable) return syncCopiesLocked();
  SyncReport rep;
  int n = int(roots.size());
  std::string shownBase = roots.empty() ? "" : dirName(roots[0]);
  // Paths in the lines are shown from the first input folder's parent.
  auto shown = [&](const std::string& p) {
    std::string rel;
    if (!shownBase.empty() && isWithin(p, shownBase) && relPath(shownBase, p, &rel)) return rel;
    return p;
  };

  // 1. Every file of the input folders and the piles, by plain base. A
  // file's status is read only for names that more than one copy holds:
  // most photos have one, and a second opening finds every one in line.
  struct seenFile {
    syncFile file;
    vfs::DirEntry entry;
  };
  struct listed {
    int root;
    std::string pile, folder;
    std::vector<std::pair<std::string, seenFile>> files;  // with their keys
  };
  std::vector<listed> folders;
  std::unordered_map<std::string, std::string> folderNames;  // pile -> its folder's name
  for (const char* pile : {"", "Good", "Bad", "Delete", "Public"}) {
    for (const auto& [root, folder] : pileFolders(pile)) {
      if (*pile && !folderNames.count(pile)) folderNames[pile] = baseName(folder);
      folders.push_back({root, pile, folder, {}});
    }
  }
  // The folders are read side by side, by as many workers as the program
  // may use, and then taken in their order.
  std::atomic<size_t> next{0};
  // Each worker claims an index with next++ and writes only to that folder's entry, so the entries
  // need no lock. The vector must not grow while workers run.
  auto work = [&] {
    for (size_t i; (i = next++) < folders.size();) {
      listed& l = folders[i];
      auto files = dirFiles(l.folder);
      if (!files.ok()) continue;
      l.files.reserve(files->size());
      for (dirFile& f : *files) {
        StemOf s = stemOf(f.name);
        if (!s.ok) continue;
        // The key is taken before the stem is moved into the record, whose time stays 0 until step
        // 3 fills it.
        std::string key = plainBase(s.stem);
        l.files.emplace_back(std::move(key),
                             seenFile{{l.root, l.pile, std::move(s.stem), std::move(f.name), 0}, std::move(f.entry)});
      }
    }
  };
  {
    // This thread works too, so with 5 folders and 4 allowed threads 3 helpers start. The end of
    // the block joins them, before their lists are read below.
    size_t helpers = std::min(folders.size(), size_t(std::max(1, allowedThreads())));
    std::vector<std::jthread> pool;
    try {
      for (size_t i = 1; i < helpers; ++i) pool.emplace_back(work);
    } catch (const std::system_error&) {
      // Fewer helpers, or none: this thread reads what is left.
    }
    work();
  }
  // Merging in folder order, not in the order the workers finished, keeps the result independent
  // of thread timing and puts copies in the input folders ahead of those in piles.
  std::unordered_map<std::string, std::vector<seenFile>> byKey;
  for (listed& l : folders)
    for (auto& [key, sf] : l.files) byKey[key].push_back(std::move(sf));
  // 2.
  std::vector<std::string> keys;
  keys.reserve(byKey.size());
  for (const auto& [k, files] : byKey) keys.push_back(k);
  std::sort(keys.begin(), keys.end(), keyLess);

  // 3.
  for (const std::string& key : keys) {
    std::vector<seenFile>& seen = byKey[key];
    // Judged by names alone: a key needs two different (pile, stem) pairs and at least one
    // decision. IMG_1.JPG and IMG_1.NEF in one input folder are a single copy and end here.
    bool several = false, anyDecided = false;
    for (const seenFile& sf : seen) {
      const syncFile& f = sf.file;
      several = several || f.folder != seen[0].file.folder || f.stem != seen[0].file.stem;
      anyDecided = anyDecided || !f.folder.empty() || f.stem != key;
    }
    if (!several || !anyDecided) continue;
    std::vector<syncState> copies;
    for (seenFile& sf : seen) {
      auto fi = sf.entry.info();
      // A file whose status can't be read, for example because it vanished after the listing,
      // takes no part.
      if (!fi.ok()) continue;
      syncFile& f = sf.file;
      f.modTimeNs = fi->modTimeNs;
      auto it = std::find_if(copies.begin(), copies.end(),
                             [&](const syncState& c) { return c.folder == f.folder && c.stem == f.stem; });
      if (it == copies.end()) {
        syncState c;
        c.folder = f.folder;
        c.stem = f.stem;
        if (!c.folder.empty()) c.folderName = folderNames[c.folder];
        copies.push_back(std::move(c));
        it = copies.end() - 1;
      }
      // The first file sets the time directly, so a time before 1970 isn't raised to the default
      // 0.
      it->changed = it->files.empty() ? f.modTimeNs : std::max(it->changed, f.modTimeNs);
      it->files.push_back(std::move(f));
    }
    if (copies.size() < 2) continue;

    // Undecided copies never win, however new they are, and on equal times the copy met first
    // stays. Copies changed at 100 (Good), 300 (undecided) and 200 (Bad) give Bad.
    int latest = -1, decidedCount = 0;
    for (size_t i = 0; i < copies.size(); ++i) {
      if (!decided(copies[i])) continue;
      ++decidedCount;
      if (latest < 0 || copies[i].changed > copies[size_t(latest)].changed) latest = int(i);
    }
    if (latest < 0) continue;
    const syncState& win = copies[size_t(latest)];

    // Equal names don't prove that it is one photo. The winner's time is compared with each other
    // copy's, and an unknown time on either side is no objection. One mismatch leaves the whole
    // key in place.
    int64_t t = captureTime(win);
    bool apart = false;
    for (size_t i = 0; i < copies.size() && !apart; ++i) {
      if (int(i) == latest) continue;
      int64_t t2 = captureTime(copies[i]);
      apart = t != 0 && t2 != 0 && std::llabs(t - t2) > 2000;
    }
    if (apart) {
      rep.skipped.push_back(fmt::format("{}: copies share a name but were taken at different times; left alone", key));
      continue;
    }

    // Copies differ in pile or stem, so two decided ones always disagree. The line is written even
    // if no file can be moved afterwards.
    if (decidedCount >= 2) {
      std::vector<std::string> each;
      for (const syncState& c : copies)
        if (decided(c)) each.push_back(fmt::format("{} ({}, {})", c.label(), rootsOf(c), localStamp(c.changed)));
      rep.conflicts.push_back(fmt::format("{}: {} → {}, the latest", key, fmt::join(each, " vs "), win.label()));
    }

    for (size_t i = 0; i < copies.size(); ++i) {
      if (int(i) == latest) continue;
      for (const syncFile& f : copies[i].files) {
        std::string source = joinPath(dir(f.root, f.folder), f.name);
        std::string targetDir;
        if (!win.folder.empty()) {
          // With an output folder the files of all inputs meet there; without one, each goes to a
          // pile of its own root, so B/IMG_1.JPG lands in B/Good even when the winner lies in
          // A/Good.
          targetDir = dir(output.empty() ? f.root : n, win.folder);
        } else {
          // A file in the output has no input folder to return to.
          if (f.root == n) continue;
          targetDir = dir(f.root, "");
        }
        std::string name = restemmed(f.name, f.stem, win.stem);
        if (targetDir.empty() || name.empty()) continue;
        std::string target = joinPath(targetDir, name);
        std::string alreadyThere =
            fmt::format("{}: {} already exists; {} left where it is", key, shown(target), shown(source));
        if (exists(target)) {
          rep.skipped.push_back(std::move(alreadyThere));
          continue;
        }
        (void)vfs::MkdirAll(dirName(target), 0755);
        // The move never replaces: a file that took the name since the check
        // above stays, and this one with it.
        Status s = moveFile(source, target);
        if (s.ok()) {
          rep.moved.push_back(fmt::format("{} → {}", shown(source), shown(target)));
          // No log entry records these moves, so the notes follow here.
          carryNotes(source, target);
        } else if (s.error().is(ErrKind::Exist)) {
          rep.skipped.push_back(std::move(alreadyThere));
        } else {
          rep.skipped.push_back(fmt::format("{}: {}", key, s.error().message()));
        }
      }
    }
  }

  // 4.
  for (const std::string& l : rep.moved) logf("sync: moved {}", l);
  for (const std::string& l : rep.conflicts) logf("sync: conflict {}", l);
  for (const std::string& l : rep.skipped) logf("sync: skipped {}", l);
  if (!rep.empty())
    logf("sync: {} files moved to match decisions made on their other copies, {} conflicts resolved, {} skipped",
         rep.moved.size(), rep.conflicts.size(), rep.skipped.size());
  return rep;
}

// Matches by signature rather than by name, because the copy in a pile may carry another stem,
// such as IMG_1__3 for IMG_1. The originals are only read.
SyncReport Library::syncCopiesLocked() {
  SyncReport rep;
  int n = int(roots.size());

  // 1. The files of the piles by signature.
  struct pileFile {
    std::string pile;
    std::string folderName;
    std::string name;
  };
  std::unordered_map<std::string, pileFile> index;
  for (const char* pile : kSyncPiles) {
    for (const auto& [root, folder] : pileFolders(pile)) {
      auto files = dirFiles(folder);
      if (!files.ok()) continue;
      for (dirFile& f : *files) {
        std::string sig = fileSig(joinPath(folder, f.name));
        // An empty signature must not enter the index, or files without one would match each
        // other.
        if (sig.empty()) continue;
        index.try_emplace(std::move(sig), pileFile{pile, baseName(folder), std::move(f.name)});
      }
    }
  }

  // 2.
  auto copied = copiedLocked();
  auto groups = scanGroups("");
  std::vector<const group*> order;
  order.reserve(groups.size());
  for (const auto& [stem, g] : groups) order.push_back(&g);
  std::sort(order.begin(), order.end(), [](const group* a, const group* b) { return keyLess(a->stem, b->stem); });

  // 3.
  for (const group* gp : order) {
    const group& g = *gp;
    if (!copied(g)) continue;
    const pileFile* copy = nullptr;
    // The first member found in a pile settles which copy the whole group belongs to.
    for (const member& m : g.files) {
      if (m.Root < 0 || m.Root >= n) continue;
      auto it = index.find(fileSig(joinPath(dir(m.Root, ""), m.Name)));
      if (it != index.end()) {
        copy = &it->second;
        break;
      }
    }
    if (!copy) continue;
    StemOf cs = stemOf(copy->name);
    if (!cs.ok) continue;
    const std::string& copyStem = cs.stem;

    // Holds what follows the stem, in lower case and with the sub-folder in front: "IMG_1__3.JPG"
    // under the stem "IMG_1__3" is kept as ".jpg". Files with different stems can be compared that
    // way.
    std::unordered_set<std::string> present;
    for (const member& pm : filesOf(copy->pile, copyStem)) {
      auto [prefix, rest] = splitPrefix(pm.Name);
      if (rest.compare(0, copyStem.size(), copyStem) != 0) continue;
      present.insert(lowerUnicode(prefix + rest.substr(copyStem.size())));
    }

    for (const member& m : g.files) {
      if (m.Root < 0 || m.Root >= n) continue;
      const Format* row = formatOf(m.Name);
      if (!row || row->Kind == Kind::Sidecar) continue;
      auto [prefix, rest] = splitPrefix(m.Name);
      if (rest.compare(0, g.stem.size(), g.stem) != 0) continue;
      std::string part = prefix + rest.substr(g.stem.size());
      std::string lowered = lowerUnicode(part);
      if (present.count(lowered)) continue;

      std::string source = joinPath(dir(m.Root, ""), m.Name);
      // For IMG_1.NEF and a pile copy with the stem IMG_1__3 this gives IMG_1__3.NEF. The
      // extension keeps its case, as the lowered form serves only the comparison.
      std::string targetName = prefix + copyStem + rest.substr(g.stem.size());
      std::string target = joinPath(dir(output.empty() ? m.Root : n, copy->pile), targetName);
      std::string alreadyThere = fmt::format("{}: {} already exists", g.stem, target);
      if (exists(target)) {
        rep.skipped.push_back(std::move(alreadyThere));
        continue;
      }
      (void)vfs::MkdirAll(dirName(target), 0755);
      // copyFile never replaces: a file that took the name since the check stays.
      Status s = copyFile(source, target);
      if (!s.ok()) {
        rep.skipped.push_back(s.error().is(ErrKind::Exist) ? std::move(alreadyThere)
                                                            : fmt::format("{}: {}", g.stem, s.error().message()));
        continue;
      }
      // Recorded so that a member with the same ending in another input folder isn't tried again.
      present.insert(lowered);
      rep.moved.push_back(fmt::format("{} copied → {}/{}", m.Name, copy->folderName, targetName));
      actionLog rec;
      rec.action = "sync";
      rec.mode = "copy";
      rec.stem = g.stem;
      rec.to = copy->pile + "/" + copyStem;
      rec.files.emplace_back(source, target);
      logAction(m.Root, rec);
    }
  }

  // 4.
  for (const std::string& l : rep.moved) logf("sync: {}", l);
  for (const std::string& l : rep.skipped) logf("sync: skipped {}", l);
  return rep;
}

}  // namespace brindlex
