// Reads the central directory of an archive held in a file (any ReaderAt),
// ZIP64 records included, without reading the entries' data. Every offset and
// size is checked against the file, as the in-memory reader does.
#pragma once
#include <cstdint>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/reader.h"
#include "internal/zip/format.h"

namespace brindlex::zip {

struct Directory {
  std::vector<Entry> entries;  // in the directory's order
  uint64_t offset = 0, size = 0;  // of the central directory
  bool zip64 = false;             // the end record points to ZIP64 records
};

Result<Directory> readDirectory(ReaderAt& r);

}  // namespace brindlex::zip
