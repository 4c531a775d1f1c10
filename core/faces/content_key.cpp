/*
 * Derives a content key from a file's size and samples of its bytes, and builds the picture that
 * detection runs on. contentKey asks the cache first, under a key made from path, time and size,
 * and opens the file only on a miss. facePicture goes from preview or file bytes through decoding,
 * turning and shrinking to a raster of its own.
 */
#include "core/faces/content_key.h"

#include <algorithm>
#include <vector>

#include "core/imaging/orient.h"
#include "core/imaging/resize.h"
#include "core/imaging/thumbs.h"
#include "core/media/formats.h"
#include "core/media/media_hooks.h"
#include "core/media/meta.h"
#include "core/media/picture_decode.h"
#include "internal/base/crypto.h"
#include "internal/base/scope.h"
#include "internal/vfs/vfs.h"

namespace brindlex {

namespace {

constexpr size_t kSample = 65536;

// Fills buf from off until it is full or the file ends; a read error ends it
// quietly, so the digest covers what was read.
size_t readSample(vfs::File& f, char* buf, int64_t off) {
  size_t got = 0;
  while (got < kSample) {
    auto n = f.ReadAt(buf + got, kSample - got, off + int64_t(got));
    if (!n.ok() || *n == 0) break;
    got += *n;
  }
  return got;
}

}  // namespace

std::string base36(uint64_t n) {
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string s;
  // The test comes after the body so that 0 gives "0" and not an empty string.
  do {
    s.push_back(digits[n % 36]);
    n /= 36;
  } while (n);
  std::reverse(s.begin(), s.end());
  return s;
}

Result<std::string> contentKey(keyCache& cache, const std::string& path) {
  auto fi = vfs::Stat(path);
  if (!fi) return fi.error();
  std::string mk = metaKey(path, fi->modTimeNs, fi->size);
  std::string key;
  if (cache.Key(mk, &key)) return key;
  auto f = vfs::Open(path);
  if (!f) return f.error();
  ScopeExit closer([&] { (void)(*f)->Close(); });
  std::vector<char> buf(kSample);
  Sha256 h;
  h.update(buf.data(), readSample(**f, buf.data(), 0));
  // Up to 131,072 bytes only the first sample counts; from 131,073 on the two samples can't
  // overlap.
  if (uint64_t(fi->size) > 2 * kSample) h.update(buf.data(), readSample(**f, buf.data(), fi->size - int64_t(kSample)));
  auto d = h.finish();
  // Twelve digest bytes make 24 hex digits, so a 65,536-byte file gets "1ekg-" and those digits.
  key = base36(uint64_t(fi->size)) + "-" + hexEncode(d.data(), 12);
  cache.SetKey(mk, key);
  return key;
}

Result<Picture> facePicture(const std::string& path) {
  const Format* f = formatOf(path);
  if (!f || f->Kind == Kind::Video || f->Kind == Kind::Document) return Error("not a photo");
  std::string bytes;
  if (f->Preview) {
    auto r = f->Preview(path, kFacePictureSide);
    if (r.ok()) bytes = std::move(r->Data);
  }
  // Only plain photos fall back to the whole file when there is no preview.
  if (bytes.empty() && f->Kind == Kind::Photo) {
    auto r = vfs::ReadFile(path);
    if (!r) return r.error();
    bytes = std::move(*r);
  }
  if (bytes.empty()) return Error("no picture");
  auto pic = decodeBySignature(bytes, kMaxPixels, kFacePictureSide);
  if (!pic) return pic.error();
  // The orientation is read from the encoded bytes, and turning comes before fitting because it
  // can swap width and height.
  Picture up = orient(*pic, jpegOrientation(bytes, mediaHooks()));
  auto [w, h] = fitSize(up->width, up->height, kFacePictureSide, kFacePictureSide);
  if (w < up->width) {
    auto s = resizeImage(up, w, h);
    if (!s) return s.error();
    up = *s;
  }
  // A fresh raster with its own rows, whatever form the steps above left.
  Picture rgba = toRGBA(up);
  auto out = newRaster(rgba->width, rgba->height, false);
  if (!out) return out.error();
  for (int y = 0; y < rgba->height; y++)
    std::copy_n(rgba->row(y), size_t(rgba->width) * 4, (*out)->row(y));
  return Picture(*out);
}

}  // namespace brindlex
