/*
 * Takes back the last step on the library's undo stack. Undo holds the lock for the whole call,
 * copies the step and hands it on by kind: private steps, toggles, a single edit, or renames with
 * the created files, records and tags that went with them. A rename undo checks all paths and
 * looks at each renamed file before it changes anything, so it can refuse early or finish a
 * reversal that was cut short. A rename step that can never be undone is dropped; other errors
 * there leave it for another try.
 */
#include "core/library/undo.h"

#include <fmt/ranges.h>

#include <map>
#include <utility>

#include "core/library/actions.h"
#include "core/library/culling_later.h"
#include "core/library/intent.h"
#include "core/library/listing_cache.h"
#include "core/library/metadata_dir.h"
#include "core/library/piles.h"
#include "core/library/state_file.h"
#include "core/library/step_files.h"
#include "internal/base/files.h"
#include "internal/base/log.h"
#include "internal/base/scope.h"
#include "internal/vfs/vfs.h"

namespace brindlex {

namespace {

// Whether path lies inside one of the library's pile folders (never a root
// folder itself): the only places where undo removes files a step made.
bool inPileFolder(const Library& lib, const std::string& path) {
  // Index n stands for the output folder in lib.dir, as 0 to n-1 stand for the inputs.
  int n = int(lib.roots.size());
  std::vector<int> bases;
  if (!lib.output.empty()) bases.push_back(n);
  for (int i = 0; i < n; ++i) bases.push_back(i);
  for (int b : bases)
    for (const char* pile : {"Good", "Bad", "Delete", "Public"}) {
      std::string folder = lib.dir(b, pile);
      if (!folder.empty() && path != folder && isWithin(path, folder)) return true;
    }
  return false;
}

// Removes the files a step made, last first, keeping those changed since
// (another program reworked or replaced them); returns the kept ones.
std::vector<std::string> removeCreated(Library& lib, const undoOp& step) {
  std::vector<std::string> kept;
  for (size_t i = step.Created.size(); i-- > 0;) {
    const std::string& c = step.Created[i];
    const std::string sig = i < step.CreatedSig.size() ? step.CreatedSig[i] : std::string();
    if (!sig.empty()) {
      std::string now = createdSig(c);
      if (now.empty()) continue;  // removed already
      if (!inPileFolder(lib, c) || now != sig) {
        logf("undo: kept {}: it changed after it was copied", c);
        kept.push_back(c);
        continue;
      }
    }
    (void)vfs::Remove(c);
  }
  return kept;
}

// Takes a step that can never be undone off the stack for good.
Error dropStep(Library& lib, const undoOp& step, Error err) {
  // step is read after the pop, so it must not refer into lib.undo; Undo passes its own copy.
  lib.undo.pop_back();
  lib.markUndone(step);
  logf("undo: dropped a step of {}: {}", step.Stem, err.message());
  return err;
}

}  // namespace

Result<UndoResult> undoRenames(Library& lib, undoOp& step) {
  auto outside = [](const std::string& p) { return errorf("can't undo: {} is outside the library's folders", p); };
  // Every path is checked before a file is looked at, so a step with one bad path changes nothing
  // on disk.
  for (const rename& r : step.Renames)
    for (const std::string* p : {&r.From, &r.To})
      if (!insideLibrary(lib, *p)) return dropStep(lib, step, outside(*p));
  for (const std::string& c : step.Created)
    if (!insideLibrary(lib, c)) return dropStep(lib, step, outside(c));

  // Each file is looked at on its own, so that a reversal cut short (by a
  // crash, say) can be finished instead of failing for ever.
  std::vector<rename> back;
  std::vector<std::string> leftovers, gone;
  for (const rename& r : step.Renames) {
    auto orig = present(r.From);
    if (!orig.ok()) return orig.error();
    auto cur = present(r.To);
    if (!cur.ok()) return cur.error();
    // Already back in place, as after an earlier try that stopped halfway.
    if (*orig && !*cur) continue;
    if (*orig && *cur) {
      // Equal bytes under both names are what a half-finished move leaves. The second copy is only
      // noted here and deleted once the renames have succeeded.
      if (sameContent(r.From, r.To)) {
        leftovers.push_back(r.To);
        continue;
      }
      return errorf("can't undo: {} exists again", baseName(r.From));
    }
    if (!*orig && !*cur) {
      gone.push_back(r.To);
      continue;
    }
    back.push_back(r);
  }
  // Dropped only when each renamed file is gone and nothing else is left to take back. With 1 of 2
  // files gone, the other is still undone.
  if (!step.Renames.empty() && gone.size() == step.Renames.size() && step.Created.empty() && step.State.empty() &&
      step.Tags.empty()) {
    return dropStep(lib, step,
                    errorf("can't undo: {} {} gone (moved outside Brindlex?)", fmt::join(gone, ", "),
                           gone.size() == 1 ? "is" : "are"));
  }

  // Last rename first: A → B, C → D becomes D → C, B → A.
  std::vector<rename> reversed;
  for (auto it = back.rbegin(); it != back.rend(); ++it) reversed.push_back({it->To, it->From});
  // The reversal is planned before it is applied, and an error in either leaves the step on the
  // stack.
  BD_TRY(planIntent(lib, step.Root, step.Folder, step.Stem, reversed, {}));
  BD_TRY(applyRenames(reversed));
  for (const std::string& dup : leftovers) {
    if (Status s = vfs::Remove(dup); !s.ok())
      logf("undo: couldn't remove the second copy {}: {}", dup, s.error().message());
  }
  for (const rename& r : reversed)
    if (dirName(r.From) != dirName(r.To)) lib.carryNotes(r.From, r.To);
  std::vector<std::string> kept = removeCreated(lib, step);
  // A record not put back fails the undo and leaves the step for another
  // try, which passes over what was taken back already.
  for (auto it = step.State.rbegin(); it != step.State.rend(); ++it) BD_TRY(stateRestore(lib, *it));
  // Runs after the renames, since the scan must find the group under its old stem. Rotation and
  // crop are written as they are now; only the tags return to Prev.
  for (const tagUndo& t : step.Tags) {
    if (!validPile(t.Folder)) continue;
    auto groups = lib.scanGroups(t.Folder);
    auto g = groups.find(t.Stem);
    if (g == groups.end()) continue;
    Edit e = lib.editOfGroup(g->second, t.Folder, t.Stem);
    if (Status s = writeSidecar(lib, g->second, t.Folder, t.Stem, e.Rot, e.Crop, t.Prev); !s.ok())
      logf("undo: tags of {}: {}", t.Stem, s.error().message());
  }
  for (const std::string& g : gone) logf("undo: {} is gone (moved outside Brindlex?); the rest was undone", g);
  // No error is returned past this point, so the step can leave the stack.
  lib.undo.pop_back();
  UndoResult res{itemOf(lib, step.Folder, step.Stem), lib.countsLocked(), false, {}};
  if (!kept.empty()) {
    std::vector<std::string> names;
    for (const std::string& k : kept) names.push_back(baseName(k));
    res.incomplete = fmt::format("undo incomplete: {} changed after it was copied, so it was kept",
                                 fmt::join(names, ", "));
  }
  return res;
}

// Reverses the toggles last first, by renaming with the opposite of ToDate. One that fails is
// noted and the rest still run; the item returned comes from the last renamed group that was
// found.
Result<UndoResult> undoToggles(Library& lib, undoOp& step) {
  std::map<std::string, std::unordered_map<std::string, group>> byPile;
  std::vector<std::string> problems;
  std::optional<Item> item;
  for (auto t = step.Toggles.rbegin(); t != step.Toggles.rend(); ++t) {
    if (!validPile(t->Folder)) {
      problems.push_back(t->Stem + ": " + kPhotoNotFound);
      continue;
    }
    // Each pile is scanned once; renameLocked is given that map, and the new stem is looked up in
    // it afterwards.
    auto at = byPile.find(t->Folder);
    if (at == byPile.end()) at = byPile.emplace(t->Folder, lib.scanGroups(t->Folder)).first;
    auto r = renameLocked(lib, at->second, t->Folder, t->Stem, t->Root, !t->ToDate);
    if (!r.ok()) {
      problems.push_back(t->Stem + ": " + r.error().message());
      continue;
    }
    auto g = at->second.find(r->stem);
    if (g != at->second.end()) item = lib.item(g->second, t->Folder, r->stem, true);
  }
  lib.undo.pop_back();
  if (!problems.empty()) return errorf("undo incomplete: {}", fmt::join(problems, "; "));
  return UndoResult{std::move(item), lib.countsLocked(), true, {}};
}

Result<UndoResult> Undo(Library& lib) {
  std::lock_guard<std::mutex> lock(lib.mu);
  // A waiting note is handed out once, in place of an undo, and cleared so that a later call gets
  // to the steps.
  if (!lib.undoNote.empty()) return Error(std::exchange(lib.undoNote, {}));
  forgetListingsLocked(lib);
  if (lib.undo.empty()) return Error("nothing to undo");
  lib.followMiddlePileNames();
  // A copy, because the branches below pop the stack and go on reading the step.
  undoOp step = lib.undo.back();
  IntentRecord intent(lib, false, &step);
  lib.intent = &intent;
  // intent is a local, so the library's pointer to it must be cleared on each way out.
  ScopeExit noIntent([&] { lib.intent = nullptr; });

  if (step.PrivateN > 0) {
    // If the step still has all its keys, a failure leaves it on the stack for another try.
    if (Status s = undoPrivate(lib, step); !s.ok()) {
      // Without its vault keys (gone with a restart) the step can never be undone.
      if (int(step.Private.size()) < step.PrivateN) {
        lib.undo.pop_back();
        lib.markUndone(step);
      }
      return s.error();
    }
    lib.undo.pop_back();
    lib.markUndone(step);
    return UndoResult{std::nullopt, lib.countsLocked(), true, {}};
  }

  if (!step.Toggles.empty()) {
    auto r = undoToggles(lib, step);
    if (!r.ok()) return r.error();
    lib.markUndone(step);
    return r;
  }

  if (step.edit) {
    lib.undo.pop_back();
    if (!validPile(step.Folder)) return Error(kPhotoNotFound);
    auto groups = lib.scanGroups(step.Folder);
    auto g = groups.find(step.Stem);
    if (g == groups.end()) return Error(kPhotoNotFound);
    BD_TRY(setEditLocked(lib, g->second, step.Folder, step.Stem, step.edit->Prev.Rot, step.edit->Prev.Crop));
    lib.markUndone(step);
    return UndoResult{lib.item(g->second, step.Folder, step.Stem, true), lib.countsLocked(), false, {}};
  }

  auto r = undoRenames(lib, step);
  if (!r.ok()) return r.error();
  actionLog rec;
  rec.action = "undo";
  rec.folder = step.Folder;
  rec.stem = step.Stem;
  lib.logAction(step.Root, rec);
  lib.markUndone(step);
  r->many = step.Batch || !step.Created.empty() || !step.Tags.empty();
  return r;
}

}  // namespace brindlex
