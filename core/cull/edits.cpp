/*
 * Reads and stores a photo's rotation and crop. They live in the photo's state record for the top
 * folder of an immutable library, and in XMP sidecars elsewhere. EditOf and SetEditAt take the
 * library's mutex themselves; the functions that work on a group take no lock.
 */
#include "core/cull/edits.h"

#include <fmt/format.h>

#include "core/cull/sidecars.h"
#include "core/library/actions.h"
#include "core/library/culling_later.h"
#include "core/library/listing_cache.h"
#include "core/library/piles.h"
#include "core/library/state_file.h"
#include "internal/base/gofmt.h"

namespace brindlex {

// Brings any angle into 0 to 359 and then down to a quarter turn: -90 gives 270, 450 gives 90 and
// 100 gives 90. The added 360 is needed because % keeps the sign of a negative number.
int normRot(int64_t r) {
  int64_t n = ((r % 360) + 360) % 360;
  return int(n - n % 90);
}

// No crop reads as "rotate 90, crop []".
std::string editNote(int rot, const std::vector<double>& crop) {
  std::string list = "[";
  for (size_t i = 0; i < crop.size(); ++i) {
    if (i) list += " ";
    list += goFloat(crop[i]);
  }
  list += "]";
  return fmt::format("rotate {}, crop {}", rot, list);
}

// The first sidecar with a rotation or crop wins, in the order of sidecarPaths; those without
// either are passed over.
Edit editOfGroupXMP(const Library& lib, const group& g, const std::string& folder, const std::string& stem) {
  for (const std::string& path : sidecarPaths(lib, g, folder, stem)) {
    Edit e = readEditXMP(path);
    if (e.Rot != 0 || !e.Crop.empty()) return e;
  }
  return {};
}

namespace {

// Where a photo's edit and tags live in its state record instead of sidecars.
bool inStateRecord(const Library& lib, const std::string& folder) { return lib.immutable && folder.empty(); }

}  // namespace

Status setEditLockedXMP(Library& lib, const group& g, const std::string& folder, const std::string& stem, int rot,
                        const std::vector<double>& crop) {
  if (inStateRecord(lib, folder)) {
    // Starts from the existing record so that its other fields, such as tags, survive.
    stateRec rec = lib.stateGet(g).value_or(stateRec{});
    rec.edit = Edit{rot, crop};
    return statePut(lib, g, rec);
  }
  // The current tags go along because the sidecar is written with edit and tags together.
  return writeSidecar(lib, g, folder, stem, rot, crop, lib.tagsOfGroup(g, folder, stem));
}

// An invalid folder or unknown photo gives an empty edit, the same as an unedited photo.
Edit EditOf(Library& lib, const std::string& folder, const std::string& stem, int) {
  std::lock_guard<std::mutex> lock(lib.mu);
  if (!validPile(folder)) return {};
  auto groups = lib.scanGroups(folder);
  auto g = groups.find(stem);
  if (g == groups.end()) return {};
  if (inStateRecord(lib, folder)) return lib.stateGet(g->second).value_or(stateRec{}).edit;
  return lib.editOfGroup(g->second, folder, stem);
}

Result<Item> SetEditAt(Library& lib, const std::string& folder, const std::string& stem, int, int rot,
                       const std::vector<double>& crop) {
  if (!validPile(folder)) return Error(fmt::format("bad folder {}", goQuote(folder)));
  // Not recursive, so the caller must not hold it.
  std::lock_guard<std::mutex> lock(lib.mu);
  forgetListingsLocked(lib);
  auto groups = lib.scanGroups(folder);
  auto g = groups.find(stem);
  if (g == groups.end()) return Error(kPhotoNotFound);
  // Read before the write, as undo needs the old values.
  Edit prev = inStateRecord(lib, folder) ? lib.stateGet(g->second).value_or(stateRec{}).edit
                                         : lib.editOfGroup(g->second, folder, stem);
  // Returns on failure, so undo and the log never get an edit that was not stored.
  BD_TRY(setEditLocked(lib, g->second, folder, stem, rot, crop));
  undoOp step;
  step.Folder = folder;
  step.Stem = stem;
  step.Root = g->second.disp.Root;
  step.edit = editUndo{prev};
  lib.pushUndo(step);
  actionLog rec;
  rec.action = "edit";
  rec.folder = folder;
  rec.stem = stem;
  rec.note = editNote(rot, crop);
  lib.logAction(step.Root, rec);
  // Scanned again because writing may have added a sidecar, which the groups from before the write
  // do not show.
  groups = lib.scanGroups(folder);
  g = groups.find(stem);
  if (g == groups.end()) return Error(kPhotoNotFound);
  return lib.item(g->second, folder, stem, true);
}

}  // namespace brindlex
