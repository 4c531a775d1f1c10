#include "core/export/sample_out.h"

#include <cstring>
#include <string_view>

#include "internal/base/reader.h"

namespace brindlex {

namespace {
// The output's bytes read in place: an output may be a large re-encoded picture.
class viewReader final : public ReaderAt {
 public:
  explicit viewReader(std::string_view d) : d_(d) {}
  Result<size_t> readAt(void* buf, size_t n, int64_t off) override {
    if (off < 0) return Error("negative offset");
    if (size_t(off) >= d_.size()) return size_t(0);
    size_t k = std::min(n, d_.size() - size_t(off));
    std::memcpy(buf, d_.data() + off, k);
    return k;
  }
  int64_t size() const override { return int64_t(d_.size()); }

 private:
  std::string_view d_;
};
}  // namespace

Result<vfs::sampled> sampleOut(const outFile& f) {
  if (f.data) {
    viewReader r(*f.data);
    return vfs::sampleOf(r, int64_t(f.data->size()));
  }
  return vfs::sampleFile(f.path);
}

}  // namespace brindlex
