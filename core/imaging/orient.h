// Turning a picture upright by its EXIF orientation (one pass, row bands).
#pragma once
#include "core/imaging/image.h"

namespace brindlex {

// The picture upright for EXIF orientation 2 to 8 (a raster; sides swap for
// 5 to 8); any other value returns the picture itself.
Picture orient(const Picture& p, int orientation);

}  // namespace brindlex
