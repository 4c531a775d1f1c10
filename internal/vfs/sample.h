// Content fingerprints: a file's size with a SHA-256 over the whole file up
// to 192 KiB, else over three 64 KiB blocks (beginning, middle, end). They
// are stored in manifests and compared across runs, so the computation and
// the text form are fixed: the same bytes always give the same text.
#pragma once
#include <cstdint>
#include <string>

#include "internal/base/error.h"
#include "internal/base/reader.h"

namespace brindlex::vfs {

// A fingerprint: the size in bytes and the digest as 64 lower-case hex digits.
struct sampled {
  int64_t size = 0;
  std::string sample;
  bool operator==(const sampled&) const = default;
};

// The fingerprint of size bytes of r (size as the caller knows it; it is
// neither hashed nor checked against what the reads return).
Result<sampled> sampleOf(ReaderAt& r, int64_t size);
// The fingerprint of a file through the file layer: at most three reads at
// offsets, also on a mounted backend.
Result<sampled> sampleFile(const std::string& path);

}  // namespace brindlex::vfs
