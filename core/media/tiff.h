// The one reader of TIFF structures (TIFF files, EXIF blocks, TIFF-based RAW
// files, MPF indexes). Every offset and length is checked against the block
// before it is read; damage gives an empty answer, never a read outside it.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace brindlex {

// One directory entry, copied out of its block.
struct ifdEntry {
  uint16_t Tag = 0;
  uint16_t Type = 0;
  uint32_t Count = 0;
  std::array<unsigned char, 4> Value{};  // inline data, or the data's offset
};

struct ifdList {
  std::vector<ifdEntry> entries;
  uint32_t next = 0;  // offset of the next directory (0: none)
};

// The size of one value of a TIFF type; 0 for types without data.
int tiffTypeSize(uint16_t type);

// A read-only view of one TIFF block; offsets count from its first byte.
class tiffReader {
 public:
  enum class Order { Little, Big };

  std::string_view b;
  Order bo = Order::Little;

  uint32_t firstIFD() const { return u32(b.data() + 4); }
  Result<ifdList> readIFD(uint32_t off) const;

  // count × type size bytes, inline or at the entry's offset; empty when the
  // data would lie outside the block or the type has no data.
  std::string_view bytes(const ifdEntry& e) const;
  // The text of bytes up to the first zero byte.
  std::string_view str(const ifdEntry& e) const;
  // The first value when inline: 16 bits for SHORT, else all 32 bits.
  uint32_t uint(const ifdEntry& e) const;
  // The i-th rational; nothing when the data is short or the denominator 0.
  std::optional<double> rational(const ifdEntry& e, size_t i) const;
  // Tag 274 of the first directory, 1 when unreadable, missing or out of range.
  uint16_t orientation() const;

  uint16_t u16(const void* p) const;
  uint32_t u32(const void* p) const;
  uint32_t valueOffset(const ifdEntry& e) const { return u32(e.Value.data()); }

 private:
  friend Result<tiffReader> newTIFFReader(std::string_view, std::shared_ptr<const std::string>);
  std::shared_ptr<const std::string> keep_;  // owns b when set
};

// A reader over data (not copied: it must outlive the reader), or "bad TIFF data".
Result<tiffReader> newTIFFReader(std::string_view data, std::shared_ptr<const std::string> owner = nullptr);
// A reader that owns its bytes.
Result<tiffReader> ownTIFFReader(std::string data);

// The first entry with the tag, or nullptr.
const ifdEntry* findTag(const std::vector<ifdEntry>& entries, uint16_t tag);

// One directory with the block it lies in.
struct exifDir {
  tiffReader r;
  std::vector<ifdEntry> entries;
  const ifdEntry* find(uint16_t tag) const { return findTag(entries, tag); }
};

// The primary (IFD0), Exif and GPS directories of a file, each maybe absent.
struct exifDirs {
  std::optional<exifDir> primary;
  std::optional<exifDir> exif;
  std::optional<exifDir> gps;

  // Fills the three directories from one TIFF block; the pointers of IFD0 lead
  // to the other two, and no next-directory chain is followed.
  void fromTIFF(std::string block);

  std::string str0(uint16_t tag) const;
  std::string strE(uint16_t tag) const;
  std::optional<double> ratE(uint16_t tag) const;
  std::optional<uint32_t> intE(uint16_t tag) const;
  // Signed decimal degrees (latitude: 2, 1; longitude: 4, 3); nothing when
  // absent, damaged or exactly 0.
  std::optional<double> gpsCoord(uint16_t valueTag, uint16_t refTag) const;
};

// The directory at off of a block, as an exifDir.
std::optional<exifDir> dirAt(const tiffReader& r, uint32_t off);

}  // namespace brindlex
