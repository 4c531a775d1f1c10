// Culling decisions: moving all files of a photo into a pile, and rating it
// in its file names. Each decision is logged and leaves one undo step. The
// file moves beneath them are all-or-nothing: a move that fails half-way
// moves back what it had moved.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/library/item.h"
#include "core/library/library.h"
#include "core/library/undo_steps.h"
#include "internal/base/error.h"
#include "internal/vfs/fs.h"

namespace brindlex {

inline constexpr const char* kPhotoNotFound = "photo not found (moved outside Brindlex?)";
// The most photos one action may name: a larger one would hold the library's
// lock for many seconds, so the interface sends larger selections in parts.
inline constexpr size_t kMaxActionPhotos = 10000;

struct ActResult {
  std::optional<Item> item;  // none when nothing moved or the photo is not found under its new stem
  Counts counts;
};
// Applies action ("good", "bad", "delete", "public", "rate", "private") to
// one photo under the library's lock and pushes its undo step.
Result<ActResult> ActAt(Library& lib, const PhotoRef& ref, const std::string& action, int64_t rating,
                        const std::string& user);

struct ActManyResult {
  std::vector<std::optional<Item>> items;  // one per ref, in order
  std::vector<std::string> errors;         // "stem: message" per photo that failed
  Counts counts;
};
// The same for several photos under one lock and one (batch) undo step,
// pushed even when every photo failed.
ActManyResult ActMany(Library& lib, const std::vector<PhotoRef>& refs, const std::string& action, int64_t rating,
                      const std::string& user);

// One action; the caller holds lib.mu and pushes the step, which is filled
// on success, and on failure only with the renames that still stand (moving
// them back failed too) so that undo and the error name them. The photo is found by pile and stem; root is not used.
Result<std::optional<Item>> actLocked(Library& lib, const std::string& pile, const std::string& stem, int root,
                                      const std::string& action, int64_t rating, const std::string& user,
                                      undoOp& step);

// Moves every From to its To, in order. Fails with "%s already exists"
// (kind Exist) before moving anything when a destination is taken, and with
// kind Invalid when a new name is too long for its file system; a source
// gone meanwhile fails with kind NotExist. When a move fails,
// those already made are moved back, and any that cannot be are named in
// the error.
Status applyRenames(const std::vector<rename>& renames);
// The same, giving the renames that still stand after a failure (those that
// could not be moved back) in standing.
Status applyRenames(const std::vector<rename>& renames, std::vector<rename>* standing);

// The one rule of a batch for each photo: a photo that succeeded, or that
// failed with renames still standing, adds its step to the batch step (the
// first one names the batch); a failed one with nothing standing adds nothing.
void mergeStep(undoOp& batch, undoOp& step, bool& first);
// Whether a photo's step must be kept: it succeeded, or renames still stand.
inline bool keepStep(bool ok, const undoOp& step) { return ok || !step.Renames.empty(); }

// A member file's name after its photo's stem changes: the sub-folder part and
// whatever follows the old stem in the base name stay.
std::string renamedMember(const std::string& name, const std::string& oldStem, const std::string& newStem);

// The item of a photo as it lies now, or nothing; the caller holds the library's lock.
std::optional<Item> itemOf(Library& lib, const std::string& pile, const std::string& stem);
// Moves one file without ever replacing an existing one. Across file systems
// it copies (copyFile) and removes the source only once the copy stands
// under its final name.
Status moveFile(const std::string& from, const std::string& to);
// Copies one file to a destination that must not exist, keeping its
// permission bits and modification time. The data goes to a hidden
// temporary name in the destination's folder first, is flushed to disk and
// only then takes the final name, so no partial file ever bears it.
Status copyFile(const std::string& from, const std::string& to);

// A hidden temporary name for a file about to be written in a folder:
// ".brindlex-part-<unix seconds>-<hex>". The seconds let the opening's sweep
// tell a crash's leftover from a file being written now.
std::string partName();
// Whether a file name is such a temporary name.
bool isPartName(std::string_view name);
// A new temporary file (partName) in folder, created exclusively with mode,
// for writing a file that then takes its final name by a rename. It is
// marked in the file layer (vfs::CreateMarked), so that rules protecting the
// folder's existing files don't stop its rename or its clean-up.
struct partFile {
  std::string path;
  std::unique_ptr<vfs::WFile> file;
};
Result<partFile> createPart(const std::string& folder, unsigned mode);
// Removes temporary names older than an hour left by an interrupted copy in
// the writable folders of the library (roots, output, their piles and the
// developer sub-folders). Caller holds lib.mu.
void sweepPartFiles(const Library& lib);
// The same for one folder of any kind, its sub-folders left alone.
void sweepPartFolder(const std::string& folder);

}  // namespace brindlex
