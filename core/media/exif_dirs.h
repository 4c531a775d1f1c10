// Finding the EXIF directories of a file, whatever kind of file holds them.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/media/tiff.h"
#include "internal/base/reader.h"

namespace brindlex {

// The primary, Exif and GPS directories of the file at path, found by its
// extension. Never fails: what cannot be read is absent.
exifDirs readExifDirs(const std::string& path);
// The same over an open file; ext is the lower-case extension without the dot.
exifDirs readExifDirsFrom(ReaderAt& r, std::string_view ext);

// The TIFF block of the first EXIF segment of the JPEG stream at start, or nothing.
std::optional<std::string> jpegExifTIFF(ReaderAt& r, int64_t start);

}  // namespace brindlex
