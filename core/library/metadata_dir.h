// The hidden ".brindlex" folder inside each photo folder, the moving of older
// dot-files into it, and the path rules shared by the log, notes and index.
#pragma once
#include <memory>
#include <string>

#include "internal/vfs/vfs.h"
#include "internal/base/error.h"

namespace brindlex {

inline constexpr const char* kMetaDirName = ".brindlex";

// folder/.brindlex/name. When olderName is given, folder/olderName exists and
// the new path does not, the older file is moved there first (quietly).
std::string metaPath(const std::string& folder, const std::string& name, const std::string& olderName);
// Makes and hides folder/.brindlex when it is missing.
Status ensureMetaDir(const std::string& folder);
// Opens a file of the metadata folder, moving the older dot-file first.
Result<std::unique_ptr<vfs::WFile>> openMetaAppend(const std::string& folder, const std::string& name,
                                                     const std::string& olderName, int flags, unsigned mode);
// path relative to base with "/" separators ("../Good/IMG_1.jpg" outside it);
// the path unchanged when none exists.
std::string relName(const std::string& base, const std::string& path);
// Whether path is base or lies below it.
bool isWithin(const std::string& path, const std::string& base);
// Go's filepath.Rel for "/" paths; false when no relative path exists.
bool relPath(const std::string& base, const std::string& target, std::string* out);

}  // namespace brindlex
