#include "core/media/media_file.h"

#include "internal/vfs/vfs.h"

namespace brindlex {

// Through the file layer, so pictures on a mounted destination read the same
// way; only a regular file at the name itself, never what a link points at.
Result<std::unique_ptr<ReaderAt>> openMedia(const std::string& path) {
  auto f = vfs::OpenRegular(path);
  if (!f) return f.error();
  return std::unique_ptr<ReaderAt>(std::move(*f));
}

}  // namespace brindlex
