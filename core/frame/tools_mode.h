// Whether installed outside programs may or must be used ("auto", "builtin", "external").
#pragma once
#include <string>
#include <vector>

#include "internal/base/error.h"

namespace brindlex {

// Takes the tools flags out of args (program name first) and returns the rest.
// Reads BRINDLEX_TOOLS and tools.json. A bad mode ends the process with code 2.
std::vector<std::string> takeToolsFlag(const std::vector<std::string>& args);
std::string toolsMode();
bool toolsForced();
bool validToolsMode(const std::string& mode);
void setStoredToolsMode(const std::string& mode);
// tools.json always lives in the base settings folder, never a profile's: it
// is read before any profile is known, so the mode stored through the route
// must be the one found there at the next start.
std::string toolsConfPath();
// Stores the mode and writes tools.json (0600, its folder 0700).
Status saveToolsMode(const std::string& mode);

}  // namespace brindlex
