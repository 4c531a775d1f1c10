// Where an export or a move writes: the destination as the user typed it,
// turned into one clean absolute folder (or zip file) path.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace brindlex {

class Library;

// dest as typed, op "zip" or "copy". A relative destination lies beside the
// library's first root.
Result<std::string> exportDest(Library& lib, std::string_view dest, std::string_view op);
// The same for given roots, home folder ("" when none is known) and settings
// folder (for the volumes folder).
Result<std::string> exportDestIn(std::string_view dest, std::string_view op, const std::vector<std::string>& roots,
                                 std::string_view home, std::string_view dataDir);

}  // namespace brindlex
