// Erasing the Delete pile for good: the only operation that deletes photo
// files. The interface lists the pile first and confirms what it showed.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/library/item.h"
#include "core/library/library.h"
#include "internal/base/json.h"

namespace brindlex {

// One pile folder of Delete.
struct EraseDir {
  std::string dir;
  int64_t photos = 0;
  int64_t files = 0;
};
Json eraseDirJson(const EraseDir& d);

struct EraseListing {
  std::vector<EraseDir> dirs;  // by folder path (byte order)
  int64_t photos = 0;
  int64_t files = 0;
  // SHA-256 (lower-case hex) of the listed files (path, size, time), so a
  // pile that changed to other files of the same number is told apart.
  std::string token;
};

struct EraseResult {
  int64_t photos = 0;
  int64_t files = 0;
  std::vector<std::string> errors;
  Counts counts;
};

// Takes the lock.
EraseListing EraseInfo(Library& lib);
// Erases what the listing confirmed: the same number of files and, when
// given, the same token. Takes the lock.
Result<EraseResult> EraseDeletes(Library& lib, int64_t confirmed, const std::optional<std::string>& token);

// Caller holds lib.mu.
EraseListing eraseInfoLocked(Library& lib);

}  // namespace brindlex
