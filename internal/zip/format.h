// The zip container's records, shared by the readers and the writer.
#pragma once
#include <cstdint>
#include <string>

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

}  // namespace brindlex::zip
