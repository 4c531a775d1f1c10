// How the media readers open a file by path: the one place that will move to
// the file layer once it hands out readers.
#pragma once
#include <memory>
#include <string>

#include "internal/base/reader.h"

namespace brindlex {

Result<std::unique_ptr<ReaderAt>> openMedia(const std::string& path);

}  // namespace brindlex
