// The file layer: every file operation of the program goes through here. It
// looks like the platform's file functions and takes ordinary local paths; a
// path under a mount point goes to that mount's storage backend. Operations
// that change data ask the write guard first.
//
// A "jfs:" path (a cloud volume, which this build has not) fails in every
// operation instead of being taken as a relative local name.
#pragma once
#include <fcntl.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/vfs/errors.h"
#include "internal/vfs/fs.h"
#include "internal/vfs/mount.h"

namespace brindlex::vfs {

// The write guard: (operation word, path) → an error refusing the operation,
// or success. The words are "write", "rename" and "remove". Set once at start,
// before other threads run; an empty guard allows everything.
using Guard = std::function<Status(std::string_view op, const std::string& path)>;
void SetGuard(Guard g);

Result<FileInfo> Stat(const std::string& path);
// As Stat, without following a final link on a local path.
Result<FileInfo> Lstat(const std::string& path);
// Local folders are sorted by name; a backend's in its own order.
Result<std::vector<DirEntry>> ReadDir(const std::string& path);
Result<std::unique_ptr<File>> Open(const std::string& path);
// As Open, for a file that must be a regular file at exactly that name: a
// local path is opened without following a final link, and whatever was
// opened is checked (not the path, which may change meanwhile). A link, a
// folder, a device or a pipe fails with an error of kind NotExist.
Result<std::unique_ptr<File>> OpenRegular(const std::string& path);
Result<std::string> ReadFile(const std::string& path);

// Visits root and everything below it. entry is null when root itself could
// not be read; err is set for a path that failed (a folder that could not be
// listed is visited a second time with the listing error). Answering SkipDir
// skips a folder (or the rest of a file's folder), SkipAll ends the walk;
// neither reaches the caller. Any other error ends the walk with it.
using WalkFunc = std::function<Status(const std::string& path, const DirEntry* entry, const Error* err)>;
Status WalkDir(const std::string& root, const WalkFunc& visit);
Error SkipDir();
Error SkipAll();
bool isSkipDir(const Error& e);
bool isSkipAll(const Error& e);

Status MkdirAll(const std::string& path, unsigned mode);
Status Chtimes(const std::string& path, int64_t accessTimeNs, int64_t modTimeNs);
// Flushes a local folder's entries (new, renamed and removed names) to disk.
// Nothing to do on a mounted path; a file system that cannot flush folders
// is no failure.
Status SyncDir(const std::string& path);
Status Remove(const std::string& path);
Status RemoveAll(const std::string& path);
// Replaces an existing target. Across backends (or between a backend and the
// local disk) it copies, keeping the modification time, then removes old.
Status Rename(const std::string& oldPath, const std::string& newPath);
// As Rename, but an existing target is never replaced: fails with an error of
// kind Exist and leaves both files as they were.
Status RenameNoReplace(const std::string& oldPath, const std::string& newPath);
// A hard link; only between local paths.
Status Link(const std::string& oldPath, const std::string& newPath);

Status WriteFile(const std::string& path, std::string_view data, unsigned mode);
// flags are the platform's O_* flags. On a mounted path writes go to a local
// staging file that Close stores to the backend.
Result<std::unique_ptr<WFile>> OpenFile(const std::string& path, int flags, unsigned mode);
// OpenFile with read-write, create and truncate, mode 0666.
Result<std::unique_ptr<WFile>> Create(const std::string& path);
// A new file in folder (the system temporary folder when empty) whose name is
// pattern with its first "*" (or its end) replaced by random characters.
Result<std::unique_ptr<WFile>> CreateTemp(const std::string& folder, const std::string& pattern);
// A temporary file of the program's own, created exclusively (the path must
// not exist yet) and marked for the rest of the run: the write guard lets a
// marked file's rename and removal through, so a temporary written into a
// folder whose existing files are all protected can still take its final
// name (which the guard still checks) or be cleaned away. The mark goes when
// the path is renamed away, renamed onto or removed.
Result<std::unique_ptr<WFile>> CreateMarked(const std::string& path, unsigned mode);
// Whether path names a file that CreateMarked made and that has kept its name.
bool isMarked(const std::string& path);
// Stores the local file at path (uploads it to a backend, or copies it).
Status StoreFrom(const std::string& localFile, const std::string& path);
Result<std::unique_ptr<RWFile>> OpenRW(const std::string& path);
// A real local path holding the file's content: the path itself when local,
// else a cached local copy.
Result<std::string> LocalPath(const std::string& path);
// Writes the rest of in (from its position) to out. Between two local files
// the kernel copies (copy_file_range), without the bytes passing through the
// program; where it can't (across file systems, a backend's file, a staged
// write) they go through a buffer. Counted as out's writes, one a MiB.
Status copyData(File& in, WFile& out);
// Copies one file through the layer, either side local or mounted, keeping
// the modification time. A failed copy stores nothing on a backend.
Status copyFile(const std::string& src, const std::string& dst);

}  // namespace brindlex::vfs
