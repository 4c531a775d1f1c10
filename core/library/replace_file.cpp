#include "core/library/replace_file.h"

#include "internal/base/crypto.h"
#include "internal/vfs/vfs.h"

namespace brindlex {

Status writeReplace(const std::string& path, std::string_view data, unsigned mode) {
  if (vfs::IsVolume(path)) return vfs::WriteFile(path, data, mode);
  // A name of its own per write, so two writers never share a half-written file.
  std::string tmp = path + ".tmp-" + hexEncode(randomBytes(4));
  auto f = vfs::OpenFile(tmp, O_WRONLY | O_CREAT | O_EXCL, mode);
  if (!f.ok()) return f.error();
  Status s = (*f)->WriteString(data);
  if (s.ok()) s = (*f)->Sync();
  Status c = (*f)->Close();
  if (s.ok()) s = c;
  if (s.ok()) s = vfs::Rename(tmp, path);
  if (!s.ok()) (void)vfs::Remove(tmp);
  return s;
}

}  // namespace brindlex
