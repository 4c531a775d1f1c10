// Capture facts read from one TIFF block (an EXIF segment, a HEIF EXIF item,
// the head of a RAW file) and their completion into a Meta.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/media/meta.h"
#include "core/media/tiff.h"

namespace brindlex {

struct exifInfo {
  uint16_t Orient = 1;    // 1 to 8; 1 when absent or out of range
  std::string Make;       // trimmed
  std::string Model;      // trimmed
  std::string Serial;     // maker note, else Exif tag 42033
  uint32_t Shutter = 0;   // shutter count from the maker note; 0 when unknown
  std::string DTO;        // DateTimeOriginal as stored
  std::string SubSec;     // SubSecTimeOriginal, trimmed
  std::vector<AFBox> AF;  // focus boxes in the stored orientation
  uint32_t pixW = 0;      // Exif PixelXDimension
  uint32_t pixH = 0;      // Exif PixelYDimension

  // DateTimeOriginal, SubSecTimeOriginal and (when still empty) the serial
  // number from an Exif directory.
  void readExifIFD(const tiffReader& r, const std::vector<ifdEntry>& entries);
  // The Meta of a picture of width × height in stored orientation: size as
  // displayed, capture time, camera, shot identity and upright focus boxes.
  Meta finish(int width, int height, int orientation) const;

  // Maker notes (maker_notes.cpp). The reader is that of the Exif block the
  // MakerNote entry lies in; Make, pixW and pixH must be set already.
  void readMakerNote(const tiffReader& r, const ifdEntry& note);
  void readCanonMakerNote(const tiffReader& r, const std::vector<ifdEntry>& entries);
  void nikonAFInfo2(const tiffReader& r, std::string_view data);
  void sonyFocusLocation(const tiffReader& r, std::string_view data);
  void fujiFocusPixel(const tiffReader& r, std::string_view data);
  void olympusAFPoint(const tiffReader& r, const ifdEntry& e);
  void canonAFInfo2(const tiffReader& r, std::string_view data);
};

// Whether b starts with a plausible Nikon focus block: picture size, area
// centre and area size, six 16-bit numbers in r's byte order.
bool nikonAFBlockOK(const tiffReader& r, std::string_view b);

// The capture facts of a TIFF block; orientation 1 and nothing else when it
// is not TIFF.
exifInfo parseExifTIFF(std::string_view block);

// A box of the stored picture turned into display orientation.
AFBox rotateBox(int orientation, AFBox b);

// DateTimeOriginal and SubSecTimeOriginal as milliseconds since 1970 (the
// wall clock read as UTC) and "YYYY-MM-DD hh:mm:ss[.fff]"; 0 and empty when
// the date does not parse.
std::pair<int64_t, std::string> captureTime(std::string_view dateTime, std::string_view subSec);

}  // namespace brindlex
