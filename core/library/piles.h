// Pile names and pile folders. The middle pile is "Bad" in every request and
// record, but its folder is named OK or Bad: by the folder's own choice
// (folder.json), else by what exists on disk, else by the global choice.
#pragma once
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace brindlex {

// "", "Good", "Bad", "Delete" or "Public" (exact case).
bool validPile(std::string_view pile);

// "Bad" when the app settings say exactly "Bad", otherwise "OK".
std::string globalMiddlePile();
// The folder's own choice from its .brindlex/folder.json: "OK", "Bad" or "".
std::string stickyPile(const std::string& base);
// Sets (or with "" removes) the folder's own choice.
Status SetFolderPile(const std::string& base, const std::string& pile);
// Drops the cached folder name of one base / of every base.
void forgetPile(const std::string& base);
void forgetAllPiles();
// Whether path exists as a folder.
bool isDirAt(const std::string& path);
// "OK" or "Bad": the middle pile's folder name under base, cached 3 seconds.
std::string middleDirName(const std::string& base);
// The folder of a pile under base (the middle pile by middleDirName).
std::string pileDir(const std::string& base, const std::string& pile);
// Before photos go into the middle pile: renames an existing folder of the
// other name to the global choice, unless the base has its own choice.
void preparePile(const std::string& base);

}  // namespace brindlex
