// A Library is one open set of photo folders: its roots (the input folders,
// or in event mode the Good folder of each event input) and an optional
// output folder that receives the piles. Root index 0..n-1 names a root, n
// the output folder.
//
// Locking: every public method takes mu for its whole run; the helpers
// marked "caller holds mu" expect it held. writable and notesDir take no
// library lock at all (they read a snapshot of the opening's settings), so
// they may be called either way.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/library/edit.h"
#include "core/library/device_name.h"
#include "core/library/event_mode.h"
#include "core/library/file_index.h"
#include "core/library/grouping.h"
#include "core/library/item.h"
#include "core/library/later_types.h"
#include "core/library/metadata_log.h"
#include "core/library/state_record.h"
#include "core/library/undo_steps.h"
#include "internal/base/error.h"
#include "internal/base/json.h"

namespace brindlex {

class IntentRecord;
class listingCache;
struct syncState;

// What a library was opened with; also sent to the interface.
struct Options {
  std::vector<std::string> Inputs;
  std::string Output;
  bool Immutable = false;
  bool SyncSel = false;
  bool NoSync = false;
  std::string Event;
  bool operator==(const Options&) const = default;
};
Json optionsJson(const Options& o);
Result<Options> optionsFromJson(const Json& j);

// The absolute, cleaned folder a typed path names ("~" is the home folder).
// A missing folder is an error only when mustExist.
Result<std::string> absDir(const std::string& path, bool mustExist);

class Library {
 public:
  Library() = default;
  // A library that writes and reads the per-device files of deviceName
  // instead of localDevice (two devices over one folder in one process).
  explicit Library(std::string deviceName) : device_(std::move(deviceName)) {}
  // Stops a running indexing pass at its next file and waits for it.
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Opens (or re-opens) the library. A failure leaves the earlier state in place.
  Status OpenOpts(const std::vector<std::string>& inputs, const std::string& output, bool immutable,
                  bool syncSelections, bool noSync, const std::string& event);

  // The path of a file of a pile, or "" when the pile or root index is not allowed.
  std::string Path(int root, const std::string& pile, const std::string& name);
  std::vector<std::string> Roots();
  std::vector<std::string> Warnings();
  SyncReport LastSync();
  Options Opts();
  // The folder that holds a root's piles (the output folder when there is one).
  std::optional<std::string> PileBase(int root);
  // The event file's inputs in event mode, none otherwise.
  std::vector<EventInput> EventInputs();

  // Whether metadata may be written into folder: in an immutable library not
  // inside the input folders (unless inside the output folder).
  bool writable(const std::string& folder) const;
  // Where the notes of a photo file go.
  std::string notesDir(const std::string& photoPath) const;

  // Every photo with its pile, sorted, and the counts; on error only the roots.
  LibraryState State();
  // The absolute paths of a photo's files (empty for an unknown pile or
  // photo); the root index is not looked at.
  std::vector<std::string> Files(const std::string& pile, const std::string& stem, int root);
  // Files of every photo of a pile, by stem, exactly as Files gives each one,
  // from one listing of the pile: for a caller that looks up many photos.
  std::unordered_map<std::string, std::vector<std::string>> FilesByStem(const std::string& pile);

  // The facts of an existing regular file, from its folder's index when they
  // still match, else computed and stored. Needs no lock.
  std::optional<fileFacts> factsOf(const std::string& path) const;
  std::vector<Copy> CopiesOf(const std::string& path) const;
  // The background pass over every folder of the library; stops when the
  // generation moves on. Started by every opening.
  void indexLibrary(uint64_t gen);
  // Waits until the indexing passes started so far have ended.
  void waitForIndexing();

  // The device whose log and notes files this library writes.
  const std::string& deviceName() const { return device_.empty() ? localDevice() : device_; }

