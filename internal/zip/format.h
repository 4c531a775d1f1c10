// The zip container's records, shared by the readers and the writer.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace brindlex::zip {

inline constexpr uint32_t kLocalHeaderSig = 0x04034b50;
inline constexpr uint32_t kCentralHeaderSig = 0x02014b50;
inline constexpr uint32_t kEndRecordSig = 0x06054b50;
inline constexpr uint32_t kEnd64LocatorSig = 0x07064b50;
inline constexpr uint32_t kEnd64RecordSig = 0x06064b50;
inline constexpr uint32_t kDescriptorSig = 0x08074b50;
inline constexpr size_t kEnd64LocatorLen = 20;
inline constexpr size_t kEnd64RecordLen = 56;
inline constexpr uint16_t kZip64ExtraId = 0x0001;
inline constexpr size_t kLocalHeaderLen = 30;
inline constexpr size_t kCentralHeaderLen = 46;
inline constexpr size_t kEndRecordLen = 22;

inline constexpr uint16_t kStored = 0;
inline constexpr uint16_t kDeflated = 8;

inline constexpr uint16_t kFlagEncrypted = 0x0001;
inline constexpr uint16_t kFlagDescriptor = 0x0008;  // sizes and CRC follow the data
inline constexpr uint16_t kFlagUTF8 = 0x0800;

// The operating systems of "version made by" whose external attributes carry a Unix mode.
inline constexpr uint8_t kCreatorUnix = 3;
inline constexpr uint8_t kCreatorMacOSX = 19;

// Little-endian fields, read from a record the caller has bounds-checked.
inline uint16_t le16(std::string_view b, size_t at) { return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8); }
inline uint32_t le32(std::string_view b, size_t at) { return uint32_t(le16(b, at)) | uint32_t(le16(b, at + 2)) << 16; }
inline uint64_t le64(std::string_view b, size_t at) { return uint64_t(le32(b, at)) | uint64_t(le32(b, at + 4)) << 32; }
inline void put16(std::string& s, uint16_t v) {
  s += char(v & 0xFF);
  s += char(v >> 8);
}
inline void put32(std::string& s, uint32_t v) {
  put16(s, uint16_t(v));
  put16(s, uint16_t(v >> 16));
}
inline void put64(std::string& s, uint64_t v) {
  put32(s, uint32_t(v));
  put32(s, uint32_t(v >> 32));
}

// One entry as the central directory records it.
struct Entry {
  std::string name;  // as stored, "/"-separated; a folder ends with "/"
  uint16_t creatorVersion = 0;  // "version made by": creator OS in the high byte
  uint16_t flags = 0;
  uint16_t method = kStored;
  uint16_t modTime = 0, modDate = 0;  // MS-DOS form
  uint32_t crc32 = 0;
  uint64_t compressedSize = 0;
  uint64_t size = 0;
  uint64_t headerOffset = 0;  // of the local header
  uint32_t externalAttrs = 0;
  uint64_t dataOffset = 0;  // where the entry's (compressed) bytes begin; set by the reader
  uint64_t recordEnd = 0;   // just past its data and any data descriptor; set by readDirectory

  bool isDir() const { return !name.empty() && name.back() == '/'; }
  // The Unix permission and type bits, or 0 when the creator recorded none.
  uint32_t unixMode() const {
    uint8_t os = uint8_t(creatorVersion >> 8);
    if (os != kCreatorUnix && os != kCreatorMacOSX) return 0;
    return externalAttrs >> 16;
  }
  // Whether the entry carries any execute permission.
  bool executable() const { return (unixMode() & 0111) != 0; }
};

// The lengths of a central directory record's variable parts.
struct CentralLens {
  uint64_t name = 0, extra = 0, comment = 0;
  uint64_t record() const { return kCentralHeaderLen + name + extra + comment; }
};

// The fixed fields of the central directory record at p of c, whose
// kCentralHeaderLen bytes the caller has checked are there.
inline CentralLens readCentralFixed(std::string_view c, uint64_t p, Entry& e) {
  e.creatorVersion = le16(c, p + 4);
  e.flags = le16(c, p + 8);
  e.method = le16(c, p + 10);
  e.modTime = le16(c, p + 12);
  e.modDate = le16(c, p + 14);
  e.crc32 = le32(c, p + 16);
  e.compressedSize = le32(c, p + 20);
  e.size = le32(c, p + 24);
  e.externalAttrs = le32(c, p + 38);
  e.headerOffset = le32(c, p + 42);
  return {le16(c, p + 28), le16(c, p + 30), le16(c, p + 32)};
}

}  // namespace brindlex::zip
