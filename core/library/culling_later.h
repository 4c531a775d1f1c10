// Work of later features that culling and undo call: sidecar writing, edits,
// renaming by capture date, the private vault and the immutable-mode state
// file. Stand-ins until those features come; each answers plainly.
#pragma once
#include <string>
#include <unordered_map>
#include <vector>

#include "core/library/grouping.h"
#include "core/library/library.h"
#include "core/library/undo_steps.h"
#include "internal/base/error.h"

namespace brindlex {

// Writes rotation, crop and tags into the photo's XMP sidecars. Caller holds lib.mu.
Status writeSidecar(Library& lib, const group& g, const std::string& pile, const std::string& stem, int rot,
                    const std::vector<double>& crop, const std::vector<std::string>& tags);
// Stores a photo's rotation and crop. Caller holds lib.mu.
Status setEditLocked(Library& lib, const group& g, const std::string& pile, const std::string& stem, int rot,
                     const std::vector<double>& crop);

struct renamedStem {
  std::string stem;
  bool changed = false;
};
// Renames a photo to its capture-date name (toDate) or back, keeping groups
// current. Caller holds lib.mu.
Result<renamedStem> renameLocked(Library& lib, std::unordered_map<std::string, group>& groups,
                                 const std::string& pile, const std::string& stem, int root, bool toDate);

// Restores the photos a make-private step sealed into the vault. Caller holds lib.mu.
Status undoPrivate(Library& lib, undoOp& step);
// Puts an immutable-mode state record back as it was, loading the state
// file of its folder when needed. Caller holds lib.mu.
Status stateRestore(Library& lib, const stateUndo& s);

}  // namespace brindlex
