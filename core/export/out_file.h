// One output of an export: what a sink writes under a name.
#pragma once
#include <chrono>
#include <optional>
#include <string>

namespace brindlex {

struct outFile {
  std::string name;                 // relative to the destination, "/" between folders
  std::optional<std::string> data;  // the bytes to write, or none
  std::string path;                 // without bytes: the file to copy
  std::chrono::system_clock::time_point mod{};  // the written file's time; the zero time means none
};

}  // namespace brindlex
