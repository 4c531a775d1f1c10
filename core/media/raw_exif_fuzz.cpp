// The CR3, RAF and TIFF-based RAW readers on the same bytes.
#include <string>

#include "core/media/raw_exif.h"

using namespace brindlex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemReader r(std::string(reinterpret_cast<const char*>(data), size));
  for (exifRead x : {cr3ExifFrom(r), rafExifFrom(r), tiffExifFrom(r)}) (void)x.info.finish(100, 50, x.info.Orient);
  return 0;
}
