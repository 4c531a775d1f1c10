// The intent record of a library's file moves. Before the first rename of an
// action or an undo, the planned renames are written and flushed into the
// .brindlex folder of the output folder (else the first root), one file per
// device; the record goes once the log records and the undo step are
// written. An opening that finds a record left by a process that died
// half-way finishes the moves or rolls them back, so that no photo stays
// split between two folders or lies in both.
//
// The record is a journal: a first line saying what the change is, then one
// line per photo with its renames, each line flushed before any of its
// renames; a torn last line belongs to a photo not yet begun and is ignored.
// Rewriting one whole record per photo instead would write a batch's
// renames over and over.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "core/library/metadata_log.h"
#include "core/library/undo_steps.h"
#include "internal/base/error.h"
#include "internal/vfs/fs.h"

namespace brindlex {

class Library;

// "intent-" + device + ".jsonl".
std::string intentFileName(const std::string& device);

// The record of one action ("action": one photo or a batch) or one undo
// (of the step undoing), alive for the length of the change. Caller holds
// lib.mu for its whole life.
class IntentRecord {
 public:
  IntentRecord(Library& lib, bool batch, const undoOp* undoing);
  // Removes the record (what is planned is done or was moved back).
  ~IntentRecord();
  IntentRecord(const IntentRecord&) = delete;
  IntentRecord& operator=(const IntentRecord&) = delete;

  // Writes and flushes one photo's planned renames with the log records that
  // follow them; nothing may be renamed when this fails.
  Status Plan(int root, const std::string& folder, const std::string& stem, const std::vector<rename>& renames,
              const std::vector<actionLog>& records);

 private:
  struct Held;
  Library& lib_;
  bool batch_;
  const undoOp* undoing_;
  std::string path_;
  std::unique_ptr<vfs::WFile> out_;
  std::shared_ptr<Held> held_;
};

// Plans through the record of the library's change in progress (lib.intent),
// when there is one. Caller holds lib.mu.
Status planIntent(Library& lib, int root, const std::string& folder, const std::string& stem,
                  const std::vector<rename>& renames, const std::vector<actionLog>& records);

// Finishes or rolls back what an interrupted action or undo of this device
// left, writes the log records and undo step of what it finished, and
// answers one sentence saying what it did ("" when there was nothing to
// do). Called by an opening, with lib.mu held and before the undo stack is
// loaded.
std::string repairIntent(Library& lib);

}  // namespace brindlex
