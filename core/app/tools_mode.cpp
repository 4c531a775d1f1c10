/*
 * Decides which tools mode is in force from two values under one mutex: a stored one and a forced
 * one, which wins while it is not empty. takeToolsFlag fills both at start; afterwards
 * setStoredToolsMode changes just the stored one.
 */
#include "core/app/tools_mode.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/app/helper_flags.h"
#include "core/platform/settings_dir.h"
#include "internal/base/files.h"
#include "internal/base/gofmt.h"
#include "internal/base/json.h"

namespace brindlex {

namespace {
std::mutex mu;
std::string stored = "auto";
std::string forced;

bool validMode(const std::string& m) { return m == "auto" || m == "builtin" || m == "external"; }

// The check comes before the lock, so the process never exits while holding it.
void force(const std::string& m) {
  if (!validMode(m)) {
    std::fprintf(stderr, "-tools: %s is not auto, builtin or external\n", goQuote(m).c_str());
    std::exit(2);
  }
  std::lock_guard l(mu);
  forced = m;
}
}  // namespace

std::string toolsConfPath() { return joinPath(dataDir(), "tools.json"); }

// The flag is read after the environment and overwrites it: BRINDLEX_TOOLS=external with -builtin
// gives builtin. An unknown mode in the environment or the file is ignored, while one in the flag
// exits.
std::vector<std::string> takeToolsFlag(const std::vector<std::string>& args) {
  if (const char* e = getenv("BRINDLEX_TOOLS"); e && validMode(e)) {
    std::lock_guard l(mu);
    forced = e;
  }
  if (auto data = readFile(toolsConfPath()); data.ok()) {
    if (auto j = jsonDecode(*data); j.ok()) {
      std::string m;
      JsonReader(*j).str("mode", &m);
      if (validMode(m)) {
        std::lock_guard l(mu);
        stored = m;
      }
    }
  }
  return takeEarlyFlag(args, "tools", force, [](const std::string& a) {
    if (a != "-builtin" && a != "--builtin") return false;
    force("builtin");
    return true;
  });
}

std::string toolsMode() {
  std::lock_guard l(mu);
  return forced.empty() ? stored : forced;
}

bool toolsForced() {
  std::lock_guard l(mu);
  return !forced.empty();
}

// While a mode is forced, toolsMode() does not show this change.
void setStoredToolsMode(const std::string& m) {
  std::lock_guard l(mu);
  if (validMode(m)) stored = m;
}

}  // namespace brindlex
