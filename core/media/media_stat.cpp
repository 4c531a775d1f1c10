#include "core/media/media_stat.h"

#include <sys/stat.h>

#include <cerrno>

namespace brindlex {

Result<mediaStat> statMedia(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return pathErrno("stat", path, errno);
  mediaStat s;
  s.size = int64_t(st.st_size);
  s.modTimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  s.regular = S_ISREG(st.st_mode);
  return s;
}

}  // namespace brindlex
