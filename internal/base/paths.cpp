/*
 * Turns typed paths into real ones, judges names and relative paths by their text alone, and
 * measures distances on a sphere. Nothing here touches the file system except the look into the
 * password database when HOME gives nothing.
 */
#include "internal/base/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <numbers>

#include "internal/base/files.h"

namespace brindlex {

std::string userHome() {
  if (const char* h = getenv("HOME"); h && *h) return h;
  struct passwd pw {}, *res = nullptr;
  char buf[4096];
  // A user without an entry gives 0 with res null, so both are tested. pw_dir points into buf and
  // is copied into the returned string.
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir && *res->pw_dir) return res->pw_dir;
  return "";
}

expandedHome expandHomeIn(std::string_view path, std::string_view home) {
  if (path != "~" && path.substr(0, 2) != "~/") return {std::string(path), true};
  if (home.empty()) return {std::string(path), false};
  // Dropping only the tilde leaves "/x" of "~/x" and nothing of "~".
  return {joinPath(home, path.substr(1)), true};
}

expandedHome expandHome(std::string_view path) {
  // Tested here as well so that the home folder is looked up only for a path that needs it.
  if (path != "~" && path.substr(0, 2) != "~/") return {std::string(path), true};
  return expandHomeIn(path, userHome());
}

bool safeElement(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name[0] == '.') return false;
  // Unsigned, or the bytes of UTF-8 letters would count as negative and fall below 0x20.
  for (unsigned char c : name)
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  return true;
}

bool safeRelPath(std::string_view path) {
  if (path.empty() || path[0] == '/') return false;
  size_t start = 0;
  while (true) {
    size_t end = path.find('/', start);
    std::string_view el = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (el.empty() || el == "." || el == "..") return false;
    if (end == std::string_view::npos) return true;
    // After a trailing "/" this equals the length, the next element is empty and the path is
    // refused.
    start = end + 1;
  }
}

double haversine(double lat1, double lon1, double lat2, double lon2) {
  constexpr double kDiameter = 12742000.0;
  constexpr double rad = std::numbers::pi / 180.0;
  double dLat = (lat2 - lat1) * rad, dLon = (lon2 - lon1) * rad;
  double a = std::sin(dLat / 2) * std::sin(dLat / 2) +
             std::cos(lat1 * rad) * std::cos(lat2 * rad) * std::sin(dLon / 2) * std::sin(dLon / 2);
  // Rounding can lift a just above 1 for opposite points, and asin would then give NaN.
  return kDiameter * std::asin(std::sqrt(std::min(1.0, a)));
}

}  // namespace brindlex
