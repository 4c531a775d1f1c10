// Records that later features of the library fill in. Stand-ins until then:
// empty records, so the library can hold and clear them.
#pragma once

namespace brindlex {

// Stand-in: one undoable step (filled by the undo steps of the log).
struct undoOp {};
// Stand-in: the result of synchronising selections at opening (not in this build yet).
struct SyncReport {};
// Stand-in: an immutable-mode state file of one folder (not in this build yet).
struct stateFile {};

}  // namespace brindlex
