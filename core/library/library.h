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
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/library/event_mode.h"
#include "core/library/grouping.h"
#include "core/library/later_types.h"
#include "internal/base/error.h"
#include "internal/base/json.h"

namespace brindlex {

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

  // Caller holds mu.
  std::string dir(int root, const std::string& pile) const;
  std::unordered_map<std::string, group> scanGroups(const std::string& pile) const;
  std::vector<member> filesOf(const std::string& pile, const std::string& stem) const;
  std::string freeStem(const std::string& pile, const std::string& stem) const;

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
  SyncReport sync;
  std::unordered_map<std::string, stateFile> states;
  std::vector<std::string> warnings;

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

  // Work that later features of the library plug in; each starts as a
  // stand-in with the plain behaviour. Called with mu held.
  void loadUndo();
  SyncReport syncSelections();
  void startIndexing(uint64_t gen);

  mutable std::mutex snapMu_;  // a leaf lock: nothing is taken while it is held
  std::shared_ptr<const Snapshot> snap_;
};

}  // namespace brindlex
