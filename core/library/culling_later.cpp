#include "core/library/culling_later.h"

namespace brindlex {

// Stand-in: sidecars are not written in this build yet; nothing to write.
Status writeSidecar(Library&, const group&, const std::string&, const std::string&, int, const std::vector<double>&,
                    const std::vector<std::string>&) {
  return {};
}

// Stand-in: edits are not stored in this build yet.
Status setEditLocked(Library&, const group&, const std::string&, const std::string&, int,
                     const std::vector<double>&) {
  return Error("editing photos is not available in this build yet");
}

// Stand-in: renaming by capture date is not in this build yet.
Result<renamedStem> renameLocked(Library&, std::unordered_map<std::string, group>&, const std::string&,
                                 const std::string&, int, bool) {
  return Error("renaming by capture date is not available in this build yet");
}

// Stand-in: the private vault is not in this build yet.
Status undoPrivate(Library&, undoOp&) { return Error("the private vault is not available in this build yet"); }

}  // namespace brindlex
