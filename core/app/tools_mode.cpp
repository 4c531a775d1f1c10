#include "core/app/tools_mode.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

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
  std::vector<std::string> out;
  if (args.empty()) return out;
  out.push_back(args[0]);
  for (size_t i = 1; i < args.size(); i++) {
    const std::string& a = args[i];
    if (a == "--") {
      out.insert(out.end(), args.begin() + long(i), args.end());
      break;
    }
    if (a == "-builtin" || a == "--builtin") {
      force("builtin");
    } else if ((a == "-tools" || a == "--tools") && i + 1 < args.size()) {
      force(args[++i]);
    } else if (a.rfind("-tools=", 0) == 0 || a.rfind("--tools=", 0) == 0) {
      force(a.substr(a.find('=') + 1));
    } else {
      out.push_back(a);
    }
  }
  return out;
}

std::string toolsMode() {
  std::lock_guard l(mu);
  return forced.empty() ? stored : forced;
}

bool toolsForced() {
  std::lock_guard l(mu);
  return !forced.empty();
}

void setStoredToolsMode(const std::string& m) {
  std::lock_guard l(mu);
  if (validMode(m)) stored = m;
}

}  // namespace brindlex
