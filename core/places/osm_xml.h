// The .osm XML reader: one streaming pass over the tokens, with node
// coordinates read from the file or inline in the nd elements (Overpass).
#pragma once
#include <functional>
#include <string_view>

#include "core/places/osm_pbf.h"

namespace brindlex {

// Reads up to n bytes into buf; 0 at the end of input.
using byteReader = std::function<Result<size_t>(char* buf, size_t n)>;

Result<osmData> readOSMXML(const byteReader& read);
Result<osmData> readOSMXML(std::string_view bytes);

}  // namespace brindlex
