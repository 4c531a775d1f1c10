// Short camera names and the identity of one exposure.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace brindlex {

// "IOS" for Apple phones and tablets, "And" for Android phones, else empty.
std::string phoneKind(std::string_view make, std::string_view model);
// The short camera name from EXIF make and model ("Z6ii", "R5", "IOS").
std::string shortModel(std::string_view make, std::string_view model);
// The identity of one exposure, shared by every copy of it; empty when unknown.
std::string shotID(std::string_view shortName, std::string_view serial, uint32_t shutter,
                   std::string_view dto, std::string_view subSec);

}  // namespace brindlex
