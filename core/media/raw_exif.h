// Capture facts of RAW files, read for the export: CR3 (Canon's box format),
// RAF (Fujifilm, an embedded JPEG) and the TIFF-based formats.
#pragma once
#include <string>

#include "core/media/exif_info.h"
#include "internal/base/reader.h"

namespace brindlex {

// The facts read, and the error that ended the reading (the facts then hold
// what came before it, at least orientation 1).
struct exifRead {
  exifInfo info;
  Status err;
};

exifRead cr3Exif(const std::string& path);
exifRead rafExif(const std::string& path);
exifRead tiffExif(const std::string& path);

exifRead cr3ExifFrom(ReaderAt& r);
exifRead rafExifFrom(ReaderAt& r);
exifRead tiffExifFrom(ReaderAt& r);

}  // namespace brindlex
