/*
 * Sends path operations either to the local file system or to the backend mounted over the path.
 * An operation first turns away paths it cannot serve, then asks resolve() which side the path
 * belongs to, and errors are worded with the path the caller gave. Changes pass a numbered fault
 * point so that tests can make them fail, and removals and renames ask a process-wide guard before
 * touching anything. When a removal or rename succeeds, the marks kept for its paths are dropped
 * afterwards. A rename between two different sides becomes a copy followed by removal of the
 * source.
 */
#include "internal/vfs/vfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "internal/base/files.h"
#include "internal/vfs/detail.h"
#include "internal/vfs/testhooks.h"

namespace brindlex::vfs {

namespace detail {

namespace {
// Allocated once and never freed, so the slot stays usable for code that still runs while static
// objects are being destroyed at exit.
std::atomic<std::shared_ptr<const Guard>>& guardSlot() {
  static auto* g = new std::atomic<std::shared_ptr<const Guard>>();
  return *g;
}
}  // namespace

// The loaded shared pointer keeps the guard alive for the whole call, even if SetGuard replaces it
// on another thread meanwhile. With no guard set, everything is allowed.
Status guardCheck(std::string_view op, const std::string& path) {
  BD_TRY(testReadOnly(op, path));
  auto g = guardSlot().load(std::memory_order_acquire);
  if (!g || !*g) return {};
  return (*g)(op, path);
}

Error cloudErr(std::string_view op, std::string_view path) {
  return pathError(op, path, Error("cloud volumes need a CLOUD=1 build of Brindlex", ErrKind::Unsupported));
}

// Words the error for a path that refused() turned down. A NUL gets its own message because C
// calls would stop at it and act on a shorter path. Each NUL is shown as a backslash and a zero,
// so a three-byte path with one in the middle prints as four characters.
Error refusal(std::string_view op, std::string_view path) {
  if (path.find('\0') == std::string_view::npos) return cloudErr(op, path);
  std::string shown;
  for (char c : path) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
  return pathError(op, shown, Error("a path cannot hold a NUL byte", ErrKind::Invalid));
}

}  // namespace detail

using detail::guardCheck;
using detail::refusal;
using detail::refused;

// An empty function stores a null pointer, which removes the guard. The release store pairs with
// the acquire load in guardCheck, so a thread that sees the new pointer also sees a fully built
// guard. A check already running finishes with the old one.
void SetGuard(Guard g) {
  std::shared_ptr<const Guard> p;
  if (g) p = std::make_shared<const Guard>(std::move(g));
  detail::guardSlot().store(std::move(p), std::memory_order_release);
}

// ---- reading ----

namespace {
// stat and lstat differ only in following a final link; backends have none.
Result<FileInfo> statWith(int (*sys)(const char*, struct stat*), const char* op, const std::string& path) {
  if (refused(path)) return refusal(op, path);
  Resolved r = resolve(path);
  if (!r.mounted) {
    struct stat st;
    if (sys(path.c_str(), &st) != 0) return pathErrno(op, path, errno);
    return detail::infoOf(st, baseName(path));
  }
  auto fi = r.b->Stat(r.path);
  // The word is "stat" even when called through Lstat, as a backend has just the one call.
  if (!fi) return pathErr("stat", path, fi.error());
  return fi;
}
}  // namespace

Result<FileInfo> Stat(const std::string& path) { return statWith(::stat, "stat", path); }

Result<FileInfo> Lstat(const std::string& path) { return statWith(::lstat, "lstat", path); }

namespace {

// Zero means that the file system did not report a type; readDirLocal then asks lstat.
uint32_t typeOfDirent(unsigned char t) {
  switch (t) {
    case DT_DIR: return S_IFDIR;
    case DT_REG: return S_IFREG;
    case DT_LNK: return S_IFLNK;
    case DT_FIFO: return S_IFIFO;
    case DT_SOCK: return S_IFSOCK;
    case DT_CHR: return S_IFCHR;
    case DT_BLK: return S_IFBLK;
    default: return 0;
  }
}

// Adds a slash only where none ends the folder: "/tmp" and "/tmp/" both give "/tmp/a".
std::string childPath(const std::string& dir, std::string_view name) {
  std::string p = dir;
  if (p.empty() || p.back() != '/') p += '/';
  p.append(name);
  return p;
}

Result<std::vector<DirEntry>> readDirLocal(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (!d) return pathErrno("open", path, errno);
  std::vector<DirEntry> out;
  for (;;) {
    // readdir returns null both at the end and on an error; only errno tells them apart, so it
    // must be zero before each call.
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (!e) {
      // Saved before closedir, which may change errno.
      int err = errno;
      ::closedir(d);
      if (err != 0) return pathErrno("readdirent", path, err);
      break;
    }
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    DirEntry de;
    de.name = std::string(name);
    de.localPath = childPath(path, name);
    de.type = typeOfDirent(e->d_type);
    if (de.type == 0) {
      struct stat st;
      if (::lstat(de.localPath.c_str(), &st) != 0) continue;  // gone meanwhile
      de.type = st.st_mode & S_IFMT;
    }
    out.push_back(std::move(de));
  }
  // readdir gives no useful order. Sorting by byte value makes listings and walks repeatable, with
  // "B" before "a". A backend's list is passed on in the order it came.
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

}  // namespace

Result<std::vector<DirEntry>> ReadDir(const std::string& path) {
  if (refused(path)) return refusal("readdir", path);
  Resolved r = resolve(path);
  if (!r.mounted) return readDirLocal(path);
  auto list = r.b->ReadDir(r.path);
  if (!list) return pathErr("readdir", path, list.error());
  return list;
}

Result<std::unique_ptr<File>> Open(const std::string& path) {
  if (refused(path)) return refusal("open", path);
  Resolved r = resolve(path);
  if (!r.mounted) {
    int fd;
    do {
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return pathErrno("open", path, errno);
    struct stat st;
    // Asks the open descriptor and not the path, so the size belongs to the file that was opened
    // even if the name has been replaced since.
    if (::fstat(fd, &st) != 0) {
      int e = errno;
      ::close(fd);
      return pathErrno("stat", path, e);
    }
    return detail::localFile(fd, path, int64_t(st.st_size));
  }
  auto f = r.b->Open(r.path);
  if (!f) return pathErr("open", path, f.error());
  return f;
}

// Opens a path only if it is a regular file. Anything else is reported with kind NotExist, so
// callers that handle a missing file handle a folder, pipe or link the same way. On a mount the
// type can be checked only after opening, through the handle.
Result<std::unique_ptr<File>> OpenRegular(const std::string& path) {
  auto notRegular = [&] { return pathError("open", path, Error("not a regular file", ErrKind::NotExist)); };
  if (refused(path)) return refusal("open", path);
  Resolved r = resolve(path);
  if (r.mounted) {
    auto f = Open(path);
    if (!f) return f.error();
    auto fi = (*f)->Stat();
    if (!fi) return fi.error();
    if (!fi->isRegular()) return notRegular();
    return f;
  }
  // Not blocking on a pipe's open; reads of a regular file never block anyway.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // O_NOFOLLOW makes open fail with ELOOP when the last component is a symbolic link.
    if (errno == ELOOP) return notRegular();
    return pathErrno("open", path, errno);
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return pathErrno("stat", path, e);
  }
  // Checked on the descriptor, so the name cannot be swapped between the check and the use.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return notRegular();
  }
  return detail::localFile(fd, path, int64_t(st.st_size));
}

Result<std::string> ReadFile(const std::string& path) {
  if (refused(path)) return refusal("open", path);
  Resolved r = resolve(path);
  if (!r.mounted) return readFile(path);
  auto f = Open(path);
  if (!f) return f.error();
  std::string out;
  char buf[65536];
  for (;;) {
    auto n = (*f)->Read(buf, sizeof buf);
    if (!n) {
      (void)(*f)->Close();
      return pathErr("read", path, n.error());
    }
    // Only a count of zero ends the file; a short read just continues the loop. A read error
    // discards what was gathered so far.
    if (*n == 0) break;
    out.append(buf, *n);
  }
  (void)(*f)->Close();
  return out;
}

// ---- walking ----

Error SkipDir() { return Error("skip this directory"); }
Error SkipAll() { return Error("skip everything and stop the walk"); }
// The marker is known by its exact text, no kind and no cause, so a visitor must return it
// unwrapped; with a path added it counts as an ordinary failure and ends the walk.
bool isSkipDir(const Error& e) { return !e.cause() && e.kind() == ErrKind::None && e.message() == "skip this directory"; }
bool isSkipAll(const Error& e) {
  return !e.cause() && e.kind() == ErrKind::None && e.message() == "skip everything and stop the walk";
}

namespace {

// Visits a path before its children. SkipDir returned for a folder leaves out its contents;
// returned for a file it goes up to the parent's loop and leaves out the remaining siblings. With
// files a, b and c, skipping at b means c is not visited. SkipAll is passed up through every level
// like an error.
Status walkDir(const std::string& path, const DirEntry& d, const WalkFunc& visit) {
  Status s = visit(path, &d, nullptr);
  if (!s || !d.isDir()) {
    if (!s && isSkipDir(s.error()) && d.isDir()) return {};
    return s;
  }
  auto list = ReadDir(path);
  if (!list) {
    // A folder that cannot be listed is visited a second time, now with the error. If the visitor
    // returns success or SkipDir, the walk goes on with the next sibling.
    Status again = visit(path, &d, &list.error());
    if (!again && !isSkipDir(again.error())) return again;
    return {};
  }
  for (const auto& e : *list) {
    Status c = walkDir(joinPath(path, e.name), e, visit);
    if (!c) {
      if (isSkipDir(c.error())) break;
      return c;
    }
  }
  return {};
}

}  // namespace

Status WalkDir(const std::string& root, const WalkFunc& visit) {
  Status s;
  // Lstat keeps a local root that is a symbolic link from being followed: it is visited as a link
  // and not entered. If the root cannot be read, the visitor gets a null entry and decides the
  // result.
  auto fi = Lstat(root);
  if (!fi) {
    s = visit(root, nullptr, &fi.error());
  } else {
    s = walkDir(root, DirEntry::fromInfo(*fi), visit);
  }
  if (!s && (isSkipDir(s.error()) || isSkipAll(s.error()))) return {};
  return s;
}

// ---- changing ----

Status MkdirAll(const std::string& path, unsigned mode) {
  if (refused(path)) return refusal("mkdir", path);
  BD_TRY(faultPoint("mkdir", path));
  Resolved r = resolve(path);
  if (!r.mounted) return makeDirs(path, mode);
  // The backend is not given the mode; it applies to local folders only.
  if (auto s = r.b->MkdirAll(r.path); !s) return pathErr("mkdir", path, s.error());
  return {};
}

Status Chtimes(const std::string& path, int64_t accessTimeNs, int64_t modTimeNs) {
  if (refused(path)) return refusal("chtimes", path);
  BD_TRY(faultPoint("chtimes", path));
  Resolved r = resolve(path);
  if (!r.mounted) {
    struct timespec ts[2];
    ts[0].tv_sec = accessTimeNs / 1000000000;
    ts[0].tv_nsec = accessTimeNs % 1000000000;
    ts[1].tv_sec = modTimeNs / 1000000000;
    ts[1].tv_nsec = modTimeNs % 1000000000;
    // Division rounds toward zero, so times before 1970 leave a negative remainder, which
    // utimensat rejects. For -1500000000 the parts are -1 s and -500000000 ns, corrected to -2 s
    // and 500000000 ns.
    for (auto& t : ts)
      if (t.tv_nsec < 0) {
        t.tv_nsec += 1000000000;
        t.tv_sec -= 1;
      }
    if (::utimensat(AT_FDCWD, path.c_str(), ts, 0) != 0) return pathErrno("chtimes", path, errno);
    return {};
  }
  // Only the modification time reaches a backend; the access time is dropped.
  if (auto s = r.b->Chtimes(r.path, modTimeNs); !s) return pathErr("chtimes", path, s.error());
  return {};
}

Status SyncDir(const std::string& path) {
  if (refused(path)) return refusal("sync", path);
  // A backend stores whole objects: it has no folder entries to flush.
  if (resolve(path).mounted) return {};
  BD_TRY(faultPoint("syncdir", path));
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return pathErrno("sync", path, errno);
  // errno is read before close can overwrite it.
  int rc = ::fsync(fd), e = errno;
  ::close(fd);
  // Some file systems cannot flush a folder and answer with one of these codes; that counts as
  // success, since a caller could do nothing more.
  if (rc == 0 || e == EINVAL || e == ENOTSUP || e == EOPNOTSUPP) return {};
  return pathErrno("sync", path, e);
}

namespace {

// The platform's remove: a file, else an empty folder.
Status removeLocal(const std::string& path) {
  BD_TRY(faultPoint("remove", path));
  if (::unlink(path.c_str()) == 0) return {};
  int e = errno;
  if (::rmdir(path.c_str()) == 0) return {};
  // ENOTDIR from rmdir only says that the path is no folder, so unlink's reason, such as EACCES,
  // is kept. For a folder that still has entries, rmdir's ENOTEMPTY is the useful one.
  if (errno != ENOTDIR) e = errno;
  return pathErrno("remove", path, e);
}

// Uses lstat, so a link to a folder is itself removed and its target left alone. Children go first
// because rmdir needs an empty folder. Entries that vanish meanwhile count as removed; any other
// failure stops at once and leaves the rest in place.
Status removeAllLocal(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return pathErrno("remove", path, errno);
  }
  if (S_ISDIR(st.st_mode)) {
    auto list = readDirLocal(path);
    if (!list) {
      if (list.error().is(ErrKind::NotExist)) return {};
      return list.error();
    }
    for (const auto& e : *list) BD_TRY(removeAllLocal(e.localPath));
  }
  Status s = removeLocal(path);
  if (!s && s.error().is(ErrKind::NotExist)) return {};
  return s;
}

Status removeOnce(const std::string& path) {
  if (refused(path)) return refusal("remove", path);
  BD_TRY(guardCheck("remove", path));
  Resolved r = resolve(path);
  if (!r.mounted) return removeLocal(path);
  BD_TRY(faultPoint("remove", path));
  if (auto s = r.b->Remove(r.path); !s) return pathErr("remove", path, s.error());
  return {};
}

Status removeAllOnce(const std::string& path) {
  if (refused(path)) return refusal("remove", path);
  // For a local tree the guard is asked once, for the top path. On a mount each child goes through
  // RemoveAll and is asked about separately.
  BD_TRY(guardCheck("remove", path));
  Resolved r = resolve(path);
  if (!r.mounted) {
    if (path.empty()) return {};
    std::string last = baseName(path);
    // Removing "x/.." would delete the parent of what was named, so such endings are rejected
    // before anything is touched.
    if (last == "." || last == "..") return pathErrno("removeall", path, EINVAL);
    return removeAllLocal(path);
  }
  auto fi = Stat(path);
  if (!fi) {
    if (fi.error().is(ErrKind::NotExist)) return {};
    return fi.error();
  }
  if (fi->isDir()) {
    auto list = ReadDir(path);
    if (!list) return list.error();
    for (const auto& e : *list) BD_TRY(RemoveAll(joinPath(path, e.name)));
  }
  return Remove(path);
}

}  // namespace

