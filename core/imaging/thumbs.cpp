#include "core/imaging/thumbs.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

#include "core/imaging/jpeg_codec.h"
#include "core/imaging/parallel_rows.h"

namespace brindlex {

Result<size_t> ViewReader::readAt(void* buf, size_t n, int64_t off) {
  if (off < 0) return Error("negative offset");
  if (uint64_t(off) >= data_.size()) return size_t(0);
  size_t k = std::min(n, data_.size() - size_t(off));
  std::memcpy(buf, data_.data() + off, k);
  return k;
}

std::optional<std::string_view> jpegExifTIFFBytes(std::string_view data, const MediaHooks& hooks) {
  if (!hooks.walkJPEG) return std::nullopt;
  ViewReader r(data);
  std::optional<std::string_view> found;
  auto visit = [&](uint8_t marker, int64_t body, int64_t len) -> Result<bool> {
    if (marker != 0xE1 || len < 7 || body < 0 || body > int64_t(data.size()) || len > int64_t(data.size()) - body)
      return false;
    std::string_view b = data.substr(size_t(body), size_t(len));
    if (b.substr(0, 6) != std::string_view("Exif\0\0", 6)) return false;
    found = b.substr(6);
    return true;
  };
  (void)hooks.walkJPEG(r, 0, visit);  // a damaged stream simply has no EXIF
  return found;
}

int jpegOrientation(std::string_view data, const MediaHooks& hooks) {
  auto tiff = jpegExifTIFFBytes(data, hooks);
  if (!tiff || !hooks.tiffOrientation) return 1;
  auto o = hooks.tiffOrientation(*tiff);
  return o ? *o : 1;
}

namespace {
// Writes a chroma row at full width: each sample repeated 1 << shift times
// (the last one may run up to that many bytes past w).
void spreadChroma(const uint8_t* __restrict in, uint8_t* __restrict out, int64_t w, int shift) {
  if (shift == 0) {
    std::memcpy(out, in, size_t(w));
  } else if (shift == 1) {
    for (int64_t i = 0, n = (w + 1) / 2; i < n; i++) out[2 * i] = out[2 * i + 1] = in[i];
  } else {
    int64_t step = int64_t(1) << shift;
    for (int64_t i = 0, n = (w + step - 1) / step; i < n; i++)
      for (int64_t k = 0; k < step; k++) out[i * step + k] = in[i];
  }
}
}  // namespace

Result<Picture> boxDownscale(const Picture& p, int L) {
  if (!p) return Error("no picture to reduce");
  BD_TRY(checkSize(p->width, p->height));
  BD_TRY(checkSize(L, L));
  int64_t w = p->width, h = p->height, nw, nh;
  if (w >= h) {
    nw = L;
    nh = std::max<int64_t>(1, h * L / w);
  } else {
    nw = std::max<int64_t>(1, w * L / h);
    nh = L;
  }
  auto r = newImage(PixelKind::YCbCr, int(nw), int(nh), false, Subsampling::S444);
  if (!r.ok()) return r.error();
  ImagePtr out = std::move(r.value());
  const Image& s = *p;
  bool planar = s.kind == PixelKind::YCbCr;
  std::vector<int64_t> x0s(static_cast<size_t>(nw)), x1s(static_cast<size_t>(nw));
  for (int64_t ox = 0; ox < nw; ox++) {
    x0s[size_t(ox)] = ox * w / nw;
    x1s[size_t(ox)] = std::max(x0s[size_t(ox)] + 1, (ox + 1) * w / nw);
  }
  // Chroma columns are x >> cshift in the stream's own subsampling.
  int cshift = 0;
  if (planar) cshift = s.chromaX(4) == 2 ? 1 : s.chromaX(4) == 1 ? 2 : 0;
  int64_t widest = 1;
  for (int64_t ox = 0; ox < nw; ox++) widest = std::max(widest, x1s[size_t(ox)] - x0s[size_t(ox)]);
  // Rows padded so that a box of the widest count may read past the last column.
  size_t padded = size_t(w) + size_t(widest) + 8;
  auto bands = [&](int oy0, int oy1) {
    // One source row as three full-width planes.
    std::vector<uint8_t> rgba(planar ? 0 : size_t(w) * 4);
    std::vector<uint8_t> made(padded * 3, 0);
    uint8_t* ly = made.data();
    uint8_t* cb = made.data() + padded;
    uint8_t* cr = made.data() + 2 * padded;
    // Sums for a whole output row, gathered one source row at a time.
    std::vector<uint64_t> sy(static_cast<size_t>(nw)), scb(static_cast<size_t>(nw)), scr(static_cast<size_t>(nw));
    for (int oy = oy0; oy < oy1; oy++) {
      int64_t y0 = oy * h / nh, y1 = std::max(y0 + 1, (oy + 1) * h / nh);
      std::fill(sy.begin(), sy.end(), 0);
      std::fill(scb.begin(), scb.end(), 0);
      std::fill(scr.begin(), scr.end(), 0);
      for (int64_t y = y0; y < y1; y++) {
        if (planar) {
          std::memcpy(ly, s.row(int(y)), size_t(w));
          size_t at = size_t(s.chromaY(int(y))) * size_t(s.cstride);
          spreadChroma(s.cb.get() + at, cb, w, cshift);
          spreadChroma(s.cr.get() + at, cr, w, cshift);
        } else {
          rowToRGBA(s, int(y), rgba.data());
          for (int64_t x = 0; x < w; x++) {
            const uint8_t* q = rgba.data() + 4 * x;
            rgbToYCbCr(q[0], q[1], q[2], &ly[x], &cb[x], &cr[x]);
          }
        }
        // Boxes of one to a few columns (the usual thumbnail ratios) are summed
        // without a data-dependent loop, whose mispredictions would cost more
        // than the sums.
        // Local pointers: the byte stores below could alias anything reached
        // through a reference, and would make every load repeat.
        auto sums = [&, X0 = x0s.data(), X1 = x1s.data(), SY = sy.data(), SCB = scb.data(), SCR = scr.data(),
                     N = nw](auto fixed) {
          constexpr int K = decltype(fixed)::value;
          const uint8_t* __restrict Y = ly;
          const uint8_t* __restrict B = cb;
          const uint8_t* __restrict R = cr;
          for (int64_t ox = 0; ox < N; ox++) {
            int64_t x0 = X0[ox], n = X1[ox] - x0;
            uint32_t a = 0, b = 0, c = 0;
            if constexpr (K > 0) {
              for (int k = 0; k < K; k++) {
                uint32_t m = k < n;
                a += m * Y[x0 + k];
                b += m * B[x0 + k];
                c += m * R[x0 + k];
              }
            } else {
              for (int64_t x = x0; x < x0 + n; x++) {
                a += Y[x];
                b += B[x];
                c += R[x];
              }
            }
            SY[ox] += a;
            SCB[ox] += b;
            SCR[ox] += c;
          }
        };
        if (widest <= 2) sums(std::integral_constant<int, 2>());
        else if (widest <= 4) sums(std::integral_constant<int, 4>());
        else sums(std::integral_constant<int, 0>());
      }
      uint8_t* oY = out->row(oy);
      uint8_t* oCb = out->cb.get() + size_t(oy) * size_t(out->cstride);
      uint8_t* oCr = out->cr.get() + size_t(oy) * size_t(out->cstride);
      // A mean of bytes is at most 255, so the double quotient lies at least
      // 1/n from the next integer and truncates exactly like an integer
      // division, at a fraction of its cost.
      double rows = double(y1 - y0);
      const int64_t *X0 = x0s.data(), *X1 = x1s.data();
      const uint64_t *SY = sy.data(), *SCB = scb.data(), *SCR = scr.data();
      for (int64_t ox = 0, n = nw; ox < n; ox++) {
        double area = double(X1[ox] - X0[ox]) * rows;
        oY[ox] = uint8_t(double(SY[ox]) / area);
        oCb[ox] = uint8_t(double(SCB[ox]) / area);
        oCr[ox] = uint8_t(double(SCR[ox]) / area);
      }
    }
  };
  // A thumbnail's source is a few hundred thousand pixels, a millisecond's
  // work: handing it out in bands would cost more, above all while many
  // thumbnails are made at once.
  if (w * h >= (int64_t(1) << 22)) parallelRows(int(nh), bands);
  else bands(0, int(nh));
  return Picture(out);
}

Result<std::optional<std::string>> shrinkThumb(std::string_view mime, std::string_view data,
                                               const MediaHooks& hooks) {
  using Out = std::optional<std::string>;
  if (mime != "image/jpeg" || data.empty() || !hooks.jpegSizeAt) return Out();
  ViewReader r(data);
  auto [w, h] = hooks.jpegSizeAt(r, 0);
  if (std::max(w, h) <= 1200) return Out();
  auto pic = decodeJPEGToCover(data, 480);
  if (!pic.ok()) {
    if (pic.error().is(ErrKind::Invalid)) return pic.error();
    return Out();
  }
  auto small = boxDownscale(pic.value(), 480);
  pic = Result<Picture>(Picture());  // the decoded picture is not needed any more
  if (!small.ok()) return Out();
  auto bytes = encodeJPEGBytes(small.value(), 85);
  if (!bytes.ok()) return Out();
  int o = jpegOrientation(data, hooks);
  if (!hooks.withOrientation) return Out(std::move(bytes.value()));
  return Out(hooks.withOrientation(bytes.value(), o));
}

}  // namespace brindlex
