// The application in front, through xprop: the active window of the root,
// that window's process and its executable, else its window class.
#include <unistd.h>

#include <chrono>
#include <climits>
#include <regex>

#include "core/platform/desktop.h"
#include "internal/base/files.h"
#include "internal/base/runner.h"

namespace brindlex {

namespace {

constexpr auto kXpropLimit = std::chrono::seconds(2);

std::string xprop(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xprop"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = runProgram(argv, kXpropLimit);
  if (!r || r->exitCode != 0) return "";
  return r->out;
}

}  // namespace

std::string frontApp(bool useTools) {
  if (!useTools || lookPath("xprop").empty()) return "";
  std::smatch m;
  std::string root = xprop({"-root", "_NET_ACTIVE_WINDOW"});
  static const std::regex winRe(R"(window id # (0x[0-9a-fA-F]+))");
  if (!std::regex_search(root, m, winRe)) return "";
  std::string win = m[1];
  if (win == "0x0") return "";
  std::string props = xprop({"-id", win, "_NET_WM_PID", "WM_CLASS"});
  static const std::regex pidRe(R"(_NET_WM_PID\(CARDINAL\) = ([0-9]+))");
  if (std::regex_search(props, m, pidRe)) {
    std::string link = "/proc/" + m[1].str() + "/exe";
    char buf[PATH_MAX];
    ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    if (n > 0) {
      std::string exe(buf, size_t(n));
      // A replaced executable reads "… (deleted)".
      if (auto del = exe.rfind(" (deleted)"); del != std::string::npos && del + 10 == exe.size()) exe.resize(del);
      std::string name = baseName(exe);
      if (!name.empty() && name != "/") return name;
    }
  }
  // WM_CLASS is the instance and then the class; the class names the application.
  static const std::regex classRe(R"re(WM_CLASS\(STRING\) = "([^"]*)"(?:, "([^"]*)")?)re");
  if (std::regex_search(props, m, classRe)) return m[2].matched && m[2].length() > 0 ? m[2].str() : m[1].str();
  return "";
}

}  // namespace brindlex
