// The culling tools' work that the library calls: reading a photo's edit
// and tags from its sidecars, writing them, and storing an edit. The
// culling tools sit above the library, so they install these at start;
// until then the library answers as a build without them.
#pragma once
#include <string>
#include <unordered_map>
#include <vector>

#include "core/library/edit.h"
#include "internal/base/error.h"
#include "internal/base/json.h"

namespace brindlex {

class Library;
struct group;
struct renamedStem;

struct cullHooks {
  Edit (*editOfGroup)(const Library&, const group&, const std::string& pile, const std::string& stem) = nullptr;
  std::vector<std::string> (*tagsOfGroup)(const Library&, const group&, const std::string& pile,
                                          const std::string& stem) = nullptr;
  Status (*writeSidecar)(Library&, const group&, const std::string& pile, const std::string& stem, int rot,
                         const std::vector<double>& crop, const std::vector<std::string>& tags) = nullptr;
  Status (*setEditLocked)(Library&, const group&, const std::string& pile, const std::string& stem, int rot,
                          const std::vector<double>& crop) = nullptr;
  Result<renamedStem> (*renameLocked)(Library&, std::unordered_map<std::string, group>&, const std::string& pile,
                                      const std::string& stem, int root, bool toDate) = nullptr;
  // Writes what a change of the culling tools leaves after its renames (an
  // original name in a sidecar and a renames log), from the intent record's
  // "after" of a photo whose renames a repair found done or finished.
  void (*finishIntent)(Library&, const Json& after) = nullptr;
};

// Installs the hooks for the rest of the run (again: the newer ones win).
void setCullHooks(const cullHooks& h);
// The installed hooks; every member null until setCullHooks.
const cullHooks& cullHooksNow();

}  // namespace brindlex
