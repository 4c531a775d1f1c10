// Writing to backends, which store only whole objects: writes are staged in
// a local file and stored when the handle closes. A write that failed stores
// nothing, so a backend object is either replaced whole or left as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "internal/base/crypto.h"
#include "internal/base/files.h"
#include "internal/base/scope.h"
#include "internal/vfs/cache.h"
#include "internal/vfs/detail.h"
#include "internal/vfs/testhooks.h"
#include "internal/vfs/vfs.h"

namespace brindlex::vfs {

namespace {

// A write handle for one backend object. Writes collect in the staging file, and a Close without
// errors passes that file to Store. The first failure is kept in failed_ and returned by later
// calls, so an incomplete file is never stored. The handle owns the staging file and both of its
// descriptors.
class VolWriter final : public WFile {
 public:
  VolWriter(detail::CacheFile staged, std::shared_ptr<Backend> b, std::string p, std::string name, bool store)
      : staged_(std::move(staged)), b_(std::move(b)), p_(std::move(p)), name_(std::move(name)), store_(store) {}
  // A handle dropped without Close stores nothing. After Close this does nothing, since closed_ is
  // set.
  ~VolWriter() override { Discard(); }

  Status Write(const void* data, size_t n) override {
    if (closed_) return pathError("write", name_, errClosed());
    if (failed_) return *failed_;
    // A read-only open also gets a staging file, but writing to it is refused as the system would
    // refuse it.
    if (!store_) return pathError("write", name_, Error("bad file descriptor"));
    // Counted once for each call, however many system writes the loop below needs.
    if (Status s = faultPoint("write", name_); !s) return fail(s.error());
    const char* c = static_cast<const char*>(data);
    while (n > 0) {
      // The system may take fewer bytes than asked for, so the loop moves on by what was written
      // until n reaches 0.
      ssize_t w = ::write(staged_.fd, c, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail(pathErrno("write", name_, errno));
      }
      c += w;
      n -= size_t(w);
    }
    return {};
  }

  Status Sync() override {
    if (closed_) return pathError("sync", name_, errClosed());
    if (failed_) return *failed_;
    if (Status s = faultPoint("sync", name_); !s) return fail(s.error());
    // Reaches only the staging file; the backend sees nothing before Close.
    if (::fsync(staged_.fd) != 0) return fail(pathErrno("sync", name_, errno));
    return {};
  }

  Status Close() override {
    if (closed_) return pathError("close", name_, errClosed());
    // Set before anything can fail: the handle is finished whatever the result, and a second Close
    // gets the "closed" error and does not store again.
    closed_ = true;
    // Runs on every return below, and so after Store, which still needs the staging file under its
    // path.
    ScopeExit drop([&] { dropStaging(); });
    int fd = staged_.fd;
    staged_.fd = -1;
    if (failed_) {
      ::close(fd);
      return *failed_;
    }
    // The result is held back until the descriptor is closed, so an injected failure does not leak
    // it.
    Status injected = faultPoint("close", name_);
    int rc = ::close(fd);
    if (!injected) return injected;
    // A close can report a write error that came late, so the object is not stored after one.
    if (rc != 0) return pathErrno("close", name_, errno);
    if (!store_) return {};
    // The error carries the name the caller opened, not that of the staging file.
    if (Status s = b_->Store(staged_.path, p_); !s) return pathErr("write", name_, s.error());
    return {};
  }

  std::string Name() const override { return name_; }

  void Discard() override {
    if (closed_) return;
    closed_ = true;
    if (staged_.fd >= 0) ::close(staged_.fd);
    staged_.fd = -1;
    dropStaging();
  }

 private:
  Error fail(Error e) {
    failed_ = e;
    return e;
  }
  // The file is removed before lockFd is closed. Setting lockFd to -1 keeps a second call from
  // closing a number that may by then belong to another file.
  void dropStaging() {
    ::unlink(staged_.path.c_str());
    if (staged_.lockFd >= 0) ::close(staged_.lockFd);
    staged_.lockFd = -1;
  }

