#include "core/media/media_file.h"

namespace brindlex {

Result<std::unique_ptr<ReaderAt>> openMedia(const std::string& path) {
  auto f = LocalFileReader::open(path);
  if (!f) return f.error();
  return std::unique_ptr<ReaderAt>(std::move(*f));
}

}  // namespace brindlex
