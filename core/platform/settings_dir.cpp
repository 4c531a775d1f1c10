#include "core/platform/settings_dir.h"

#include <mutex>

#include "core/platform/platform.h"
#include "internal/base/crypto.h"
#include "internal/base/files.h"

namespace brindlex {

namespace {
std::mutex mu;
std::string profile;
std::string testDir;

bool profileOK(const std::string& n) {
  if (n.empty()) return true;
  if (n.size() > 40 || n == "." || n == "..") return false;
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  if (!alnum(n[0])) return false;
  for (char c : n)
    if (!alnum(c) && c != ' ' && c != '.' && c != '_' && c != '-') return false;
  return true;
}
}  // namespace

Status SetProfile(const std::string& name) {
  if (!profileOK(name)) return Error("--profile: letters, digits, space . _ - (up to 40), e.g. business");
  std::lock_guard l(mu);
  profile = name;
  return {};
}

std::string profileName() {
  std::lock_guard l(mu);
  return profile;
}

std::string rootDataDir() {
  {
    std::lock_guard l(mu);
    if (!testDir.empty()) return testDir;
  }
  std::string c = userConfigDir();
  if (c.empty()) return "";
  return joinPath(c, "Brindlex");
}

std::string dataDir() {
  std::string root = rootDataDir();
  if (root.empty()) return "";
  std::string p = profileName();
  if (p.empty()) return root;
  return joinPath(root, "profiles", p);
}

std::string instancePath() {
  std::string d = dataDir();
  return d.empty() ? "instance.json" : joinPath(d, "instance.json");
}

std::string deviceID() {
  static const std::string id = [] {
    std::string m = machineID();
    if (m.empty()) m = hostName() + "|" + homeDir();
    auto d = sha256("brindlex-device|" + m);
    return hexEncode(d.data(), 12);
  }();
  return id;
}

void setDataDirForTest(const std::string& dir) {
  std::lock_guard l(mu);
  testDir = dir;
}

}  // namespace brindlex
