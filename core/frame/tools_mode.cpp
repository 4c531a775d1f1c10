/*
 * Keeps two modes under one mutex: a stored one, from tools.json or a setter, and a forced one,
 * from the environment or the command line, which wins while it is not empty. takeToolsFlag reads
 * the environment before the flags, so a flag overrides the variable. saveToolsMode changes only
 * the stored mode, so a forced one stays in effect.
 */
#include "core/frame/tools_mode.h"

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

void force(const std::string& m) {
  if (!validToolsMode(m)) {
    std::fprintf(stderr, "-tools: %s is not auto, builtin or external\n", goQuote(m).c_str());
    std::exit(2);
  }
  std::lock_guard l(mu);
  forced = m;
}
}  // namespace

bool validToolsMode(const std::string& m) { return m == "auto" || m == "builtin" || m == "external"; }

std::string toolsConfPath() {
  std::string root = rootDataDir();
  return root.empty() ? "" : joinPath(root, "tools.json");
}

std::vector<std::string> takeToolsFlag(const std::vector<std::string>& args) {
  // An invalid value here is ignored, whereas a bad flag ends the process in force.
  if (const char* e = getenv("BRINDLEX_TOOLS"); e && validToolsMode(e)) {
    std::lock_guard l(mu);
    forced = e;
  }
  if (std::string conf = toolsConfPath(); !conf.empty()) {
    if (auto data = readFile(conf); data.ok()) {
      if (auto j = jsonDecode(*data); j.ok() && j->is_object()) {
        // Starts empty, which is not a valid mode, so a file that yields no mode leaves stored as
        // it was.
        std::string m;
        JsonReader(*j).str("mode", &m);
        if (validToolsMode(m)) {
          std::lock_guard l(mu);
          stored = m;
        }
      }
    }
  }
  std::vector<std::string> out;
  if (args.empty()) return out;
  out.push_back(args[0]);
  for (size_t i = 1; i < args.size(); i++) {
    const std::string& a = args[i];
    if (a == "--") {
      // The separator is kept too, and nothing after it is read as a flag.
      out.insert(out.end(), args.begin() + long(i), args.end());
      break;
    }
    if (a == "-builtin" || a == "--builtin") {
      force("builtin");
    } else if ((a == "-tools" || a == "--tools") && i + 1 < args.size()) {
      // Takes the mode along with the flag. With -tools as the last argument the condition fails
      // and the flag stays in out.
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
  if (validToolsMode(m)) stored = m;
}

Status saveToolsMode(const std::string& m) {
  if (!validToolsMode(m)) return Error("mode: auto, builtin or external");
  // Set before the file is written, so the mode holds for this run even if the write fails.
  setStoredToolsMode(m);
  std::string conf = toolsConfPath();
  if (conf.empty()) return Error("no settings folder: the system names no configuration folder");
  if (auto st = makeDirs(dirName(conf), 0700); !st) return st;
  Json j = Json::object();
  j["mode"] = m;
  return writeAtomic(conf, jsonCompact(j), 0600);
}

}  // namespace brindlex
