#pragma once
#include <string>

#include "core/frame/version.h"

namespace brindlex {

// The RAW engine's name, shown with the version.
const std::string& rawEngine();

}  // namespace brindlex
