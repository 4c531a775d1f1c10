// The immutable-mode record of one root photo (its rating, votes, edit and
// tags, and whether it was copied into a pile), and the copy of it that an
// undo step keeps.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/library/edit.h"
#include "core/library/name_grammar.h"
#include "internal/base/json.h"

namespace brindlex {

struct stateRec {
  int64_t Rating = 0;
  Edit edit;
  std::vector<std::string> Tags;
  bool Decided = false;
  Votes votes;
  bool operator==(const stateRec&) const = default;
};

// Keys rating, edit (always), tags, decided, votes; the others left out when empty.
Json stateRecJson(const stateRec& r);
std::optional<stateRec> stateRecFromJson(const Json& j);

// A state record before a change.
struct stateUndo {
  std::string Key;
  std::string Dir;  // the folder whose state file holds the record
  stateRec Prev;
  bool Had = false;
  bool operator==(const stateUndo&) const = default;
};

}  // namespace brindlex
