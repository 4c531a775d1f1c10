// Rotation and crop of a photo: kept in its sidecars (or, for a root photo
// of an immutable library, in its state record), never in the files. Setting
// one is an undo step and a log entry.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/library/edit.h"
#include "core/library/grouping.h"
#include "core/library/item.h"
#include "core/library/library.h"
#include "internal/base/error.h"

namespace brindlex {

// ((r mod 360) + 360) mod 360, mod keeping the sign of r, rounded down to a
// multiple of 90: 450 -> 90, -90 -> 270, 45 -> 0, -45 -> 270.
int normRot(int64_t r);
// "rotate 90, crop [0.1 0.2 0.5 0.5]" ("[]" without a crop).
std::string editNote(int rot, const std::vector<double>& crop);

// The edit of the first sidecar of the group with a rotation or a valid
// crop; none gives the empty edit. Caller holds lib.mu.
Edit editOfGroupXMP(const Library& lib, const group& g, const std::string& folder, const std::string& stem);
// Stores an edit: the state record of a root photo in an immutable library,
// else the sidecars with the photo's tags kept. Caller holds lib.mu.
Status setEditLockedXMP(Library& lib, const group& g, const std::string& folder, const std::string& stem, int rot,
                        const std::vector<double>& crop);

// The current edit of a photo; the empty edit when it is not found.
Edit EditOf(Library& lib, const std::string& folder, const std::string& stem, int root);
// Stores a new edit (rot normalised, crop valid or empty), pushes its undo
// step, logs it and answers the photo's item.
Result<Item> SetEditAt(Library& lib, const std::string& folder, const std::string& stem, int root, int rot,
                       const std::vector<double>& crop);

}  // namespace brindlex