// A removed path (or one already gone) no longer names a marked file.
Status Remove(const std::string& path) {
  Status s = removeOnce(path);
  if (s || s.error().is(ErrKind::NotExist)) detail::unmark(path);
  return s;
}

Status RemoveAll(const std::string& path) {
  Status s = removeAllOnce(path);
  // The marks of the whole tree are cleared only when all of it is gone.
  if (s) detail::unmarkTree(path);
  return s;
}

namespace {

Status renameOnce(const std::string& oldPath, const std::string& newPath) {
  if (refused(oldPath)) return refusal("rename", oldPath);
  if (refused(newPath)) return refusal("rename", newPath);
  BD_TRY(guardCheck("rename", oldPath));
  // The target is asked about as a "write", since a rename can replace what stands there.
  BD_TRY(guardCheck("write", newPath));
  Resolved ro = resolve(oldPath), rn = resolve(newPath);
  if (!ro.mounted && !rn.mounted) {
    BD_TRY(faultPoint("rename", oldPath));
    if (::rename(oldPath.c_str(), newPath.c_str()) != 0) return linkErr("rename", oldPath, newPath, errnoError(errno));
    return {};
  }
  // Compares the backend objects, not the mount points: two mounts sharing one backend can still
  // rename directly.
  if (ro.mounted && rn.mounted && ro.b == rn.b) {
    BD_TRY(faultPoint("rename", oldPath));
    if (auto s = ro.b->Rename(ro.path, rn.path); !s) return linkErr("rename", oldPath, newPath, s.error());
    return {};
  }
  // A failed copy returns here, so the source is removed only once the target is complete. If the
  // removal then fails, both files exist and the error is returned.
  BD_TRY(detail::copyFileImpl(oldPath, newPath, false));
  return Remove(oldPath);
}

}  // namespace

