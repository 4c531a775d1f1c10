// Checks shared by the code that replays or reverses file moves read back
// from record files (interrupted renames, undo steps).
#pragma once
#include <string>

#include "core/library/library.h"
#include "internal/base/error.h"

namespace brindlex {

// Record files come back from disk, where anything may have edited them:
// their paths are acted on only strictly inside the library's folders
// (absolute, clean, below a root or the output folder, never one itself).
bool insideLibrary(const Library& lib, const std::string& path);

// Whether a name is taken (without following links); an error when that
// cannot be told.
Result<bool> present(const std::string& path);

// Whether two regular files hold the same bytes: what an interrupted move
// across file systems leaves, the copy standing and the source not yet removed.
bool sameContent(const std::string& a, const std::string& b);

}  // namespace brindlex
