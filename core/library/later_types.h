// Records that later features of the library fill in, and the report of the
// synchronisation of selections made at opening.
#pragma once
#include <string>
#include <vector>

#include "core/library/state_file.h"
#include "internal/base/json.h"

namespace brindlex {

// What the last opening's synchronisation of selections did, one line per
// file moved or copied, photo in conflict, and photo or file left alone.
struct SyncReport {
  std::vector<std::string> moved;
  std::vector<std::string> conflicts;
  std::vector<std::string> skipped;
  bool empty() const { return moved.empty() && conflicts.empty() && skipped.empty(); }
  bool operator==(const SyncReport&) const = default;
};
// Its JSON: moved, conflicts and skipped, each left out when empty.
Json syncReportJson(const SyncReport& r);

}  // namespace brindlex
