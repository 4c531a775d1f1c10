// Reads zip archives held in memory: the end record and central directory,
// stored and deflated entries, each checked against its CRC-32. Every offset
// and size is checked against the archive before it is used, and an entry's
// bytes never come from outside its own stretch of the archive.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/reader.h"
#include "internal/zip/format.h"

namespace brindlex::zip {

class Archive {
 public:
  // Reads the directory of the archive in bytes, which must outlive the Archive.
  static Result<Archive> open(std::string_view bytes);

  const std::vector<Entry>& entries() const { return entries_; }
  // The first entry named exactly name, or nullptr.
  const Entry* find(std::string_view name) const;
  std::string_view bytes() const { return bytes_; }

  // Hands the entry's content to sink piece by piece, checking its size and
  // CRC-32 at the end; a sink error stops the read and is returned. An entry
  // larger than cap bytes fails before anything is read.
  using Sink = std::function<Status(std::string_view)>;
  Status stream(const Entry& e, uint64_t cap, const Sink& sink) const;
  // The whole content of an entry of at most cap bytes.
  Result<std::string> read(const Entry& e, uint64_t cap) const;
  // The content of the entry named exactly name.
  Result<std::string> read(std::string_view name, uint64_t cap) const;

 private:
  std::string_view bytes_;
  std::vector<Entry> entries_;
};

// Hands the stored or compressed bytes in of entry e to sink as its content,
// checking its size and CRC-32 at the end.
Status streamData(const Entry& e, std::string_view in, const Archive::Sink& sink);
// The content of entry e of the archive r, as readDirectory gave it, of at most cap bytes.
Result<std::string> readEntry(ReaderAt& r, const Entry& e, uint64_t cap);

}  // namespace brindlex::zip
