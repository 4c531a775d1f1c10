// Taking back the newest step of a library's undo stack: files moved back,
// created files removed, state records, tags and edits restored, date
// renames reversed, sealed photos restored.
#pragma once
#include <optional>

#include "core/library/item.h"
#include "core/library/library.h"
#include "core/library/undo_steps.h"
#include "internal/base/error.h"

namespace brindlex {

struct UndoResult {
  std::optional<Item> item;     // the photo the step concerned, when it is found
  std::optional<Counts> counts;
  bool many = false;            // more than one photo may have changed
  // Set when the step was taken back but some files it made were kept
  // (changed since): the sentence for the user. The step is undone all the same.
  std::string incomplete;
};

// Reverses the newest step under the library's lock; a step undone is marked
// so in the log. Errors: "nothing to undo", and those of the step's kind.
Result<UndoResult> Undo(Library& lib);

// The reversal of a files step; on success the step leaves the stack. A file
// whose original name is back and whose pile name is free counts as moved
// back already; one gone from both places is passed over. Caller holds lib.mu.
Result<UndoResult> undoRenames(Library& lib, undoOp& step);
// The reversal of a date-rename step, which leaves the stack whatever
// happens. Caller holds lib.mu.
Result<UndoResult> undoToggles(Library& lib, undoOp& step);

}  // namespace brindlex
