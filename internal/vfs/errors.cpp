#include "internal/vfs/errors.h"

#include <array>
#include <string>

namespace brindlex::vfs {

namespace {

// The operation words of path and link errors, here and in the platform's
// file functions. Only errors whose text begins with one of them count as
// path errors, so a wrapped sentence like "reading x: ..." is kept whole.
constexpr std::array<std::string_view, 28> kOps = {
    "open",    "stat",      "lstat",     "fstat",  "readdir", "readdirent", "mkdir",
    "remove",  "removeall", "chtimes",   "rename", "link",    "write",      "read",
    "sync",    "close",     "seek",      "truncate", "createtemp", "unlinkat", "openat",
    "fstatat", "readlink",  "symlink",   "chmod",  "chown",   "utimes",     "flock"};

bool knownOp(std::string_view w) {
  for (auto op : kOps)
    if (op == w) return true;
  return false;
}

// Whether e reads "<op> <paths>: <cause's message>" for a known op.
bool looksLikePathError(const Error& e) {
  const Error* c = e.cause();
  if (!c) return false;
  const std::string& m = e.message();
  const std::string& inner = c->message();
  if (m.size() < inner.size() + 2) return false;
  size_t headLen = m.size() - inner.size() - 2;
  if (m.compare(headLen, 2, ": ") != 0 || m.compare(headLen + 2, std::string::npos, inner) != 0) return false;
  std::string_view head(m.data(), headLen);
  size_t sp = head.find(' ');
  if (sp == std::string_view::npos || sp + 1 >= head.size()) return false;
  return knownOp(head.substr(0, sp));
}

}  // namespace

bool isPathError(const Error& err) {
  for (const Error* e = &err; e; e = e->cause())
    if (looksLikePathError(*e)) return true;
  return false;
}

Error innerError(const Error& err) {
  for (const Error* e = &err; e; e = e->cause())
    if (looksLikePathError(*e)) return *e->cause();
  return err;
}

Error pathErr(std::string_view op, std::string_view path, const Error& err) {
  return pathError(op, path, innerError(err));
}

Error linkErr(std::string_view op, std::string_view oldPath, std::string_view newPath, const Error& err) {
  Error inner = innerError(err);
  std::string msg = fmt::format("{} {} {}: {}", op, oldPath, newPath, inner.message());
  return Error(std::move(msg), std::move(inner));
}

Error errNotExist() { return Error("file does not exist", ErrKind::NotExist); }
Error errExist() { return Error("file already exists", ErrKind::Exist); }
Error errClosed() { return Error("file already closed", ErrKind::Closed); }
Error errUnsupported() { return Error("unsupported operation", ErrKind::Unsupported); }

}  // namespace brindlex::vfs
