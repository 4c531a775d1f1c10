// What was done to the photos of a library, when and by whom: the merged
// logs of all its folders, filtered, newest first.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/library/library.h"
#include "core/library/metadata_log.h"
#include "internal/base/error.h"

namespace brindlex {

struct historyQuery {
  std::optional<int64_t> since;  // Unix milliseconds, both bounds inclusive
  std::optional<int64_t> until;
  std::string user;
  std::string device;
  std::string action;  // a prefix of the action name
  std::string stem;    // a part of the stem, any case
  int limit = 0;       // 0 or less: all
};

// Takes the lock only while it lists the folders to read.
std::vector<logEntry> History(Library& lib, const historyQuery& q);

// A time as a user types it: "", "today", "3d", a duration ("2h", "1h30m"),
// a date ("2026-12-16", local midnight) or an RFC 3339 time. Unix
// milliseconds; none for "". now is the Unix time in milliseconds.
Result<std::optional<int64_t>> parseWhen(const std::string& text, int64_t nowMillis);
Result<std::optional<int64_t>> parseWhen(const std::string& text);

}  // namespace brindlex
