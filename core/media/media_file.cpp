#include "core/media/media_file.h"

#include <algorithm>
#include <cstring>

#include "internal/vfs/vfs.h"

namespace brindlex {

namespace {

// The media readers look at a file's head in many small reads (a marker, a
// length, a segment, a box header); this serves them from one or two larger
// reads of its first bytes, and passes reads further on straight through.
class HeadReader final : public ReaderAt {
 public:
  explicit HeadReader(std::unique_ptr<ReaderAt> f) : f_(std::move(f)), size_(f_->size()) {}

  Result<size_t> readAt(void* buf, size_t n, int64_t off) override {
    if (off < 0 || off >= kMax || n > size_t(kMax - off)) return f_->readAt(buf, n, off);
    int64_t end = off + int64_t(n);
    if (end > int64_t(head_.size()) && int64_t(head_.size()) < size_) BD_TRY(grow(end));
    if (off >= int64_t(head_.size())) return size_t(0);
    size_t k = std::min(n, head_.size() - size_t(off));
    std::memcpy(buf, head_.data() + off, k);
    return k;
  }
  int64_t size() const override { return size_; }

 private:
  static constexpr int64_t kFirst = 16 << 10;
  static constexpr int64_t kMax = 256 << 10;

  // Reads on until the head covers end (or the file ends).
  Status grow(int64_t end) {
    int64_t want = std::max<int64_t>({end, int64_t(head_.size()) * 2, kFirst});
    want = std::min({want, kMax, size_});
    size_t have = head_.size();
    head_.resize(size_t(want));
    auto got = f_->readAt(head_.data() + have, size_t(want) - have, int64_t(have));
    if (!got) {
      head_.resize(have);
      return got.error();
    }
    head_.resize(have + *got);
    if (*got < size_t(want) - have) size_ = int64_t(head_.size());  // it ended early
    return {};
  }

  std::unique_ptr<ReaderAt> f_;
  int64_t size_;
  std::string head_;
};

}  // namespace

// Through the file layer, so pictures on a mounted destination read the same
// way; only a regular file at the name itself, never what a link points at.
Result<std::unique_ptr<ReaderAt>> openMedia(const std::string& path) {
  auto f = vfs::OpenRegular(path);
  if (!f) return f.error();
  return std::unique_ptr<ReaderAt>(new HeadReader(std::unique_ptr<ReaderAt>(std::move(*f))));
}

}  // namespace brindlex
