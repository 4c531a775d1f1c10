// The Meta of a JPEG stream, its JSON and text forms, and capture times.
#include <string>

#include "core/media/exif_info.h"
#include "core/media/meta.h"

using namespace brindlex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  MemReader r(bytes);
  if (auto m = jpegMetaFrom(r)) {
    (void)jsonEncode(metaJson(*m));
    (void)m->String();
  }
  size_t cut = size > 0 ? data[0] % (size + 1) : 0;
  (void)captureTime(std::string_view(bytes).substr(0, cut), std::string_view(bytes).substr(cut));
  return 0;
}