  // Caller holds mu.
  std::string dir(int root, const std::string& pile) const;
  std::unordered_map<std::string, group> scanGroups(const std::string& pile) const;
  std::vector<member> filesOf(const std::string& pile, const std::string& stem) const;
  std::string freeStem(const std::string& pile, const std::string& stem) const;
  // The item of a group; stem gives rating and votes. Meta only withMeta.
  Item item(const group& g, const std::string& pile, const std::string& stem, bool withMeta);
  Counts countsLocked();
  // A member's file name as shown to the user.
  std::string shownName(const member& m, const std::string& pile) const;
  // Records a change in the log of every writable folder it touched (the
  // library's log folder when none) and returns the entry's id.
  std::string logAction(int root, const actionLog& act);
  // The same, reading each source folder's merged log from logs when there
  // (else into it) and adding the entries it writes to the logs held there.
  std::string logAction(int root, const actionLog& act, heldLogs& logs);
  // The entries of folder's merged log that name the file.
  std::vector<logEntry> historyOf(const std::string& folder, const std::string& name) const;
  // Attaches the facts of the file at path, named relative to folder.
  void addHashes(logEntry& e, const std::string& folder, const std::string& path) const;
  // The output folder, else the root's folder, else the first root; "" without roots.
  std::string logFolder(int root) const;
  // Gives the step its id and root folder, pushes it and logs it; a pending undo note goes.
  void pushUndo(undoOp& step);
  // The sentence the next undo answers instead of taking a step back, for a
  // change that has no step of its own (a move out of the library); the undo
  // after it, or any new step, finds the stack as it was. Takes mu.
  void NoteNoUndo(std::string note);
  // Logs that the step was undone (nothing for a step without id).
  void markUndone(const undoOp& step);
  // The undo stack rebuilt from this device's log entries, at most the 200 newest steps.
  std::vector<undoOp> loadUndo();

  // Work of later features (stand-ins until then). Caller holds mu.
  Edit editOfGroup(const group& g, const std::string& pile, const std::string& stem) const;
  std::vector<std::string> tagsOfGroup(const group& g, const std::string& pile, const std::string& stem) const;
  std::optional<stateRec> stateGet(const group& g);
  // Whether a root photo was copied into a pile already (immutable mode).
  std::function<bool(const group&)> copiedLocked();
  // Copies a moved file's note events along.
  void carryNotes(const std::string& from, const std::string& to);

  // The synchronisation of selections made by an opening (sync.h). Caller holds mu.
  SyncReport syncLocked();
  SyncReport syncCopiesLocked();
  // A copy's capture time in Unix milliseconds, 0 when there is none.
  int64_t captureTime(const syncState& copy) const;
  // The base names of the root folders holding the copy's files, in order, joined by ", ".
  std::string rootsOf(const syncState& copy) const;

  // Generation of the indexing task; read without the lock.
  std::atomic<uint64_t> indexGen{0};

  mutable std::mutex mu;  // the library lock; guards every field below
  std::vector<std::string> roots;
  std::string output;
  bool immutable = false;
  bool syncSel = false;
  std::string event;                // event folder (event mode)
  std::vector<std::string> inputs;  // event inputs (event mode)
  std::vector<undoOp> undo;         // newest last
  std::string undoNote;             // see NoteNoUndo
  SyncReport sync;
  std::unordered_map<std::string, stateFile> states;
  std::vector<std::string> warnings;
  // The intent record of the action or undo in progress, if any.
  IntentRecord* intent = nullptr;

  // After the middle pile's folder was renamed from one name to the other:
  // the paths of the undo steps that point into it follow. Caller holds mu.
  void followFolderRename(const std::string& from, const std::string& to);
  // What the state reply keeps between requests (listing_cache.h); dropped by every opening.
  std::shared_ptr<listingCache> kept;
  // Steps (loaded from the log, or made before another library renamed the
  // folder) may point into a middle-pile folder that has since taken the
  // other name; they follow it. Caller holds mu.
  void followMiddlePileNames();

 private:

  // The settings that writable and notesDir read, replaced whole by an
  // opening at the moment it stores the fields above.
  struct Snapshot {
    std::vector<std::string> roots;
    std::string output;
    bool immutable = false;
    std::vector<std::string> inputs;
  };
  std::shared_ptr<const Snapshot> snapshot() const;
  // (root index, folder) of every folder of a pile.
  std::vector<std::pair<int, std::string>> pileFolders(const std::string& pile) const;

  // Called with mu held by an opening.
  void startIndexing(uint64_t gen);

  mutable std::mutex snapMu_;  // a leaf lock: nothing is taken while it is held
  std::shared_ptr<const Snapshot> snap_;

  std::string device_;
  struct IndexTask {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex tasksMu_;  // a leaf lock over indexTasks_
  std::vector<IndexTask> indexTasks_;
};

}  // namespace brindlex
