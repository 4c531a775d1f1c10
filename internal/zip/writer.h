// Writes zip archives as a stream: entries one after another, then the central directory
// and the end record, with ZIP64 records wherever sizes, offsets or the
// entry count need them. Bytes go to an output function, so the writer never
// knows where the archive lives. A deflated entry is followed by a data
// descriptor; a stored entry whose size and CRC-32 the caller gives carries
// them in its local header, as streaming readers (funzip) need.
#pragma once
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/zip/format.h"

namespace brindlex::zip {

class Writer {
 public:
  using Out = std::function<Status(const void* p, size_t n)>;
  // base is the offset of the first byte written within the whole file.
  explicit Writer(Out out, uint64_t base = 0);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // The content of an entry, known before it is written.
  struct Sum {
    uint64_t size = 0;
    uint32_t crc = 0;
  };
  // Starts an entry, ending the one before. mod's zero time gives no date.
  // sizeHint, when known, lets an entry of 4 GiB or more carry ZIP64 sizes.
  // With sum, the entry's header holds its CRC-32 and sizes and no data
  // descriptor follows (stored entries only); the data written must match it.
  Status create(const std::string& name, std::chrono::system_clock::time_point mod, uint16_t method,
                std::optional<uint64_t> sizeHint = std::nullopt, std::optional<Sum> sum = std::nullopt);
  Status write(const void* p, size_t n);
  // Ends the open entry now (create and close also do), so that a content
  // that does not match its sum fails here.
  Status finishEntry() { return endEntry(); }
  // Gives up the open entry after a failed write: its bytes stay in the
  // stream, unreferenced, and the directory leaves it out.
  void drop();
  // Copies an entry of another archive as it is stored: raw holds its local
  // header, data and any data descriptor, e gives its central record.
  using Feed = std::function<Status(const Out& out)>;
  Status copy(const Entry& e, const Feed& raw);
  // Ends the last entry and writes the central directory and the end record.
  Status close();
  // Bytes handed to the output so far.
  uint64_t written() const { return offset_ - base_; }

 private:
  struct central {
    Entry e;
    bool zip64Local = false;
    std::optional<Sum> sum;  // given up front: no data descriptor
  };
  Status emit(const void* p, size_t n);
  Status send(const void* p, size_t n);  // to the output; a failure breaks the writer for good
  Status flushBuf();
  Status endEntry();
  Status put(const void* p, size_t n);  // entry data, counted and checksummed

  Out out_;
  uint64_t base_;
  uint64_t offset_;  // offset of the next byte within the whole file
  std::string buf_;
  std::vector<central> dir_;
  bool open_ = false, deflating_ = false, closed_ = false;
  std::optional<Error> broken_;  // the output's first failure, answered to every later call
  z_stream z_{};
  bool zInit_ = false;
  uLong crc_ = 0;
  uint64_t size_ = 0, comp_ = 0;
};

// MS-DOS date and time of t in local time; both 0 for the zero time.
void dosTime(std::chrono::system_clock::time_point t, uint16_t* date, uint16_t* time);

}  // namespace brindlex::zip
