// The outside programs the program knows of: what each is for, whether it is
// installed here and how to install it.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "internal/base/json.h"

namespace brindlex {

struct dep {
  std::string ID, Name, For, Builtin;
  std::vector<std::string> OS;    // empty: every system
  std::vector<std::string> Bins;  // program names, tried in order
  std::string URL;
  std::map<std::string, std::string> Install;  // system → one-line hint
  std::string License, Path, Version;
};

// The operating system this build runs on, in the table's words.
inline constexpr const char* kThisOS = "linux";

const std::vector<dep>& knownTools();
// The tool with Path (and Version, for FFmpeg) filled where found.
dep depFound(dep d);
// The tools offered on this system, in table order, each through depFound.
std::vector<dep> depsHere();
// FFmpeg's version from the first line of "ffmpeg -hide_banner -version".
std::string ffmpegVersion(const std::string& output);
// The object of the /api/tools reply.
Json depJSON(const dep& d);

}  // namespace brindlex
