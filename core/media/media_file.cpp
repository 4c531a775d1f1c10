#include "core/media/media_file.h"

#include "internal/vfs/vfs.h"

namespace brindlex {

// Through the file layer, so pictures on a mounted destination read the same way.
Result<std::unique_ptr<ReaderAt>> openMedia(const std::string& path) {
  auto f = vfs::Open(path);
  if (!f) return f.error();
  return std::unique_ptr<ReaderAt>(std::move(*f));
}

}  // namespace brindlex
