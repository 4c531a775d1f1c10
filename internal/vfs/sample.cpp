/*
 * Hashes either the whole content or three blocks of it through positioned reads; sampleFile opens
 * a path, takes the size from the open handle and leaves the rest to sampleOf.
 */
#include "internal/vfs/sample.h"

#include <vector>

#include "internal/base/crypto.h"
#include "internal/vfs/vfs.h"

namespace brindlex::vfs {

namespace {
constexpr int64_t kWhole = 196608;  // 192 KiB: hashed whole up to this size
constexpr int64_t kBlock = 65536;
}  // namespace

Result<sampled> sampleOf(ReaderAt& r, int64_t size) {
  if (size < 0) return errorf("a fingerprint needs a size of 0 or more, not {}", size);
  std::vector<std::pair<int64_t, int64_t>> blocks;  // offset, length
  // Above the limit the blocks cannot overlap: for 196,609 bytes they start at 0, 98,304 - 32,768
  // = 65,536 and 131,073, which leaves out one byte.
  if (size > kWhole)
    blocks = {{0, kBlock}, {size / 2 - kBlock / 2, kBlock}, {size - kBlock, kBlock}};
  else
    blocks = {{0, size}};
  Sha256 h;
  std::string buf;
  for (auto [off, len] : blocks) {
    buf.resize(size_t(len));
    size_t got = 0;
    if (len > 0) {
      auto n = r.readAt(buf.data(), buf.size(), off);
      if (!n) return n.error();
      got = *n;
    }
    // Only the bytes that arrived are hashed; after a short read the rest of buf is not file
    // content.
    h.update(buf.data(), got);
  }
  Sha256Digest d = h.finish();
  return sampled{size, hexEncode(d.data(), d.size())};
}

Result<sampled> sampleFile(const std::string& path) {
  auto f = Open(path);
  if (!f) return f.error();
  File& file = **f;
  auto fi = file.Stat();
  if (!fi) {
    (void)file.Close();
    return fi.error();
  }
  auto s = sampleOf(file, fi->size);
  (void)file.Close();
  return s;
}

}  // namespace brindlex::vfs
