// Per-run choices of helper programs ("-helper ID=PATH").
#pragma once
#include <map>
#include <string>
#include <vector>

namespace brindlex {

// Takes the helper flags out of args (program name first); a bad value ends the process with code 2.
std::vector<std::string> takeHelperFlag(const std::vector<std::string>& args);
// The command-line choice for a helper id, or empty.
std::string helperChoice(const std::string& id);

}  // namespace brindlex
