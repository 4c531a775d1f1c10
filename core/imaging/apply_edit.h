// A photo's edit applied to its decoded picture: quarter turns clockwise,
// then a crop counted in the turned picture. One pass over the kept pixels.
#pragma once
#include <vector>

#include "core/imaging/image.h"

namespace brindlex {

// Four fractions x, y, w, h with x, y >= 0, w, h > 0.001 and x + w, y + h
// at most 1.0001 (a little slack for rounding in the browser).
bool validCrop(const std::vector<double>& crop);

// The picture turned by rot (90, 180 or 270 degrees clockwise; anything else
// leaves it) and cut to a valid crop; a crop that rounds to nothing leaves
// the turned picture whole. Works only on its arguments.
Picture applyEdit(const Picture& p, int rot, const std::vector<double>& crop);

}  // namespace brindlex
