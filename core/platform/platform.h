// What the program asks of the operating system. Each query answers a
// neutral value instead of failing, so callers have one place to ask.
#pragma once
#include <cstdint>
#include <string>

#include "internal/base/error.h"

namespace brindlex {

// The user's configuration folder ($XDG_CONFIG_HOME when absolute, else
// ~/.config); empty when neither can be named.
std::string userConfigDir();
// The user's cache folder ($XDG_CACHE_HOME when absolute, else ~/.cache); empty when unknown.
std::string userCacheDir();
std::string homeDir();
std::string hostName();
// The machine's installation id (/etc/machine-id), or empty.
std::string machineID();

uint64_t memTotal();
uint64_t freeSpace(const std::string& path);
std::string osVersion();
bool processAlive(int64_t pid);
// Hidden files are named with a dot on Linux; nothing to do.
void hideFile(const std::string& path);
// "linux" and the processor architecture ("amd64", "arm64") in Go's words.
const char* osName();
const char* archName();

// Whether "\" separates folders in this system's paths, as on Windows. On
// Linux only "/" does, and "\" is an ordinary character of a file name.
#ifdef _WIN32
inline constexpr bool kBackslashSeparates = true;
#else
inline constexpr bool kBackslashSeparates = false;
#endif

// The path with every folder separator of this system written as "/".
inline std::string slashPath(std::string path) {
  if (kBackslashSeparates)
    for (char& c : path)
      if (c == '\\') c = '/';
  return path;
}

// Starts the system's handler for web addresses and does not wait for it.
Status openBrowser(const std::string& url);

}  // namespace brindlex