  detail::CacheFile staged_;
  std::shared_ptr<Backend> b_;
  std::string p_;
  std::string name_;
  bool store_;  // false for a read-only open: nothing to store
  bool closed_ = false;
  std::optional<Error> failed_;
};

}  // namespace

namespace detail {

// O_RDONLY is 0 on Linux and cannot be tested as a bit, so the access mode is compared under its
// mask. O_RDONLY with O_TRUNC still counts as writing, because it changes the file.
bool writesWith(int flags) {
  return (flags & O_ACCMODE) != O_RDONLY || (flags & (O_APPEND | O_TRUNC | O_CREAT)) != 0;
}

// Checks the flags against what the backend has, then prepares a staging file that looks as the
// object should at that moment: empty, or filled with the present content.
Result<std::unique_ptr<WFile>> openMountedW(const Resolved& r, const std::string& path, int flags) {
  bool writing = writesWith(flags);
  if (writing) BD_TRY(faultPoint("open", path));
  auto fi = r.b->Stat(r.path);
  // Only a real "not found" means the file is new; on any other failure an
  // append or an exclusive create could replace an object it cannot see.
  if (!fi && !fi.error().is(ErrKind::NotExist)) return pathErr("open", path, fi.error());
  bool exists = fi.ok();
  if (exists && (flags & O_EXCL)) return pathError("open", path, errExist());
  // On this path the error is known to be NotExist, so the caller can test for it.
  if (!exists && !(flags & O_CREAT)) return pathErr("open", path, fi.error());
  if (exists && writing && fi->isDir()) return pathErrno("open", path, EISDIR);

  auto staged = newCacheFile("w-");
  if (!staged) return staged.error();
  // From here on w owns the staging file, and each early return below removes it. The loop still
  // writes through staged, which holds the same descriptor.
  auto w = std::make_unique<VolWriter>(*staged, r.b, r.path, path, writing);
  // Store replaces the whole object, so bytes the caller does not touch have to be in the staging
  // file. Opening a 10-byte object without O_TRUNC and writing 3 bytes stores 10 bytes, of which
  // the first 3 are new.
  if (exists && !(flags & O_TRUNC)) {
    auto in = r.b->Open(r.path);
    if (!in) return pathErr("open", path, in.error());  // w's destructor drops the staging file
    std::vector<char> buf(1 << 20);
    for (;;) {
      auto n = (*in)->Read(buf.data(), buf.size());
      if (!n) {
        (void)(*in)->Close();
        return pathErr("open", path, n.error());
      }
      if (*n == 0) break;
      const char* c = buf.data();
      size_t left = *n;
      while (left > 0) {
        ssize_t k = ::write(staged->fd, c, left);
        if (k < 0) {
          if (errno == EINTR) continue;
          // Saved first, because closing the source may change errno.
          int e = errno;
          (void)(*in)->Close();
          return pathErrno("open", path, e);
        }
        c += k;
        left -= size_t(k);
      }
    }
    if (Status s = (*in)->Close(); !s) return pathErr("open", path, s.error());
    // The copy leaves the position at the end, which is where an append goes on. Other opens start
    // at offset 0.
    if (!(flags & O_APPEND) && ::lseek(staged->fd, 0, SEEK_SET) < 0) return pathErrno("open", path, errno);
  }
  return std::unique_ptr<WFile>(std::move(w));
}

Status copyFileImpl(const std::string& src, const std::string& dst, bool exclusive) {
  auto in = Open(src);
  if (!in) return in.error();
  ScopeExit closeIn([&] { (void)(*in)->Close(); });
  auto fi = (*in)->Stat();
  if (!fi) return fi.error();
  auto out = OpenFile(dst, O_RDWR | O_CREAT | (exclusive ? O_EXCL : O_TRUNC), 0666);
  // With exclusive set, an existing target ends the copy here, before the clean-up below that
  // removes dst, so that file is not deleted.
  if (!out) return out.error();
  Status copied = copyData(**in, **out);
  if (!copied) {
    (*out)->Discard();
    // A mounted destination got nothing, and removing it would delete the
    // object that was there before.
    if (!resolve(dst).mounted) (void)Remove(dst);
    return copied;
  }
  // For a mounted target this is where the object is stored, so its result decides. The time is
  // set afterwards, when there is an object to set it on.
  BD_TRY((*out)->Close());
  return Chtimes(dst, fi->modTimeNs, fi->modTimeNs);
}

}  // namespace detail

// Copies from the present position of in to its end and closes neither handle. Two local files are
// first copied inside the kernel; whatever remains, or everything in other cases, goes through the
// buffer.
Status copyData(File& in, WFile& out) {
  constexpr size_t kChunk = size_t(1) << 20;
  int ifd = detail::localFd(in), ofd = detail::localFd(out);
  if (ifd >= 0 && ofd >= 0) {
    struct stat st {};
    // A source without a position, such as a pipe, fails here and is left to the buffer.
    off_t pos = ::lseek(ifd, 0, SEEK_CUR);
    if (::fstat(ifd, &st) == 0 && pos >= 0) {
      int64_t left = int64_t(st.st_size) - int64_t(pos);
      while (left > 0) {
        // Each kernel copy counts as one write: 2.5 MiB takes three if every call copies all it
        // was asked for.
        BD_TRY(faultPoint("write", out.Name()));
        // Null offsets make the call use and advance the positions of both descriptors, so the
        // buffer loop can carry on at the right place.
        ssize_t n = ::copy_file_range(ifd, nullptr, ofd, nullptr, size_t(std::min<int64_t>(left, kChunk)), 0);
        if (n < 0 && errno == EINTR) continue;
        // Any failure (no kernel copy here, a full disk, a read error) is
        // left to the buffer below, which goes on from where this stopped
        // and names the failing side.
        if (n <= 0) break;
        left -= n;
      }
    }
  }
  // The buffer also takes what the source grew by, and reports its end. It
  // is left uninitialised: after a kernel copy it is never touched.
  std::unique_ptr<char[]> buf(new char[kChunk]);
  for (;;) {
    auto n = in.Read(buf.get(), kChunk);
    if (!n) return n.error();
    if (*n == 0) return {};
    BD_TRY(out.Write(buf.get(), *n));
  }
}

// The path decides which writer is used. The mode applies to local files only, and the guard is
// asked only when the flags can change something.
Result<std::unique_ptr<WFile>> OpenFile(const std::string& path, int flags, unsigned mode) {
  if (detail::refused(path)) return detail::refusal("open", path);
  if (detail::writesWith(flags)) BD_TRY(detail::guardCheck("write", path));
  Resolved r = resolve(path);
  if (!r.mounted) return detail::openLocalW(path, flags, mode);
  return detail::openMountedW(r, path, flags);
}

Result<std::unique_ptr<WFile>> Create(const std::string& path) { return OpenFile(path, O_RDWR | O_CREAT | O_TRUNC, 0666); }

// Repeats the checks of OpenFile and then calls the two open functions directly. A failed write is
// discarded, and on success the result of Close counts, since a mounted file is stored there.
Status WriteFile(const std::string& path, std::string_view data, unsigned mode) {
  if (detail::refused(path)) return detail::refusal("open", path);
  BD_TRY(detail::guardCheck("write", path));
  Resolved r = resolve(path);
  auto f = r.mounted ? detail::openMountedW(r, path, O_RDWR | O_CREAT | O_TRUNC)
                     : detail::openLocalW(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (!f) return f.error();
  if (Status s = (*f)->Write(data.data(), data.size()); !s) {
    (*f)->Discard();
    return s;
  }
  return (*f)->Close();
}

Result<std::unique_ptr<WFile>> CreateTemp(const std::string& folder, const std::string& pattern) {
  if (detail::refused(folder)) return detail::refusal("createtemp", folder);
  if (pattern.find('/') != std::string::npos)
    return pathError("createtemp", pattern, Error("pattern contains path separator"));
  std::string dir = folder;
  if (dir.empty()) {
    // An unset TMPDIR and an empty one both lead to /tmp.
    const char* t = std::getenv("TMPDIR");
    dir = t && *t ? t : "/tmp";
  }
  for (int i = 0; i < 20; i++) {
    // Six bytes give 12 hex digits. They take the place of the first star, so "up-*.tmp" keeps its
    // ending; without a star they are added at the end.
    std::string rnd = hexEncode(randomBytes(6));
    std::string name = pattern;
    if (auto star = name.find('*'); star != std::string::npos) name.replace(star, 1, rnd);
    else name += rnd;
    auto f = OpenFile(joinPath(dir, name), O_RDWR | O_CREAT | O_EXCL, 0600);
    // Only a name that is already taken leads to another try. O_EXCL makes the open report that
    // instead of reusing the file.
    if (f || !f.error().is(ErrKind::Exist)) return f;
  }
  return pathError("createtemp", dir, errExist());
}

Status StoreFrom(const std::string& localFile, const std::string& path) {
  if (detail::refused(localFile)) return detail::refusal("open", localFile);
  if (detail::refused(path)) return detail::refusal("write", path);
  BD_TRY(detail::guardCheck("write", path));
  Resolved r = resolve(path);
  if (r.mounted) {
    BD_TRY(faultPoint("write", path));
    // The file is already local and complete, so it goes to the backend without a staging copy.
    return r.b->Store(localFile, r.path);
  }
  // Missing parent folders are created for a local target only.
  BD_TRY(MkdirAll(dirName(path), 0755));
  return copyFile(localFile, path);
}

// Opens an existing file for reading and writing in place, with no staging. Without O_CREAT a
// missing local file is an error.
Result<std::unique_ptr<RWFile>> OpenRW(const std::string& path) {
  if (detail::refused(path)) return detail::refusal("open", path);
  BD_TRY(detail::guardCheck("write", path));
  Resolved r = resolve(path);
  if (!r.mounted) {
    BD_TRY(faultPoint("open", path));
    int fd;
    do {
      fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return pathErrno("open", path, errno);
    return detail::localRWFile(fd, path);
  }
  // Writing in place is an extra that a backend may offer by also being an RWOpener. One that does
  // not is refused before the fault point, so the attempt is not counted.
  auto* o = dynamic_cast<RWOpener*>(r.b.get());
  if (!o) return pathError("open", path, errUnsupported());
  BD_TRY(faultPoint("open", path));
  auto f = o->OpenRW(r.path);
  if (!f) return pathErr("open", path, f.error());
  return f;
}

// Both paths are checked before either is opened. An existing target is replaced, since exclusive
// is false.
Status copyFile(const std::string& src, const std::string& dst) {
  if (detail::refused(src)) return detail::refusal("open", src);
  if (detail::refused(dst)) return detail::refusal("open", dst);
  return detail::copyFileImpl(src, dst, false);
}

}  // namespace brindlex::vfs
