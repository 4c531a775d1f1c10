/*
 * Turns an errno value into an Error with a readable text and an ErrKind, and wraps it under an
 * operation and a path. pathErrno passes the result of errnoError to pathError. The wrapper then
 * carries the full sentence while the kind stays on the cause, where Error::is finds it.
 */
#include "internal/base/error.h"

#include <cerrno>
#include <cstring>

namespace brindlex {

namespace {
// Go's texts for the common failures, which users and tests know.
std::string errnoText(int err) {
  switch (err) {
    case ENOENT: return "no such file or directory";
    case EEXIST: return "file exists";
    case EACCES: return "permission denied";
    case EPERM: return "operation not permitted";
    case EXDEV: return "invalid cross-device link";
    case ENOTDIR: return "not a directory";
    case EISDIR: return "is a directory";
    case ENOTEMPTY: return "directory not empty";
    case ENOSPC: return "no space left on device";
    default: {
      std::string s = std::strerror(err);
      if (!s.empty()) s[0] = char(std::tolower((unsigned char)s[0]));
      return s;
    }
  }
}
}  // namespace

Error errnoError(int err) {
  // A number without a case below keeps None: EIO, for one, has a text but no kind to test for.
  ErrKind k = ErrKind::None;
  switch (err) {
    case ENOENT: k = ErrKind::NotExist; break;
    case EEXIST: case ENOTEMPTY: k = ErrKind::Exist; break;
    case EXDEV: k = ErrKind::CrossDevice; break;
    case EACCES: case EPERM: k = ErrKind::Permission; break;
    case ENOSYS: case ENOTSUP: k = ErrKind::Unsupported; break;
    case EBADF: k = ErrKind::Closed; break;
    default: break;
  }
  return Error(errnoText(err), k);
}

Error pathError(std::string_view op, std::string_view path, Error cause) {
  // Built first, because the next line moves cause away.
  std::string msg = fmt::format("{} {}: {}", op, path, cause.message());
  return Error(std::move(msg), std::move(cause));
}

Error pathErrno(std::string_view op, std::string_view path, int err) {
  return pathError(op, path, errnoError(err));
}

}  // namespace brindlex
