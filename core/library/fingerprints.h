// Cheap content fingerprints of a file: the head hash (the start of the file
// plus the first bytes of its picture data, wherever the metadata ends) and
// the sample hash (three small samples). They read at most about 80 KiB of a
// file (TIFF-structured files up to 256 KiB more to find their picture data),
// whatever its size.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/reader.h"

namespace brindlex {

// What the file index knows of one file.
struct fileFacts {
  int64_t size = 0;
  int64_t mtime = 0;  // Unix nanoseconds
  std::string headsha256;
  std::string samplesha256;  // JSON key "3samplesha256"
  std::string sha256;        // never computed; kept while the file is unchanged
  std::string taken;         // capture time text of the file's Meta
  std::string camera;
  int w = 0;
  int h = 0;
  bool operator==(const fileFacts&) const = default;
};

Json factsJson(const fileFacts& f);
// Nothing when j is not an object of that shape.
std::optional<fileFacts> factsFromJson(const Json& j);

// SHA-256 (hexadecimal) over the size and the head of the file, including up
// to 4096 bytes of its picture data when their start is known.
std::string headHash(ReaderAt& r, int64_t size);
// SHA-256 (hexadecimal) over the size and 4096 bytes at the start, middle and
// end (the whole file up to 12 KiB).
std::string sampleHash(ReaderAt& r, int64_t size);

// Where the picture data starts (JPEG scan data, the largest TIFF image's
// strips or tiles, the payload of the first top-level "mdat" box), or -1.
int64_t imageDataOffset(ReaderAt& r, int64_t size);
int64_t jpegScanStart(ReaderAt& r, int64_t size);
int64_t tiffDataStart(ReaderAt& r, int64_t size);

// Size, modification time and both hashes of the file, read through the file layer.
Result<fileFacts> quickFacts(const std::string& path);

// Makes the shared fingerprint hook answer head and sample hash; once at start.
void installFingerprintHook();

}  // namespace brindlex
