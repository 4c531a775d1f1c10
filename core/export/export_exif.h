// The small EXIF block of a re-encoded export: camera, corrected capture
// time, credits, version identifier, orientation 1 and, unless left out, the
// location. Little-endian TIFF behind "Exif\0\0", ready for an APP1 segment.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace brindlex {

// One directory entry while the block is built. ptr 1 and 2 mark the
// pointers to the Exif and GPS directories, which have no bytes of their own.
struct ent {
  uint16_t tag = 0;
  uint16_t typ = 0;  // 1 BYTE, 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL
  uint32_t count = 0;
  std::string val;
  int ptr = 0;
};

// Empty texts leave their entries out; the sub-second goes in only with a
// capture time. It cannot fail.
std::string exportExif(std::string_view make, std::string_view model, std::string_view captureTime,
                       std::string_view subSec, std::string_view description, std::string_view artist,
                       std::string_view copyright, std::string_view uniqueID, std::string_view bodySerial,
                       bool hasLocation, double latitude, double longitude);

}  // namespace brindlex
