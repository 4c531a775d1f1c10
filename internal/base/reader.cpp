/*
 * Reads bytes at given offsets from memory or a local file behind one interface. The two shared
 * helpers are built on readAt and differ at the end of the source: readFull fails there, read
 * returns what it got.
 */
#include "internal/base/reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brindlex {

Status ReaderAt::readFull(void* buf, size_t n, int64_t off) {
  size_t done = 0;
  while (done < n) {
    auto r = readAt(static_cast<char*>(buf) + done, n - done, off + int64_t(done));
    if (!r) return r.error();
    if (*r == 0) return Error("unexpected EOF");
    done += *r;
  }
  return {};
}

Result<std::string> ReaderAt::read(int64_t off, size_t n) {
  int64_t sz = size();
  if (off < 0) return Error("negative offset");
  if (off >= sz) return std::string();
  // Cut to what is left before the string is allocated: 10 bytes at 95 of 100 become 5.
  if (int64_t(n) > sz - off) n = size_t(sz - off);
  std::string out(n, '\0');
  size_t done = 0;
  while (done < n) {
    auto r = readAt(out.data() + done, n - done, off + int64_t(done));
    if (!r) return r.error();
    // The source can end before the size it reported, for instance when a file was shortened after
    // opening; the string is then cut to the bytes read.
    if (*r == 0) break;
    done += *r;
  }
  out.resize(done);
  return out;
}

Result<size_t> MemReader::readAt(void* buf, size_t n, int64_t off) {
  if (off < 0) return Error("negative offset");
  if (uint64_t(off) >= data_.size()) return size_t(0);
  size_t k = std::min(n, data_.size() - size_t(off));
  std::memcpy(buf, data_.data() + off, k);
  return k;
}

Result<std::unique_ptr<LocalFileReader>> LocalFileReader::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return pathErrno("open", path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Kept because close may overwrite errno.
    int e = errno;
    ::close(fd);
    return pathErrno("stat", path, e);
  }
  int64_t mt = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return std::unique_ptr<LocalFileReader>(new LocalFileReader(fd, st.st_size, mt, path));
}

LocalFileReader::~LocalFileReader() { ::close(fd_); }

Result<size_t> LocalFileReader::readAt(void* buf, size_t n, int64_t off) {
  if (off < 0) return Error("negative offset");
  size_t done = 0;
  // pread may return fewer bytes than asked, so the loop goes on until n or the end; that makes a
  // short count a reliable sign of the end.
  while (done < n) {
    ssize_t r = ::pread(fd_, static_cast<char*>(buf) + done, n - done, off + int64_t(done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return pathErrno("read", path_, errno);
    }
    if (r == 0) break;
    done += size_t(r);
  }
  return done;
}

}  // namespace brindlex
