// Moving photos, with every file of each, into a destination folder: every
// copy is placed and verified before any original goes, and nothing placed
// ever replaces a file.
#pragma once
#include <string>
#include <vector>

#include "core/library/item.h"
#include "internal/base/error.h"

namespace brindlex {

class Library;

struct moveReq {
  std::vector<PhotoRef> items;
  std::string dest;  // resolved: absolute and clean
  bool rename = false;
  std::vector<std::string> org;
};

struct moveResult {
  int moved = 0, copied = 0, kept = 0, failed = 0;
  std::string dest;
  std::vector<std::string> problems;
  std::string message;
  bool ok() const { return failed == 0; }
};

// The whole move; an error only for bad organise options (nothing done then).
Result<moveResult> MovePhotos(Library& lib, const moveReq& req);

// Places one file at a target that must not exist: a hard link on the same
// drive when link is true, else a verified copy under a temporary name that
// then takes the target's name (never replacing one).
Status placeChecked(const std::string& source, const std::string& target, bool link);
// Copies source to a new temporary file of folder (created exclusively with
// the source's permission bits), flushed to disk, with the source's
// modification time; its path. A failure leaves no temporary behind.
Result<std::string> copySynced(const std::string& source, const std::string& folder);
bool sameStorage(const std::string& a, const std::string& b);
// Whether a and b are one name of one file: the same file reached under the
// same name, through a link to the file or to its folder included, but not
// two hard links of it.
bool samePath(const std::string& a, const std::string& b);
std::string existingParent(const std::string& path);
std::string mountOf(const std::string& path);
// keepSource: the source folder's guess file stays as it is.
void moveGeo(const std::string& stem, const std::string& sourceDir, const std::string& targetDir, bool keepSource);

}  // namespace brindlex
