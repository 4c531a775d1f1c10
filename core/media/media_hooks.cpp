/*
 * Builds one table of JPEG and TIFF functions on the first call and returns that same table
 * afterwards.
 */
#include "core/media/media_hooks.h"

#include "core/media/jpeg_preview.h"
#include "core/media/tiff.h"

namespace brindlex {

const MediaHooks& mediaHooks() {
  static const MediaHooks h = [] {
    MediaHooks m;
    m.walkJPEG = walkJPEG;
    m.jpegSizeAt = jpegSizeAt;
    m.withOrientation = withOrientation;
    m.tiffOrientation = [](std::string_view t) -> std::optional<int> {
      auto r = newTIFFReader(t);
      // A block the reader rejects yields nullopt, not a default orientation.
      if (!r.ok()) return std::nullopt;
      return int(r->orientation());
    };
    return m;
  }();
  return h;
}

}  // namespace brindlex
