/*
 * Maps the first word of a command line to the function that runs it, and holds the small
 * subcommands that only print. findSubcommand hands back a callable and runs nothing itself; the
 * caller passes the arguments and gets an exit status. Words known but not available in this build
 * still get a callable, which explains itself on stderr and returns a non-zero status.
 */
#include "core/app/subcommands.h"

#include <cstdio>

#include "core/app/control.h"
#include "core/app/helpers.h"
#include "core/app/version.h"
#include "core/export/compare.h"
#include "core/frame/deps.h"
#include "core/frame/tools_mode.h"
#include "core/media/support_table.h"

namespace brindlex {

namespace {

// Stand-in for subcommands whose subsystems come later.
SubcommandMain notYet(const std::string& word) {
  // Captures word by value, because the callable is used after notYet has returned.
  return [word](const std::vector<std::string>&) {
    std::fprintf(stderr, "brindlex %s is not available in this build yet\n", word.c_str());
    return 1;
  };
}

// Same message as cloudMain's, but the exit status is 2 instead of 1.
int replicateMain(const std::vector<std::string>&) {
  std::fprintf(stderr, "this Brindlex was built without cloud volumes (build with: make CLOUD=1)\n");
  return 2;
}

}  // namespace

int cloudMain(const std::vector<std::string>&) {
  std::fprintf(stderr, "this Brindlex was built without cloud volumes (build with: make CLOUD=1)\n");
  return 1;
}

int depsMain(std::FILE* out) {
  std::fprintf(out, "Brindlex does everything itself; these optional programs make some jobs\n");
  std::fprintf(out, "faster or better when installed. Tools mode: %s (-tools auto|builtin|external).\n\n",
               toolsMode().c_str());
  for (const dep& d : depsHere()) {
    // Ends as "not installed", "found: " and the path, or that with the version in brackets when
    // one is known.
    std::string state = "not installed";
    if (!d.Path.empty()) {
      state = "found: " + d.Path;
      if (!d.Version.empty()) state += " (" + d.Version + ")";
    }
    std::fprintf(out, "%s — %s\n", d.Name.c_str(), state.c_str());
    std::fprintf(out, "    used for:   %s\n", d.For.c_str());
    if (!d.Builtin.empty()) std::fprintf(out, "    without it: %s\n", d.Builtin.c_str());
    // The install hint is shown only for a missing program that has an entry for this system.
    if (auto it = d.Install.find(kThisOS); it != d.Install.end() && d.Path.empty())
      std::fprintf(out, "    install:    %s\n", it->second.c_str());
    std::fprintf(out, "    more:       %s (%s)\n\n", d.URL.c_str(), d.License.c_str());
  }
  std::fprintf(out, "See docs/DEPENDENCIES.md, or Settings ▸ Tools in the app.\n");
  std::fflush(out);
  return 0;
}

// An unknown word gives an empty SubcommandMain, so test the result before calling it.
SubcommandMain findSubcommand(const std::string& word) {
  if (word == "cloud") return cloudMain;
  if (word == "deps") return [](const std::vector<std::string>&) { return depsMain(stdout); };
  if (word == "replicate") return replicateMain;
  if (word == "helper") return [](const std::vector<std::string>& args) { return helperMain(args); };
  if (word == "capture" || word == "focus")
    return [word](const std::vector<std::string>& args) { return controlMain(word, args); };
  // compareMain and the others named directly already have the right signature; the lambdas adapt
  // those that need a stream or the word itself.
  if (word == "compare") return compareMain;
  for (const char* w : {"relay", "server"})
    if (word == w) return notYet(word);
  return {};
}

std::string formatsTableText() { return formatsText(versionText(), rawEngine()); }

}  // namespace brindlex
