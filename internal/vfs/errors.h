// The file layer's errors. Callers match them by kind through any wrapping:
// err.is(ErrKind::NotExist), Exist, Closed, Unsupported, CrossDevice.
#pragma once
#include <string_view>

#include "internal/base/error.h"

namespace brindlex::vfs {

// A path error "op path: inner". When err already is (or wraps) a path error,
// only its inner error is kept, so the text names the caller's path and not
// a backend's.
Error pathErr(std::string_view op, std::string_view path, const Error& err);
// A link error "op old new: inner", keeping the inner error of a path error.
Error linkErr(std::string_view op, std::string_view oldPath, std::string_view newPath, const Error& err);
// The inner error of the first path or link error in err's chain; err itself
// when there is none.
Error innerError(const Error& err);
// Whether err is a path or link error made by this layer or a backend.
bool isPathError(const Error& err);

Error errNotExist();     // "file does not exist"
Error errExist();        // "file already exists"
Error errClosed();       // "file already closed"
Error errUnsupported();  // "unsupported operation"

}  // namespace brindlex::vfs
