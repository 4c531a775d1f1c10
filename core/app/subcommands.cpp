#include "core/app/subcommands.h"

#include <cstdio>

#include "core/app/version.h"
#include "core/media/support_table.h"

namespace brindlex {

namespace {

// Stand-in for subcommands whose subsystems come later.
SubcommandMain notYet(const std::string& word) {
  return [word](const std::vector<std::string>&) {
    std::fprintf(stderr, "brindlex %s is not available in this build yet\n", word.c_str());
    return 1;
  };
}

int replicateMain(const std::vector<std::string>&) {
  std::fprintf(stderr, "this Brindlex was built without cloud volumes (build with: make CLOUD=1)\n");
  return 2;
}

}  // namespace

int cloudMain(const std::vector<std::string>&) {
  std::fprintf(stderr, "this Brindlex was built without cloud volumes (build with: make CLOUD=1)\n");
  return 1;
}

SubcommandMain findSubcommand(const std::string& word) {
  if (word == "cloud") return cloudMain;
  if (word == "replicate") return replicateMain;
  for (const char* w : {"helper", "deps", "compare", "relay", "server", "capture", "focus"})
    if (word == w) return notYet(word);
  return {};
}

std::string formatsTableText() { return formatsText(versionText(), rawEngine()); }

}  // namespace brindlex
