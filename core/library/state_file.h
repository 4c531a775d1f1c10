// The immutable-mode state file: the decisions about root photos that may
// not go into their names or sidecars, and the signatures of pile files
// erased for good. One file per base folder (the output, or each root
// without one), shared by every library and device using that folder, so
// each save reads it again under a lock and applies only its own change.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/library/state_record.h"
#include "internal/base/error.h"

namespace brindlex {

class Library;
struct group;

// One change to a state file: records put (a value) or removed (none), and
// erased signatures added.
struct stateChange {
  std::vector<std::pair<std::string, std::optional<stateRec>>> puts;
  std::vector<std::string> erased;
};

struct stateFile {
  std::string path;  // base/.brindlex/state.json
  std::string base;
  std::map<std::string, stateRec> Recs;
  std::vector<std::string> Erased;
  // The file as last read or written here: -1 when it was missing.
  int64_t size = -1;
  int64_t modNs = 0;
  // Warnings of the last read (dropped entries, a file moved aside).
  std::vector<std::string> warnings;
  bool warnedDropped = false;  // one warning per file for entries left out

  // Reads the file again under the lock, applies c and writes it whole;
  // Recs and Erased then hold the file as written.
  Status save(const stateChange& c);
};

// Whether the record says nothing (and so is removed instead of stored).
bool emptyRec(const stateRec& r);
// The record without votes by user names that are not allowed and without
// tags outside the tag rule; dropped counts what went.
stateRec cleanRec(stateRec r, int* dropped);

// "size:seconds/2" of a file, "" when it cannot be stat'ed.
std::string fileSig(const std::string& path);
// "size:nanoseconds" of a file, "" when it cannot be stat'ed: what undo checks
// before it removes a file it created.
std::string createdSig(const std::string& path);

// Caller holds lib.mu for all of these.
// The state file of a root's base folder, read when not loaded or changed on disk.
stateFile& stateFor(Library& lib, int root);
// The state file of a base folder (the output or a root); null for any other folder.
stateFile* stateAt(Library& lib, const std::string& base);
std::string stateKey(const Library& lib, const group& g);
Status statePut(Library& lib, const group& g, const stateRec& r);
stateUndo stateUndoOf(Library& lib, const group& g);
// Before a reply from the kept listings: whether a root photo counts as
// copied depends on the pile folders and the erased signatures, which
// another program may change; their change makes the items be built again.
void noteCopiesLocked(Library& lib);
// Adds erased signatures to the state file of a root.
Status stateAddErased(Library& lib, int root, const std::vector<std::string>& sigs);

}  // namespace brindlex
