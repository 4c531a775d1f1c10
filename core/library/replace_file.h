// Whole-file writes of the library's settings files, through the file layer.
#pragma once
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace brindlex {

// Writes data through a fresh temporary name beside path (created with mode,
// flushed to disk) and a rename over path, so that a reader or a crash sees
// the old content or the new, never a torn file. A mounted path is stored
// whole by its backend anyway and is written directly.
Status writeReplace(const std::string& path, std::string_view data, unsigned mode);

}  // namespace brindlex
