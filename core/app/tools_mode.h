// Whether installed outside programs may or must be used ("auto", "builtin", "external").
#pragma once
#include <string>
#include <vector>

namespace brindlex {

// Takes the tools flags out of args (program name first) and returns the rest.
// Reads BRINDLEX_TOOLS and tools.json. A bad mode ends the process with code 2.
std::vector<std::string> takeToolsFlag(const std::vector<std::string>& args);
std::string toolsMode();
bool toolsForced();
void setStoredToolsMode(const std::string& mode);
std::string toolsConfPath();

}  // namespace brindlex
