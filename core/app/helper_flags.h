// Per-run choices of helper programs ("-helper ID=PATH").
#pragma once
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace brindlex {

// Takes every "-NAME VALUE", "--NAME VALUE", "-NAME=VALUE" and "--NAME=VALUE"
// out of args (program name first) before a lone "--", handing each value to
// take; a switch (e.g. "-builtin") is taken out when isSwitch says so. A
// "-NAME" without a value after it stays.
std::vector<std::string> takeEarlyFlag(const std::vector<std::string>& args, const std::string& name,
                                       const std::function<void(const std::string&)>& take,
                                       const std::function<bool(const std::string&)>& isSwitch = {});

// Takes the helper flags out of args (program name first); a bad value ends the process with code 2.
std::vector<std::string> takeHelperFlag(const std::vector<std::string>& args);
// The command-line choice for a helper id, or empty.
std::string helperChoice(const std::string& id);

}  // namespace brindlex
