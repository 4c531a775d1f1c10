/*
 * Derives a short lower-case tag for this machine from its host name and keeps it in device.json,
 * so the same tag comes back at later starts. loadDeviceName accepts a stored id only if
 * validDeviceName passes it; otherwise it draws a new one and tries to write it. localDevice runs
 * that once per process and hands out the same string from then on.
 */
#include "core/library/device_name.h"

#include <mutex>

#include "core/library/replace_file.h"
#include "core/media/unicase.h"
#include "core/platform/platform.h"
#include "core/platform/settings_dir.h"
#include "internal/base/crypto.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/vfs/vfs.h"

namespace brindlex {

namespace {

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

bool validDeviceName(std::string_view s) {
  if (s.empty() || s.size() > 41) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c == '-' && i > 0);
    if (!ok) return false;
  }
  return true;
}

// The suffixes come off in this order and before lowering: "a.lan.local" loses both, while
// "a.local.lan" keeps ".local" and "Host.LOCAL" starts with "host-local".
std::string deviceNameFrom(std::string_view host) {
  if (endsWith(host, ".local")) host.remove_suffix(6);
  if (endsWith(host, ".lan")) host.remove_suffix(4);
  // Lowered as Unicode first (the Kelvin sign becomes k); every other
  // character, a non-ASCII letter too, stands for at most one hyphen.
  std::string low = lowerUnicode(host);
  std::string out;
  size_t i = 0;
  // At most 24 bytes are kept, so with the hyphen and four hex digits a name has at most 29,
  // within the 41 that validDeviceName allows.
  while (i < low.size() && out.size() < 24) {
    unsigned char c = static_cast<unsigned char>(low[i]);
    size_t len = 1;
    // Only real continuation bytes are swallowed, so a cut-off sequence does not take the ASCII
    // letter after it along.
    if (c >= 0xC0) {
      size_t want = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      while (len < want && i + len < low.size() && (static_cast<unsigned char>(low[i + len]) & 0xC0) == 0x80) ++len;
    }
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += char(c);
    } else if (!out.empty() && out.back() != '-') {
      out += '-';
    }
    i += len;
  }
  // A cut at 24 bytes can leave a hyphen at the end, which would double up with the one added
  // below.
  size_t b = out.find_first_not_of('-');
  if (b == std::string::npos) {
    out.clear();
  } else {
    out = out.substr(b, out.find_last_not_of('-') - b + 1);
  }
  if (out.empty()) out = "device";
  return out + "-" + hexEncode(randomBytes(2));
}

std::string newDeviceID() { return deviceNameFrom(hostName()); }

std::string loadDeviceName() {
  std::string dir = dataDir();
  std::string path = joinPath(dir, "device.json");
  if (auto data = vfs::ReadFile(path); data.ok()) {
    if (auto j = jsonDecode(*data); j.ok() && j->is_object()) {
      auto it = j->find("id");
      if (it != j->end() && it->is_string() && validDeviceName(it->get<std::string>()))
        return it->get<std::string>();
    }
  }
  std::string name = newDeviceID();
  // A failure here only costs a new name at the next start.
  if (!dir.empty() && vfs::MkdirAll(dir, 0700).ok()) {
    Json j = Json::object();
    j["id"] = name;
    (void)writeReplace(path, jsonCompact(j), 0600);
  }
  return name;
}

const std::string& localDevice() {
  static std::once_flag once;
  static std::string name;
  std::call_once(once, [] { name = loadDeviceName(); });
  return name;
}

}  // namespace brindlex
