// The words that run a subcommand instead of the application.
#pragma once
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace brindlex {

using SubcommandMain = std::function<int(const std::vector<std::string>& args)>;

// The subcommand for a first argument, or an empty function.
SubcommandMain findSubcommand(const std::string& word);
// Prints the report of the optional outside programs; returns 0.
int depsMain(std::FILE* out);
int cloudMain(const std::vector<std::string>& args);
// The supported-formats table printed by --formats.
std::string formatsTableText();

}  // namespace brindlex
