/*
 * Reduces the file layer's stat to size, modification time and a regular-file flag, passing its
 * error on if it fails.
 */
#include "core/media/media_stat.h"

#include "internal/vfs/vfs.h"

namespace brindlex {

Result<mediaStat> statMedia(const std::string& path) {
  auto fi = vfs::Stat(path);
  if (!fi) return fi.error();
  mediaStat s;
  s.size = fi->size;
  s.modTimeNs = fi->modTimeNs;
  s.regular = fi->isRegular();
  return s;
}

}  // namespace brindlex
