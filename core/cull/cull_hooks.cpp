/*
 * Fills one cullHooks with the sidecar, edit, tag and rename functions and hands it to the library
 * in a single call.
 */
#include "core/cull/cull_hooks.h"

#include "core/cull/edits.h"
#include "core/cull/rename.h"
#include "core/cull/sidecars.h"
#include "core/cull/tags.h"
#include "core/library/cull_hooks.h"

namespace brindlex {

void installCullHooks() {
  cullHooks h;
  h.editOfGroup = editOfGroupXMP;
  h.tagsOfGroup = tagsOfGroupXMP;
  h.writeSidecar = writeGroupSidecars;
  h.setEditLocked = setEditLockedXMP;
  h.renameLocked = renameLockedCull;
  h.finishIntent = finishDateRename;
  setCullHooks(h);
}

}  // namespace brindlex
