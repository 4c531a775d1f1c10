// How the media readers stat a file by path: through the file layer, like
// openMedia (media_file.h).
#pragma once
#include <cstdint>
#include <string>

#include "internal/base/error.h"

namespace brindlex {

struct mediaStat {
  int64_t size = 0;
  int64_t modTimeNs = 0;  // Unix nanoseconds
  bool regular = false;
};

Result<mediaStat> statMedia(const std::string& path);

}  // namespace brindlex
