// The EXIF block of a frame saved from a clip, and putting an EXIF block
// into JPEG bytes.
#pragma once
#include <string>
#include <string_view>

namespace brindlex {

// "Exif\0\0" and a little-endian TIFF structure: description, make and model
// when given, orientation 1, software "Brindlex", and with a capture time
// (EXIF date form) the date and the sub-seconds in an Exif IFD.
std::string frameExif(const std::string& make, const std::string& model, const std::string& captureTime,
                      const std::string& subSec, const std::string& description);
// The JPEG with an APP1 segment holding the block after a leading APP0 (else
// after SOI); unchanged when the block does not fit in one segment.
std::string insertAPP1(std::string_view jpeg, std::string_view block);

}  // namespace brindlex
