/*
 * Creates, checks, copies and converts the picture forms. newImage checks the size before it
 * computes any byte count, and the chroma helpers give both the plane sizes used for allocation
 * and copying and the sample positions used for conversion, so the two sides must agree.
 * Conversion works a row at a time through rowToRGBA, which lets toRGBA hand out bands of rows
 * independently.
 */
#include "core/imaging/image.h"

#include <cstring>
#include <new>

#include "core/imaging/parallel_rows.h"

namespace brindlex {

// Rounds up so that an odd last column still has a sample: a width of 5 gives 3 samples with S420,
// and column 4 reads sample 2.
int Image::chromaWidth() const {
  switch (ratio) {
    case Subsampling::S422:
    case Subsampling::S420: return (width + 1) / 2;
    case Subsampling::S411:
    case Subsampling::S410: return (width + 3) / 4;
    default: return width;
  }
}

int Image::chromaHeight() const {
  switch (ratio) {
    case Subsampling::S420:
    case Subsampling::S440:
    case Subsampling::S410: return (height + 1) / 2;
    default: return height;
  }
}

// Rounds down, so neighbouring columns share one sample. The highest index, from column width - 1,
// stays below chromaWidth.
int Image::chromaX(int x) const {
  switch (ratio) {
    case Subsampling::S422:
    case Subsampling::S420: return x / 2;
    case Subsampling::S411:
    case Subsampling::S410: return x / 4;
    default: return x;
  }
}

int Image::chromaY(int y) const {
  switch (ratio) {
    case Subsampling::S420:
    case Subsampling::S440:
    case Subsampling::S410: return y / 2;
    default: return y;
  }
}

Status checkSize(int64_t w, int64_t h) { return checkSize(w, h, kMaxPixels); }

// A cap outside 1 to kMaxPixels is replaced by kMaxPixels, so callers can tighten the limit but
// not raise it. The rounded-down division is still exact: 20000 × 20000 passes, 20000 × 20001 does
// not.
Status checkSize(int64_t w, int64_t h, int64_t maxPixels) {
  if (maxPixels > kMaxPixels || maxPixels < 1) maxPixels = kMaxPixels;
  // Also keeps the division below from dividing by zero.
  if (w <= 0 || h <= 0) return errorf("picture size {}×{} is not positive", w, h);
  // Divide rather than multiply so that huge sides cannot overflow.
  if (w > maxPixels || h > maxPixels / w)
    return errorf("picture size {}×{} is beyond the limit of {} megapixels", w, h, maxPixels / 1000000);
  return {};
}

Status checkPicture(const Image* p) {
  if (!p) return Error("no picture");
  return checkSize(p->width, p->height);
}

// Without clear the bytes are indeterminate until written. Throws std::bad_alloc, which newImage
// turns into an error.
static std::unique_ptr<uint8_t[]> alloc(size_t n, bool clear) {
  return clear ? std::make_unique<uint8_t[]>(n) : std::make_unique_for_overwrite<uint8_t[]>(n);
}

Result<ImagePtr> newImage(PixelKind kind, int w, int h, bool clear, Subsampling ratio) {
  // Has to come first: within the limit, width · 4 and the whole raster's byte count fit an int.
  BD_TRY(checkSize(w, h));
  auto p = std::make_shared<Image>();
  p->kind = kind;
  p->width = w;
  p->height = h;
  // bytesPerPixel reads kind, so kind must be set by now.
  p->stride = w * p->bytesPerPixel();
  try {
    p->pix = alloc(size_t(p->stride) * size_t(h), clear);
    if (kind == PixelKind::YCbCr) {
      // chromaWidth and chromaHeight depend on ratio, so it is set before the planes are sized. A
      // 5 × 3 picture in S420 gets planes of 3 × 2.
      p->ratio = ratio;
      p->cstride = p->chromaWidth();
      size_t n = size_t(p->cstride) * size_t(p->chromaHeight());
      p->cb = alloc(n, clear);
      p->cr = alloc(n, clear);
    }
  } catch (const std::bad_alloc&) {
    return errorf("not enough memory for a {}×{} picture", w, h);
  }
  return p;
}

void rowToRGBA(const Image& p, int y, uint8_t* out) {
  const uint8_t* s = p.row(y);
  int w = p.width;
  switch (p.kind) {
    case PixelKind::RGBA: std::memcpy(out, s, size_t(w) * 4); break;
    case PixelKind::NRGBA:
      for (int x = 0; x < w; x++, s += 4, out += 4) {
        uint8_t a = s[3];
        // Opaque pixels need no arithmetic. Otherwise a value of 200 at alpha 128 becomes (25600 +
        // 127) / 255 = 100.
        if (a == 255) {
          std::memcpy(out, s, 4);
        } else {
          out[0] = premultiply(s[0], a);
          out[1] = premultiply(s[1], a);
          out[2] = premultiply(s[2], a);
          out[3] = a;
        }
      }
      break;
    case PixelKind::Gray:
      for (int x = 0; x < w; x++, out += 4) {
        out[0] = out[1] = out[2] = s[x];
        out[3] = 255;
      }
      break;
    case PixelKind::YCbCr: {
      const uint8_t* cb = p.cb.get() + size_t(p.chromaY(y)) * size_t(p.cstride);
      const uint8_t* cr = p.cr.get() + size_t(p.chromaY(y)) * size_t(p.cstride);
      for (int x = 0; x < w; x++, out += 4) {
        int cx = p.chromaX(x);
        // Chroma is repeated across the pixels it covers, not interpolated.
        yCbCrToRGB(s[x], cb[cx], cr[cx], out, out + 1, out + 2);
        out[3] = 255;
      }
      break;
    }
  }
}

Picture toRGBA(const Picture& p) {
  if (!p || p->kind == PixelKind::RGBA) return p;
  // Left uncleared because rowToRGBA writes all four bytes of each pixel.
  auto r = newRaster(p->width, p->height, false);
  if (!r.ok()) return nullptr;  // cannot happen: p passed the same check when it was made
  ImagePtr out = std::move(r.value());
  // Each call writes only its own output rows, so the bands share no written memory.
  parallelRows(p->height, [&](int y0, int y1) {
    for (int y = y0; y < y1; y++) rowToRGBA(*p, y, out->row(y));
  });
  return out;
}

ImagePtr cloneImage(const Image& p) {
  auto out = std::make_shared<Image>();
  out->kind = p.kind;
  out->width = p.width;
  out->height = p.height;
  out->stride = p.width * p.bytesPerPixel();
  out->pix = std::make_unique_for_overwrite<uint8_t[]>(size_t(out->stride) * size_t(p.height));
  // Copies row by row because the source stride may be wider than a packed row; the copy always
  // comes out packed.
  for (int y = 0; y < p.height; y++) std::memcpy(out->row(y), p.row(y), size_t(out->stride));
  if (p.kind == PixelKind::YCbCr) {
    out->ratio = p.ratio;
    out->cstride = p.chromaWidth();
    int ch = p.chromaHeight();
    size_t n = size_t(out->cstride) * size_t(ch);
    out->cb = std::make_unique_for_overwrite<uint8_t[]>(n);
    out->cr = std::make_unique_for_overwrite<uint8_t[]>(n);
    for (int y = 0; y < ch; y++) {
      std::memcpy(out->cb.get() + size_t(y) * out->cstride, p.cb.get() + size_t(y) * p.cstride, size_t(out->cstride));
      std::memcpy(out->cr.get() + size_t(y) * out->cstride, p.cr.get() + size_t(y) * p.cstride, size_t(out->cstride));
    }
  }
  return out;
}

// Both four-byte kinds keep alpha at offset 3, so one scan serves them; it stops at the first
// pixel that is not opaque.
bool isOpaque(const Image& p) {
  if (p.kind != PixelKind::RGBA && p.kind != PixelKind::NRGBA) return true;
  for (int y = 0; y < p.height; y++) {
    const uint8_t* s = p.row(y);
    for (int x = 0; x < p.width; x++)
      if (s[4 * x + 3] != 255) return false;
  }
  return true;
}

}  // namespace brindlex
