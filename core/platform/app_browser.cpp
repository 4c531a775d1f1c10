#include <cstdlib>

#include "core/platform/desktop.h"
#include "internal/base/files.h"
#include "internal/base/runner.h"

namespace brindlex {

std::vector<std::string> appBrowser::cmd(const std::string& url, int w, int h) const {
  std::vector<std::string> a{path, "--app=" + url, "--new-window"};
  if (w > 200 && h > 200) a.push_back("--window-size=" + std::to_string(w) + "," + std::to_string(h));
  return a;
}

std::optional<appBrowser> findAppBrowser() {
  static const char* const names[] = {"google-chrome", "microsoft-edge", "brave-browser", "chromium"};
  const char* env = std::getenv("PATH");
  std::string path = env ? env : "/usr/bin:/bin";
  size_t i = 0;
  // Folder before browser: the first folder of PATH that holds any of them wins.
  while (i <= path.size()) {
    size_t j = path.find(':', i);
    if (j == std::string::npos) j = path.size();
    std::string dir = path.substr(i, j - i);
    i = j + 1;
    // Empty and relative entries would name the working folder.
    if (!isAbs(dir)) continue;
    for (const char* n : names) {
      std::string p = lookPath(joinPath(dir, n));
      if (!p.empty()) return appBrowser{n, p};
    }
  }
  return std::nullopt;
}

Status openAppWindow(const appBrowser& b, const std::string& url, int w, int h) { return startProgram(b.cmd(url, w, h)); }

}  // namespace brindlex
