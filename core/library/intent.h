// The intent record of a library's file moves. Before the first rename of an
// action or an undo in a folder that holds piles (a root, or the output), the
// planned renames are written and flushed into that folder's .brindlex
// folder, one file per device: a change that touches several such folders
// has a record in each, so a read-only folder elsewhere in the library never
// stands in the way, and whatever order the folders are opened in next time,
// the record is found. The records go once the log records and the undo
// step are written. An opening that finds a record left by a process that died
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
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/library/metadata_log.h"
#include "core/library/undo_steps.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/vfs/fs.h"

namespace brindlex {

class Library;

// One photo's renames as the record keeps them.
struct intentPlan {
  int root = 0;  // the root index of the photo's display file
  std::string folder, stem;
  std::vector<rename> renames;
  std::vector<actionLog> records;   // logged once the renames stand
  std::optional<toggleRec> toggle;  // a rename by capture date: its toggle for the undo step
  // What the culling tools still write once the renames stand (their
  // finishIntent hook), for a repair to write it too.
  Json after;
  // Planned with others ahead of its renames: a repair that finds none of
  // them begun passes over it in silence.
  bool ahead = false;
};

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
  Status Plan(const intentPlan& p);
  // Several photos' lines at once, flushed once.
  Status Plan(const std::vector<intentPlan>& ps);

 private:
  struct file {
    std::string base, path;
    std::unique_ptr<vfs::WFile> out;
    bool written = false;  // the record stands under its name
  };
  Status writeIn(file& f, const std::string& text);
  std::string lineText(const intentPlan& p);
  Library& lib_;
  bool batch_;
  const undoOp* undoing_;
  std::string id_;
  int64_t lines_ = 0;
  bool broken_ = false;  // a write failed: nothing more may be planned
  std::unique_lock<std::mutex> held_;
  std::vector<file> files_;
};

// Plans through the record of the library's change in progress (lib.intent),
// when there is one. Caller holds lib.mu.
Status planIntent(Library& lib, int root, const std::string& folder, const std::string& stem,
                  const std::vector<rename>& renames, const std::vector<actionLog>& records);
Status planIntent(Library& lib, const intentPlan& p);
Status planIntent(Library& lib, const std::vector<intentPlan>& ps);

// Finishes or rolls back what an interrupted action or undo of this device
// left in the records of every root and of the output, writes the log
// records and undo step of what it finished, and answers the sentences
// saying what it did ("" when there was nothing to do). Called by an
// opening, with lib.mu held and before the undo stack is loaded.
std::string repairIntent(Library& lib);

}  // namespace brindlex
