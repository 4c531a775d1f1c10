/*
 * Picks flags out of the raw command line and keeps the helper choices it finds in a map under a
 * mutex, where later lookups read them.
 */
#include "core/app/helper_flags.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace brindlex {

namespace {
std::mutex mu;
std::map<std::string, std::string> choices;

// The split is at the first equals sign, so a path may contain more: a=/x=1 stores /x=1 for a. A
// repeated id replaces the earlier choice.
void take(const std::string& v) {
  auto eq = v.find('=');
  if (eq == std::string::npos || eq == 0 || eq + 1 == v.size()) {
    std::fprintf(stderr, "-helper: ID=PATH, e.g. -helper winfsp=C:\\tools\\brindlex-winfsp.exe\n");
    std::exit(2);
  }
  std::lock_guard l(mu);
  choices[v.substr(0, eq)] = v.substr(eq + 1);
}
}  // namespace

std::vector<std::string> takeEarlyFlag(const std::vector<std::string>& args, const std::string& name,
                                       const std::function<void(const std::string&)>& take,
                                       const std::function<bool(const std::string&)>& isSwitch) {
  std::vector<std::string> out;
  if (args.empty()) return out;
  out.push_back(args[0]);
  const std::string one = "-" + name, two = "--" + name;
  for (size_t i = 1; i < args.size(); i++) {
    const std::string& a = args[i];
    if (a == "--") {
      // The -- and all after it are copied unread.
      out.insert(out.end(), args.begin() + long(i), args.end());
      break;
    }
    if (isSwitch && isSwitch(a)) continue;
    if ((a == one || a == two) && i + 1 < args.size()) {
      take(args[++i]);
    } else if (a.rfind(one + "=", 0) == 0 || a.rfind(two + "=", 0) == 0) {
      // Cuts at the first equals sign only: -helper=winfsp=/x hands on winfsp=/x.
      take(a.substr(a.find('=') + 1));
    } else {
      out.push_back(a);
    }
  }
  return out;
}

std::vector<std::string> takeHelperFlag(const std::vector<std::string>& args) { return takeEarlyFlag(args, "helper", take); }

std::string helperChoice(const std::string& id) {
  std::lock_guard l(mu);
  auto it = choices.find(id);
  return it == choices.end() ? "" : it->second;
}

}  // namespace brindlex
