// A random-access source of bytes: a local file, a file of the file layer,
// or bytes in memory. Readers of file formats and the HTTP layer's file
// serving take this, so they never depend on where the bytes live.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace brindlex {

class ReaderAt {
 public:
  virtual ~ReaderAt() = default;
  // Reads up to n bytes at off into buf; returns the count. A count below n
  // means the end was reached; reading at or past the end returns 0.
  virtual Result<size_t> readAt(void* buf, size_t n, int64_t off) = 0;
  virtual int64_t size() const = 0;
  // Reads exactly n bytes at off, or fails ("unexpected EOF" when short).
  Status readFull(void* buf, size_t n, int64_t off);
  // Up to n bytes at off as a string (shorter at the end of the source).
  Result<std::string> read(int64_t off, size_t n);
};

class MemReader final : public ReaderAt {
 public:
  explicit MemReader(std::string data) : data_(std::move(data)) {}
  Result<size_t> readAt(void* buf, size_t n, int64_t off) override;
  int64_t size() const override { return int64_t(data_.size()); }

 private:
  std::string data_;
};

// A local file opened read-only.
class LocalFileReader final : public ReaderAt {
 public:
  static Result<std::unique_ptr<LocalFileReader>> open(const std::string& path);
  ~LocalFileReader() override;
  Result<size_t> readAt(void* buf, size_t n, int64_t off) override;
  int64_t size() const override { return size_; }
  int64_t modTimeNanos() const { return mtimeNs_; }
  int fd() const { return fd_; }

 private:
  LocalFileReader(int fd, int64_t size, int64_t mtime, std::string path)
      : fd_(fd), size_(size), mtimeNs_(mtime), path_(std::move(path)) {}
  int fd_;
  int64_t size_;
  int64_t mtimeNs_;
  std::string path_;
};

}  // namespace brindlex
