// The picture forms of the media subsystem. Every operation computes with
// 8-bit RGBA whose colour is premultiplied by alpha (a "raster"); decoders
// also hand out straight-alpha RGBA (as PNG stores it), 8-bit grey and planar
// YCbCr in the JPEG's own chroma subsampling, which toRGBA converts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "internal/base/error.h"

namespace brindlex {

enum class PixelKind : uint8_t {
  RGBA,   // premultiplied alpha: the raster form
  NRGBA,  // straight alpha
  Gray,
  YCbCr,  // planar, JFIF levels
};

// Chroma subsampling of a YCbCr picture (horizontal:vertical naming as in JPEG).
enum class Subsampling : uint8_t { S444, S422, S420, S440, S411, S410 };

// The largest picture any operation makes or decodes. 400 megapixels keeps
// every byte count of an RGBA raster (4·W·H) inside a 32-bit int.
inline constexpr int64_t kMaxPixels = 400'000'000;

struct Image {
  PixelKind kind = PixelKind::RGBA;
  int width = 0;
  int height = 0;
  int stride = 0;  // bytes from one row of pix to the next (the luma plane for YCbCr)
  std::unique_ptr<uint8_t[]> pix;
  // YCbCr only: the two chroma planes, cstride bytes a row.
  Subsampling ratio = Subsampling::S444;
  int cstride = 0;
  std::unique_ptr<uint8_t[]> cb, cr;

  uint8_t* row(int y) { return pix.get() + size_t(y) * size_t(stride); }
  const uint8_t* row(int y) const { return pix.get() + size_t(y) * size_t(stride); }
  int chromaWidth() const;
  int chromaHeight() const;
  // The chroma sample that covers luma column x (row y).
  int chromaX(int x) const;
  int chromaY(int y) const;
  int bytesPerPixel() const { return kind == PixelKind::RGBA || kind == PixelKind::NRGBA ? 4 : 1; }
};

// Pictures are shared read-only once made; identity tells "the same picture".
using Picture = std::shared_ptr<const Image>;
using ImagePtr = std::shared_ptr<Image>;

// Refuses sizes of zero or below and sizes beyond kMaxPixels.
Status checkSize(int64_t w, int64_t h);
// The same with a smaller cap of maxPixels (kMaxPixels still holds).
Status checkSize(int64_t w, int64_t h, int64_t maxPixels);
// Refuses a missing picture or one whose size checkSize refuses.
Status checkPicture(const Image* p);

// A new picture of the kind, rows packed (stride = width · bytes per pixel).
// With clear the bytes are zero (a transparent raster); without, the caller
// must write every byte.
Result<ImagePtr> newImage(PixelKind kind, int w, int h, bool clear = true,
                          Subsampling ratio = Subsampling::S444);
inline Result<ImagePtr> newRaster(int w, int h, bool clear = true) {
  return newImage(PixelKind::RGBA, w, h, clear);
}

// The picture itself when it is a raster already, else a raster copy
// (straight alpha premultiplied, grey spread to RGB, YCbCr converted by JFIF).
Picture toRGBA(const Picture& p);
// A deep copy of any picture.
ImagePtr cloneImage(const Image& p);

// Whether every alpha byte is 255 (always true for grey and YCbCr).
bool isOpaque(const Image& p);

// Premultiplies a straight-alpha channel value, rounding to nearest.
inline uint8_t premultiply(uint8_t c, uint8_t a) { return uint8_t((unsigned(c) * a + 127) / 255); }
// Undoes premultiplication, rounding to nearest; premultiplying the result
// gives back c exactly, so rasters survive a trip through straight alpha.
inline uint8_t unpremultiply(uint8_t c, uint8_t a) {
  if (a == 0) return 0;
  unsigned v = (unsigned(c) * 255 + a / 2) / a;
  return uint8_t(v > 255 ? 255 : v);
}

// The JFIF conversions (full-range BT.601), in 16-bit fixed point.
inline void rgbToYCbCr(int r, int g, int b, uint8_t* y, uint8_t* cb, uint8_t* cr) {
  int yy = (19595 * r + 38470 * g + 7471 * b + (1 << 15)) >> 16;
  int u = (-11056 * r - 21712 * g + 32768 * b + (257 << 15)) >> 16;
  int v = (32768 * r - 27440 * g - 5328 * b + (257 << 15)) >> 16;
  *y = uint8_t(yy);
  *cb = uint8_t(u < 0 ? 0 : u > 255 ? 255 : u);
  *cr = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}
inline void yCbCrToRGB(int y, int cb, int cr, uint8_t* r, uint8_t* g, uint8_t* b) {
  int yy = y * 65536 + (1 << 15);
  int u = cb - 128, v = cr - 128;
  int rr = (yy + 91881 * v) >> 16;
  int gg = (yy - 22554 * u - 46802 * v) >> 16;
  int bb = (yy + 116130 * u) >> 16;
  *r = uint8_t(rr < 0 ? 0 : rr > 255 ? 255 : rr);
  *g = uint8_t(gg < 0 ? 0 : gg > 255 ? 255 : gg);
  *b = uint8_t(bb < 0 ? 0 : bb > 255 ? 255 : bb);
}

// One row of any picture as premultiplied RGBA (4·width bytes into out).
void rowToRGBA(const Image& p, int y, uint8_t* out);

}  // namespace brindlex
