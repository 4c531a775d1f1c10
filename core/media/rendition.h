// A rendered picture: encoded bytes and their media type. Never changed once
// made, so the render cache and every reply may share one.
#pragma once
#include <string>

namespace brindlex {

struct Rendition {
  std::string Data;
  std::string MIME;
};

}  // namespace brindlex
