// The file index reader on any index.json: whatever it keeps of a file must
// be exactly what the file says of it, and a file it can't read counts as
// no index at all.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "core/library/file_index.h"
#include "core/library/metadata_dir.h"
#include "internal/base/json.h"

namespace {

// Scratch files in memory where the machine has such a folder: the readers
// read files, and a disk would set the pace.
std::string scratchRoot() { return ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp"; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string root = [] {
    std::string tmpl = scratchRoot() + "/brindlex-fuzz-index-XXXXXX";
    static const std::string dir = mkdtemp(tmpl.data());
    std::atexit([] { ::rmdir(dir.c_str()); });
    return dir;
  }();
  // The index table keeps every folder for the run: one folder per input.
  static uint64_t n = 0;
  std::string folder = root + "/" + std::to_string(n++);
  std::string meta = folder + "/" + brindlex::kMetaDirName;
  ::mkdir(folder.c_str(), 0755);
  ::mkdir(meta.c_str(), 0755);
  std::string text(reinterpret_cast<const char*>(data), size);
  std::ofstream(meta + "/index.json", std::ios::binary | std::ios::trunc) << text;

  auto idx = brindlex::indexFor(folder, false);
  // What the file says, entry by entry, read the way the reader should.
  auto j = brindlex::jsonDecode(text);
  const brindlex::Json* files = j.ok() && j->is_object() ? brindlex::jsonField(*j, "files") : nullptr;
  bool whole = files && files->is_object();
  if (whole)
    for (auto it = files->begin(); it != files->end() && whole; ++it) whole = brindlex::factsFromJson(*it).has_value();
  if (files && files->is_object()) {
    for (auto it = files->begin(); it != files->end(); ++it) {
      auto want = brindlex::factsFromJson(*it);
      int64_t sz = want ? want->size : 0, mt = want ? want->mtime : 0;
      auto got = idx->get(it.key(), brindlex::vfs::FileInfo::file(it.key(), sz, mt));
      if (whole && !(got && *got == *want)) __builtin_trap();
      if (!whole && got) __builtin_trap();
    }
  }
  ::unlink((meta + "/index.json").c_str());
  ::rmdir(meta.c_str());
  ::rmdir(folder.c_str());
  return 0;
}
