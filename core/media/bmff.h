// Box walking for ISO base media files (MP4, QuickTime, HEIF, CR3).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/reader.h"

namespace brindlex {

struct bmffBox {
  std::string Type;  // the four type bytes as they stand
  int64_t Off = 0;   // file offset of the box's first byte
  int64_t Size = 0;  // whole box, header included, clamped to its parent
  int64_t Body = 0;  // file offset of the payload
  int64_t end() const { return Off + Size; }
};

// The boxes that follow each other from start to end. Never fails: a damaged
// or truncated structure just ends the list early (and at most 10,000 boxes).
std::vector<bmffBox> bmffBoxes(ReaderAt& r, int64_t start, int64_t end);

// Up to count bytes at off. A count of 0 or less or above 64 MiB gives
// nothing; a short read gives what was read; read errors give what came before.
std::string readAt(ReaderAt& r, int64_t off, int64_t count);

}  // namespace brindlex
