#include "core/cull/verify.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/cull/transfer.h"
#include "internal/base/reader.h"
#include "internal/vfs/mount.h"
#include "internal/vfs/sample.h"
#include "internal/vfs/vfs.h"

namespace brindlex {

using vfs::sampled;
using vfs::sampleFile;
using vfs::sampleOf;

namespace {

constexpr size_t kHashBuffer = size_t(4) << 20;

// A reader over bytes the caller keeps, without copying them.
class viewReader final : public ReaderAt {
 public:
  explicit viewReader(std::string_view d) : d_(d) {}
  Result<size_t> readAt(void* buf, size_t n, int64_t off) override {
    if (off < 0) return Error("negative offset", ErrKind::Invalid);
    if (uint64_t(off) >= d_.size()) return size_t(0);
    size_t k = std::min(n, d_.size() - size_t(off));
    std::memcpy(buf, d_.data() + off, k);
    return k;
  }
  int64_t size() const override { return int64_t(d_.size()); }

 private:
  std::string_view d_;
};

}  // namespace

const Error& errCopyDiffers() {
  static const Error e("the copy differs from the original", ErrKind::Mismatch);
  return e;
}

bool fullCheck(const std::string& dest) {
  if (vfs::resolve(dest).mounted) return false;
  return loadTransfer();
}

Result<Sha256Digest> copySHA(const std::string& path) {
  auto f = vfs::Open(path);
  if (!f.ok()) return f.error();
  std::unique_ptr<vfs::File> file = std::move(*f);
  Sha256 h;
  std::unique_ptr<char[]> buf(new char[kHashBuffer]);
  for (;;) {
    auto n = file->Read(buf.get(), kHashBuffer);
    if (!n.ok()) {
      (void)file->Close();
      return n.error();
    }
    if (*n == 0) break;
    h.update(buf.get(), *n);
  }
  if (auto c = file->Close(); !c.ok()) return c.error();
  return h.finish();
}

Status verifyCopy(const std::string& original, const std::string& copy, const std::string& dest) {
  auto a = sampleFile(original);
  if (!a.ok()) return a.error();
  auto b = sampleFile(copy);
  if (!b.ok()) return b.error();
  if (!(*a == *b)) return errCopyDiffers();
  if (!fullCheck(dest)) return {};
  auto ha = copySHA(original);
  if (!ha.ok()) return ha.error();
  auto hb = copySHA(copy);
  if (!hb.ok()) return hb.error();
  if (*ha != *hb) return errCopyDiffers();
  return {};
}

Status verifyWritten(const std::string& path, std::string_view data) {
  viewReader mem(data);
  auto want = sampleOf(mem, int64_t(data.size()));
  if (!want.ok()) return want.error();
  auto got = sampleFile(path);
  if (!got.ok()) return got.error();
  if (!(*want == *got)) return errCopyDiffers();
  if (!fullCheck(path)) return {};
  auto back = vfs::ReadFile(path);
  if (!back.ok()) return back.error();
  if (*back != data) return errCopyDiffers();
  return {};
}

}  // namespace brindlex
