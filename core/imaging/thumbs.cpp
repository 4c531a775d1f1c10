#include "core/imaging/thumbs.h"

#include <algorithm>
#include <cstring>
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
  parallelRows(int(nh), [&](int oy0, int oy1) {
    std::vector<uint8_t> rgba(planar ? 0 : size_t(w) * 4);
    // Sums for a whole output row, gathered one source row at a time.
    std::vector<uint64_t> sy(static_cast<size_t>(nw)), scb(static_cast<size_t>(nw)), scr(static_cast<size_t>(nw));
    for (int oy = oy0; oy < oy1; oy++) {
      int64_t y0 = oy * h / nh, y1 = std::max(y0 + 1, (oy + 1) * h / nh);
      std::fill(sy.begin(), sy.end(), 0);
      std::fill(scb.begin(), scb.end(), 0);
      std::fill(scr.begin(), scr.end(), 0);
      for (int64_t y = y0; y < y1; y++) {
        const uint8_t *ly = nullptr, *cb = nullptr, *cr = nullptr;
        if (planar) {
          ly = s.row(int(y));
          cb = s.cb.get() + size_t(s.chromaY(int(y))) * size_t(s.cstride);
          cr = s.cr.get() + size_t(s.chromaY(int(y))) * size_t(s.cstride);
        } else {
          rowToRGBA(s, int(y), rgba.data());
        }
        for (int64_t ox = 0; ox < nw; ox++) {
          uint64_t a = 0, b = 0, c = 0;
          for (int64_t x = x0s[size_t(ox)]; x < x1s[size_t(ox)]; x++) {
            if (planar) {
              int cx = s.chromaX(int(x));
              a += ly[x];
              b += cb[cx];
              c += cr[cx];
            } else {
              const uint8_t* q = rgba.data() + 4 * x;
              uint8_t yy, u, v;
              rgbToYCbCr(q[0], q[1], q[2], &yy, &u, &v);
              a += yy;
              b += u;
              c += v;
            }
          }
          sy[size_t(ox)] += a;
          scb[size_t(ox)] += b;
          scr[size_t(ox)] += c;
        }
      }
      uint8_t* oY = out->row(oy);
      uint8_t* oCb = out->cb.get() + size_t(oy) * size_t(out->cstride);
      uint8_t* oCr = out->cr.get() + size_t(oy) * size_t(out->cstride);
      for (int64_t ox = 0; ox < nw; ox++) {
        uint64_t n = uint64_t((x1s[size_t(ox)] - x0s[size_t(ox)]) * (y1 - y0));
        oY[ox] = uint8_t(sy[size_t(ox)] / n);
        oCb[ox] = uint8_t(scb[size_t(ox)] / n);
        oCr[ox] = uint8_t(scr[size_t(ox)] / n);
      }
    }
  });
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
