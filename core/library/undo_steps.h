// One undoable step of a library, as it is kept on the undo stack and stored
// in "step" entries of the metadata log, so that undo survives restarts.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/library/edit.h"
#include "core/library/state_record.h"
#include "internal/base/json.h"

namespace brindlex {

// One file move: undoing moves To back to From (absolute paths).
struct rename {
  std::string From;
  std::string To;
  bool operator==(const rename&) const = default;
};

// A rename between a capture-date name and the former name.
struct toggleRec {
  std::string Folder;
  std::string Stem;
  int Root = 0;
  bool ToDate = false;
  bool operator==(const toggleRec&) const = default;
};

struct editUndo {
  Edit Prev;
  bool operator==(const editUndo&) const = default;
};

struct tagUndo {
  std::string Folder;
  std::string Stem;
  int Root = 0;
  std::vector<std::string> Prev;
  bool operator==(const tagUndo&) const = default;
};

// Stand-in: a vault record of a make-private step (the vault is not in this
// build yet). Held in memory only, never written.
struct privUndo {
  bool operator==(const privUndo&) const = default;
};

struct undoOp {
  std::string ID;       // id of the "step" log entry; empty until pushed
  std::string RootDir;  // the folder of Root when the step was made
  std::string Folder;
  std::string Stem;
  int Root = 0;
  std::vector<rename> Renames;
  std::vector<toggleRec> Toggles;
  bool Batch = false;
  std::optional<editUndo> edit;  // JSON key "Edit"
  std::vector<std::string> Created;
  // "size:mtime" (nanoseconds) of each created file when it was made, beside
  // Created; "" for a file without one. Left out of the JSON when empty.
  std::vector<std::string> CreatedSig;
  std::vector<stateUndo> State;
  std::vector<tagUndo> Tags;
  std::vector<privUndo> Private;
  int PrivateN = 0;
  bool operator==(const undoOp&) const = default;
};

// Keys as the field names; ID, RootDir, CreatedSig and PrivateN left out when empty, an
// empty list or absent edit written as null, Private never written.
Json undoOpJson(const undoOp& u);
// Nothing when j is not an object of that shape.
std::optional<undoOp> undoOpFromJson(const Json& j);

}  // namespace brindlex
