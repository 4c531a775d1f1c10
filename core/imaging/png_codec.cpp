/*
 * Converts between PNG bytes and pictures, each call with its own libspng context. Decoding checks
 * the header's size before it allocates pixels, then lets libspng write straight into the new
 * image. Encoding first packs all rows into one buffer of 1, 3 or 4 channels and hands that over
 * whole. Failure codes from libspng come back as Error values carrying its own text.
 */
#include "core/imaging/png_codec.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <spng.h>

namespace brindlex {
namespace {

// Owns one libspng context, so every early return frees it. c is null when the allocation failed,
// which both users test first.
struct Ctx {
  spng_ctx* c;
  explicit Ctx(int flags) : c(spng_ctx_new(flags)) {}
  ~Ctx() {
    if (c) spng_ctx_free(c);
  }
};

Error pngError(const char* what, int rc) { return errorf("PNG {} failed: {}", what, spng_strerror(rc)); }

}  // namespace

Result<Picture> decodePNG(std::string_view data) {
  Ctx ctx(0);
  if (!ctx.c) return Error("PNG decoding failed: out of memory");
  // Ancillary chunks are only cached by libspng; bound what a file may make it hold.
  spng_set_chunk_limits(ctx.c, 64 << 20, 64 << 20);
  if (int rc = spng_set_png_buffer(ctx.c, data.data(), data.size())) return pngError("decoding", rc);
  spng_ihdr ihdr{};
  if (int rc = spng_get_ihdr(ctx.c, &ihdr)) return pngError("decoding", rc);
  BD_TRY(checkSize(ihdr.width, ihdr.height));
  size_t len = 0;
  if (int rc = spng_decoded_image_size(ctx.c, SPNG_FMT_RGBA8, &len)) return pngError("decoding", rc);
  auto r = newImage(PixelKind::NRGBA, int(ihdr.width), int(ihdr.height), false);
  if (!r.ok()) return r.error();
  ImagePtr img = std::move(r.value());
  // libspng writes rows with no gap between them, so the stride must be exactly 4 bytes a pixel
  // for the buffer to match.
  if (len != size_t(img->stride) * size_t(img->height)) return Error("PNG decoding failed: unexpected image size");
  // SPNG_DECODE_TRNS turns a tRNS chunk into alpha; without it such pixels would come out opaque.
  if (int rc = spng_decode_image(ctx.c, img->pix.get(), len, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS))
    return pngError("decoding", rc);
  // Opaque pictures are rasters as they stand.
  if (isOpaque(*img)) img->kind = PixelKind::RGBA;
  return Picture(img);
}

Result<std::string> encodePNG(const Picture& pic) {
  if (!pic) return Error("PNG encoding failed: no picture");
  const Image& p = *pic;
  BD_TRY(checkSize(p.width, p.height));
  bool gray = p.kind == PixelKind::Gray;
  bool opaque = isOpaque(p);
  int channels = gray ? 1 : opaque ? 3 : 4;
  size_t rowBytes = size_t(p.width) * size_t(channels);
  std::vector<uint8_t> pix;
  try {
    pix.resize(rowBytes * size_t(p.height));
  } catch (const std::bad_alloc&) {
    return errorf("not enough memory for a {}×{} picture", p.width, p.height);
  }
  // Scratch for one row, overwritten by each row that needs conversion.
  std::vector<uint8_t> rgba(size_t(p.width) * 4);
  for (int y = 0; y < p.height; y++) {
    uint8_t* o = pix.data() + size_t(y) * rowBytes;
    if (gray) {
      std::memcpy(o, p.row(y), rowBytes);
      continue;
    }
    const uint8_t* s;
    if (p.kind == PixelKind::NRGBA) {
      s = p.row(y);  // already straight
    } else {
      rowToRGBA(p, y, rgba.data());
      s = rgba.data();
      if (!opaque) {
        for (int x = 0; x < p.width; x++) {
          uint8_t* q = rgba.data() + 4 * x;
          uint8_t a = q[3];
          // Divides the alpha back out: 64 at alpha 128 becomes 128. At alpha 255 both forms are
          // equal, so the pixel stays.
          if (a != 255) q[0] = unpremultiply(q[0], a), q[1] = unpremultiply(q[1], a), q[2] = unpremultiply(q[2], a);
        }
      }
    }
    if (channels == 4) {
      std::memcpy(o, s, rowBytes);
    } else {
      for (int x = 0; x < p.width; x++) std::memcpy(o + 3 * x, s + 4 * x, 3);
    }
  }
  Ctx ctx(SPNG_CTX_ENCODER);
  if (!ctx.c) return Error("PNG encoding failed: out of memory");
  spng_set_option(ctx.c, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = uint32_t(p.width);
  ihdr.height = uint32_t(p.height);
  ihdr.bit_depth = 8;
  ihdr.color_type = uint8_t(gray ? SPNG_COLOR_TYPE_GRAYSCALE : opaque ? SPNG_COLOR_TYPE_TRUECOLOR : SPNG_COLOR_TYPE_TRUECOLOR_ALPHA);
  if (int rc = spng_set_ihdr(ctx.c, &ihdr)) return pngError("encoding", rc);
  // SPNG_FMT_PNG says the pixels already have the layout ihdr declares, so channels and color_type
  // must agree. Finalizing writes the end chunk that completes the file.
  if (int rc = spng_encode_image(ctx.c, pix.data(), pix.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE))
    return pngError("encoding", rc);
  size_t n = 0;
  int err = 0;
  // Ownership of the buffer passes to this function, so it is freed by hand once copied.
  void* buf = spng_get_png_buffer(ctx.c, &n, &err);
  if (!buf) return pngError("encoding", err);
  std::string out(static_cast<const char*>(buf), n);
  std::free(buf);
  return out;
}

}  // namespace brindlex
