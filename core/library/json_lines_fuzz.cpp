// The metadata log's readers on any file: the line splitter at every piece
// size, this device's log and the older action log. What they read must
// encode and read back the same, and no piece size may change the lines.
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/library/json_lines.h"
#include "core/library/metadata_log.h"
#include "internal/base/json.h"

namespace {

// Scratch files in memory where the machine has such a folder: the readers
// read files, and a disk would set the pace.
std::string scratchRoot() { return ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp"; }

const std::string& scratchFile() {
  static const std::string path = [] {
    std::string tmpl = scratchRoot() + "/brindlex-fuzz-log-XXXXXX";
    static const std::string dir = mkdtemp(tmpl.data());
    std::atexit([] {
      ::unlink((dir + "/log-fuzz.jsonl").c_str());
      ::rmdir(dir.c_str());
    });
    return dir + "/log-fuzz.jsonl";
  }();
  return path;
}

std::vector<std::string> linesOf(const std::string& path, size_t chunk, size_t maxLine) {
  std::vector<std::string> out;
  brindlex::readJsonLines(path, chunk, maxLine, [&](std::string_view l) { out.emplace_back(l); });
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the piece size and the line limit of the splitter.
  const size_t chunk = 1 + data[0] % 32, maxLine = 8 + data[0] % 200;
  const std::string& path = scratchFile();
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));

  if (linesOf(path, chunk, maxLine) != linesOf(path, 1 << 16, maxLine)) __builtin_trap();
  for (const std::string& l : linesOf(path, chunk, 1 << 20))
    if (l.find('\n') != std::string::npos) __builtin_trap();

  for (bool legacy : {false, true}) {
    auto entries = legacy ? brindlex::readLegacyLog(path) : brindlex::readLogFile(path);
    for (const brindlex::logEntry& e : entries) {
      if (e.action.empty()) __builtin_trap();
      std::string line = brindlex::jsonCompact(brindlex::logEntryJson(e));
      auto again = brindlex::jsonDecode(line);
      if (!again.ok()) __builtin_trap();
      auto back = brindlex::logEntryFromJson(*again);
      if (!back || brindlex::jsonCompact(brindlex::logEntryJson(*back)) != line) __builtin_trap();
    }
  }
  return 0;
}