Status Rename(const std::string& oldPath, const std::string& newPath) {
  Status s = renameOnce(oldPath, newPath);
  // Both names are cleared: the old one is gone and the new one now holds different content.
  if (s) {
    detail::unmark(oldPath);
    detail::unmark(newPath);
  }
  return s;
}

namespace {

// The no-replace rename where the file system has no renameat2: a hard link
// cannot replace an existing name, and the old name goes only once the new
// one stands.
Status linkRename(const std::string& oldPath, const std::string& newPath) {
  BD_TRY(faultPoint("link", newPath));
  if (::link(oldPath.c_str(), newPath.c_str()) != 0) return linkErr("rename", oldPath, newPath, errnoError(errno));
  // This fault point lies between link and unlink, so a test can fail the step while both names
  // exist. The unlink is then not tried, and e stays 0 to show that the error is in s.
  Status s = faultPoint("remove", oldPath);
  int e = 0;
  if (s && ::unlink(oldPath.c_str()) != 0) e = errno;
  if (!s || e != 0) {
    // Leave things as they were: the file under its old name only.
    ::unlink(newPath.c_str());
    return linkErr("rename", oldPath, newPath, s ? errnoError(e) : s.error());
  }
  return {};
}

Status renameNoReplaceOnce(const std::string& oldPath, const std::string& newPath) {
  if (refused(oldPath)) return refusal("rename", oldPath);
  if (refused(newPath)) return refusal("rename", newPath);
  BD_TRY(guardCheck("rename", oldPath));
  BD_TRY(guardCheck("write", newPath));
  Resolved ro = resolve(oldPath), rn = resolve(newPath);
  if (!ro.mounted && !rn.mounted) {
    BD_TRY(faultPoint("rename", oldPath));
    if (!testLinkRenameForced()) {
      if (::renameat2(AT_FDCWD, oldPath.c_str(), AT_FDCWD, newPath.c_str(), RENAME_NOREPLACE) == 0) return {};
      int e = errno;
      // These codes mean that the kernel or file system lacks the flag, so the link method is
      // tried. Others, such as EEXIST, are real answers and are returned.
      if (e != EINVAL && e != ENOSYS && e != ENOTSUP && e != EOPNOTSUPP)
        return linkErr("rename", oldPath, newPath, errnoError(e));
    }
    return linkRename(oldPath, newPath);
  }
  if (ro.mounted && rn.mounted && ro.b == rn.b) {
    // A backend has no atomic form; asking first is the best it allows.
    auto there = rn.b->Stat(rn.path);
    if (there) return linkErr("rename", oldPath, newPath, errExist());
    // If Stat fails for another reason, the target may exist unseen, so the rename is given up.
    if (!there.error().is(ErrKind::NotExist)) return linkErr("rename", oldPath, newPath, there.error());
    BD_TRY(faultPoint("rename", oldPath));
    if (auto s = ro.b->Rename(ro.path, rn.path); !s) return linkErr("rename", oldPath, newPath, s.error());
    return {};
  }
  if (auto s = detail::copyFileImpl(oldPath, newPath, true); !s) {
    // A target found by the copy is reported in the same form as in the other branches, naming
    // both paths.
    if (s.error().is(ErrKind::Exist)) return linkErr("rename", oldPath, newPath, errExist());
    return s;
  }
  return Remove(oldPath);
}

}  // namespace

Status RenameNoReplace(const std::string& oldPath, const std::string& newPath) {
  Status s = renameNoReplaceOnce(oldPath, newPath);
  if (s) {
    detail::unmark(oldPath);
    detail::unmark(newPath);
  }
  return s;
}

Status Link(const std::string& oldPath, const std::string& newPath) {
  if (refused(oldPath)) return refusal("link", oldPath);
  if (refused(newPath)) return refusal("link", newPath);
  // A hard link needs both names on one local file system, so a mount on either side is
  // unsupported. This comes before the fault point, so such calls are not counted.
  if (resolve(oldPath).mounted || resolve(newPath).mounted)
    return linkErr("link", oldPath, newPath, errUnsupported());
  BD_TRY(faultPoint("link", newPath));
  if (::link(oldPath.c_str(), newPath.c_str()) != 0) return linkErr("link", oldPath, newPath, errnoError(errno));
  return {};
}

}  // namespace brindlex::vfs
