// The content-fingerprint function that cloud volumes and the photo library
// share: two hexadecimal texts (a head hash and a sample hash) for a
// random-access reader of a given size. The default returns two empty texts;
// the library installs its file-index fingerprints at start.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "internal/base/reader.h"

namespace brindlex {

using FingerprintFunc = std::function<std::pair<std::string, std::string>(ReaderAt& r, int64_t size)>;

// An empty function restores the default.
void setFingerprintHook(FingerprintFunc f);
// Calls the installed function.
std::pair<std::string, std::string> fingerprintHook(ReaderAt& r, int64_t size);

}  // namespace brindlex
