// Stand-ins for work that later features of the library plug into an
// opening. Each gives the plain behaviour until its feature replaces it.
#include "core/library/library.h"

namespace brindlex {

// Stand-in: undo steps are not read back from the logs in this build yet.
void Library::loadUndo() {}

// Stand-in: selections are not synchronised in this build yet.
SyncReport Library::syncSelections() { return {}; }

// Stand-in: folders are not indexed in this build yet.
void Library::startIndexing(uint64_t) {}

}  // namespace brindlex
