// How the media readers open a file by path: through the file layer, the one
// place that decides where the bytes come from.
#pragma once
#include <memory>
#include <string>

#include "internal/base/reader.h"

namespace brindlex {

Result<std::unique_ptr<ReaderAt>> openMedia(const std::string& path);

}  // namespace brindlex
