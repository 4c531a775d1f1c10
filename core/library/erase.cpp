/*
 * Lists the files of the Delete folders, sums them by folder under a hash, and removes them once
 * the caller's count and token match a fresh listing. EraseInfo and EraseDeletes go through the
 * same listDelete and listingOf, so an unchanged pile gives the same token in both. Both hold
 * lib.mu throughout, and after the removals EraseDeletes also empties the undo history.
 */
#include "core/library/erase.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>

#include "core/library/listing_cache.h"
#include "core/library/state_file.h"
#include "internal/base/crypto.h"
#include "internal/base/files.h"
#include "internal/base/log.h"
#include "internal/vfs/vfs.h"

namespace brindlex {

namespace {

struct listedFile {
  std::string path;
  int root = 0;
};

struct listedPhoto {
  std::string stem;
  int root = 0;  // of the display file
  std::vector<listedFile> files;
};

// The photos of Delete by stem, each with its files.
std::vector<listedPhoto> listDelete(Library& lib) {
  std::vector<listedPhoto> out;
  for (auto& [stem, g] : lib.scanGroups("Delete")) {
    listedPhoto p;
    p.stem = stem;
    p.root = g.disp.Root;
    for (const member& m : lib.filesOf("Delete", stem)) {
      std::string folder = lib.dir(m.Root, "Delete");
      if (folder.empty()) continue;
      p.files.push_back({joinPath(folder, m.Name), m.Root});
    }
    out.push_back(std::move(p));
  }
  std::sort(out.begin(), out.end(), [](const listedPhoto& a, const listedPhoto& b) { return a.stem < b.stem; });
  return out;
}

// Sorting makes the token independent of the listing order. A file that cannot be looked up still
// counts, with "-" for its size and time, so its vanishing changes the token.
std::string tokenOf(std::vector<std::string> paths) {
  std::sort(paths.begin(), paths.end());
  Sha256 h;
  for (const std::string& p : paths) {
    auto st = vfs::Lstat(p);
    std::string line = p + "\t" + (st.ok() ? std::to_string(st->size) : std::string("-")) + "\t" +
                       (st.ok() ? std::to_string(st->modTimeNs) : std::string("-")) + "\n";
    h.update(line);
  }
  Sha256Digest d = h.finish();
  return hexEncode(d.data(), d.size());
}

EraseListing listingOf(Library& lib, const std::vector<listedPhoto>& photos) {
  std::map<std::string, EraseDir> byDir;
  std::vector<std::string> paths;
  EraseListing out;
  for (const listedPhoto& p : photos) {
    // A photo counts once per folder however many files it has there. With files in two folders it
    // adds one to each, so the folders' photo counts can sum to more than out.photos.
    std::set<std::string> dirs;
    for (const listedFile& f : p.files) {
      std::string folder = lib.dir(f.root, "Delete");
      EraseDir& d = byDir[folder];
      d.dir = folder;
      d.files++;
      out.files++;
      dirs.insert(folder);
      paths.push_back(f.path);
    }
    for (const std::string& d : dirs) byDir[d].photos++;
    out.photos++;
  }
  for (auto& [k, d] : byDir) out.dirs.push_back(std::move(d));
  out.token = tokenOf(std::move(paths));
  return out;
}

}  // namespace

Json eraseDirJson(const EraseDir& d) {
  Json j = Json::object();
  j["dir"] = d.dir;
  j["photos"] = d.photos;
  j["files"] = d.files;
  return j;
}

EraseListing eraseInfoLocked(Library& lib) { return listingOf(lib, listDelete(lib)); }

EraseListing EraseInfo(Library& lib) {
  std::lock_guard<std::mutex> lock(lib.mu);
  return eraseInfoLocked(lib);
}

Result<EraseResult> EraseDeletes(Library& lib, int64_t confirmed, const std::optional<std::string>& token) {
  std::lock_guard<std::mutex> lock(lib.mu);
  forgetListingsLocked(lib);
  std::vector<listedPhoto> photos = listDelete(lib);
  EraseListing now = listingOf(lib, photos);
  // Both checks come before the first removal, so a mismatch leaves the pile untouched. The number
  // compared is files, not photos.
  if (now.files != confirmed)
    return errorf("Delete now holds {} files, not the {} confirmed; check again", now.files, confirmed);
  if (token && *token != now.token) return Error("Delete changed since you checked it; check again");

  EraseResult out;
  std::map<int, std::vector<std::string>> erased;  // by root, for its state file
  int n = int(lib.roots.size());
  for (const listedPhoto& p : photos) {
    actionLog rec;
    rec.action = "erase";
    rec.folder = "Delete";
    rec.mode = "erase";
    rec.stem = p.stem;
    for (const listedFile& f : p.files) {
      // The signature has to be taken while the file still exists.
      std::string sig = fileSig(f.path);
      // A file that cannot be removed is reported and skipped; the others still go, and the call
      // as a whole succeeds with the messages in out.errors.
      if (Status s = vfs::Remove(f.path); !s.ok()) {
        out.errors.push_back(s.error().message());
        continue;
      }
      rec.files.emplace_back(f.path, "");
      out.files++;
      // With an output folder, signatures are gathered under n, one past the last root: with two
      // roots (0 and 1) the key is 2. Otherwise they go under the file's own root.
      if (lib.immutable && !sig.empty()) erased[lib.output.empty() ? f.root : n].push_back(sig);
    }
    // A photo of which no file could be removed is neither logged nor counted.
    if (rec.files.empty()) continue;
    lib.logAction(p.root, rec);
    out.photos++;
  }
  for (const auto& [root, sigs] : erased)
    if (Status s = stateAddErased(lib, root, sigs); !s.ok()) logf("erase: {}", s.error().message());

  // Steps that moved files into Delete can never be undone now; marking
  // every one of them undone keeps them away after a restart too.
  for (const undoOp& step : lib.undo) lib.markUndone(step);
  lib.undo.clear();
  std::unordered_set<std::string> marked;
  // Loading repeats until a round brings no step with a new ID, so steps that appear only after
  // others are marked are reached too. The set of IDs also ends the loop if a marked step is
  // returned again.
  for (;;) {
    bool fresh = false;
    for (const undoOp& step : lib.loadUndo()) {
      if (!marked.insert(step.ID).second) continue;
      fresh = true;
      lib.markUndone(step);
    }
    if (!fresh) break;
  }
  out.counts = lib.countsLocked();
  return out;
}

}  // namespace brindlex
