// The test a file name sent by a browser must pass before it is joined to a
// photo folder.
#pragma once
#include <string_view>

namespace brindlex {

// Whether a picture name from a request names a file of a photo folder and
// nothing else: one part, or two joined by "/" when the second is a DxO
// output; no empty part, no part starting with "." (so no ".."). Where "\"
// separates folders (Windows) no part may hold one; on Linux it is an
// ordinary character of a name.
bool safeName(std::string_view name);

}  // namespace brindlex
