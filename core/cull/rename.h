// Renaming photos by capture date (20201214T101819.940_Z7ii_101_4155) and
// back to their camera names. Every file of a photo is renamed together, its
// tags and votes stay in the name, and the name it had is kept twice: in its
// sidecar and in the renames log of its root's log folder.
#pragma once
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/library/culling_later.h"
#include "core/library/grouping.h"
#include "core/library/item.h"
#include "core/library/library.h"
#include "internal/base/error.h"
#include "internal/base/json.h"

namespace brindlex {

inline constexpr const char* kRenamesLog = "renames.jsonl";
inline constexpr const char* kRenamesLogOlder = ".brindlex-renames.jsonl";

// Whether the stem (votes suffix aside) starts with a capture-date name.
bool isDateName(const std::string& stem);

// One line of the renames log.
struct renameEntry {
  std::string time;
  std::string folder;
  std::string from;
  std::string to;
  std::vector<std::pair<std::string, std::string>> files;
  std::string camera;
  std::string shot;
  std::string taken;
};

// Appends one line to the renames log of the folder; a failure drops it.
void appendLog(const std::string& logFolder, const renameEntry& e);
// What a rename by capture date writes once its files are renamed: the
// original name in each root's sidecar (or its removal on the way back) and
// the renames log lines, from the intent record's "after" of the photo.
void finishDateRename(Library& lib, const Json& after);
// The bare name the folder's renames log recorded before dateName; "" when none.
std::string logOriginal(const std::string& logFolder, const std::string& dateName);

// The photo's bare name before it was renamed by date, from its sidecars,
// else from the renames logs; "" when none (or none safe to use). Caller holds lib.mu.
std::string originalName(Library& lib, const group& g, const std::string& folder, const std::string& stem,
                         const std::string& bare);

// Renames one photo (to its date name or back), keeping groups current.
// Caller holds lib.mu. (The library's undo reaches it through the hooks.)
Result<renamedStem> renameLockedCull(Library& lib, std::unordered_map<std::string, group>& groups,
                                     const std::string& folder, const std::string& stem, int root, bool toDate);

struct RenameResult {
  std::vector<std::optional<Item>> items;  // one per photo; none where it failed
  std::vector<std::string> errors;         // "stem: message"
  Counts counts;
};
// Renames the photos under the library lock as one undo step.
RenameResult RenameMany(Library& lib, const std::vector<PhotoRef>& refs, bool toDate);

}  // namespace brindlex
