/*
 * Fits pictures to an output preset and encodes them. frameOf scales the picture, cuts it to the
 * frame through cropFocus, or lays it centred over a background from fillCanvas; encodeOut turns a
 * picture into PNG or JPEG bytes. Rasters hold premultiplied RGBA, four bytes a pixel. The helpers
 * shade, boxBlur and drawOver write in place, so their callers here hand them rasters that were
 * just made or copied, not the shared input.
 */
#include "core/imaging/framing.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/imaging/jpeg_codec.h"
#include "core/imaging/parallel_rows.h"
#include "core/imaging/png_codec.h"
#include "core/imaging/resize.h"
#include "internal/base/gofmt.h"

namespace brindlex {
namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

ImagePtr mutableCopy(const Picture& raster) { return cloneImage(*raster); }

Result<ImagePtr> solid(int w, int h, Color8 c) {
  auto r = newRaster(w, h, false);
  if (!r.ok()) return r.error();
  ImagePtr img = std::move(r.value());
  uint8_t px[4] = {c.r, c.g, c.b, c.a};
  for (int y = 0; y < h; y++) {
    uint8_t* row = img->row(y);
    for (int x = 0; x < w; x++) std::memcpy(row + 4 * x, px, 4);
  }
  return img;
}

// The bilinear sampling of the Part's enlargement, computed only for the
// out.width × out.height window at (ox, oy) of a virtual fw × fh result,
// so that a huge intermediate enlargement is never made.
void bilinearWindow(const Image& src, int64_t fw, int64_t fh, int64_t ox, int64_t oy, Image& out) {
  int sw = src.width, sh = src.height;
  int W = out.width;
  // Column positions and weights are the same for each row, so they are worked out once and then
  // only read.
  std::vector<int> xs0(static_cast<size_t>(W)), xs1(static_cast<size_t>(W));
  std::vector<double> fxs(static_cast<size_t>(W));
  for (int x = 0; x < W; x++) {
    // Maps the centre of an output pixel into the source. With sw 2 and fw 4, x = 0 gives 2 × 0.5
    // / 4 − 0.5 = −0.25: the floor is −1, the weight 0.75, and both neighbours clamp to column 0,
    // so the edge pixel is repeated. The weight is taken before the clamp.
    double sx = double(sw) * (double(x + ox) + 0.5) / double(fw) - 0.5;
    double x0f = std::floor(sx);
    fxs[size_t(x)] = sx - x0f;
    int x0 = int(x0f), x1 = x0 + 1;
    x0 = std::clamp(x0, 0, sw - 1);
    x1 = std::clamp(x1, 0, sw - 1);
    xs0[size_t(x)] = x0;
    xs1[size_t(x)] = x1;
  }
  // Each band writes its own rows of out and only reads src and the tables, so the bands need no
  // lock.
  parallelRows(out.height, [&](int r0, int r1) {
    for (int y = r0; y < r1; y++) {
      double sy = double(sh) * (double(y + oy) + 0.5) / double(fh) - 0.5;
      double y0f = std::floor(sy);
      double fy = sy - y0f;
      int y0 = std::clamp(int(y0f), 0, sh - 1), y1 = std::clamp(int(y0f) + 1, 0, sh - 1);
      const uint8_t* a = src.row(y0);
      const uint8_t* b = src.row(y1);
      uint8_t* d = out.row(y);
      for (int x = 0; x < W; x++) {
        double fx = fxs[size_t(x)];
        const uint8_t* p00 = a + 4 * xs0[size_t(x)];
        const uint8_t* p10 = a + 4 * xs1[size_t(x)];
        const uint8_t* p01 = b + 4 * xs0[size_t(x)];
        const uint8_t* p11 = b + 4 * xs1[size_t(x)];
        for (int c = 0; c < 4; c++) {
          double v = (1 - fy) * (fx * p10[c] + (1 - fx) * p00[c]) + fy * (fx * p11[c] + (1 - fx) * p01[c]);
          // The four weights sum to 1, so v stays within 0 to 255, and adding 0.5 before the
          // truncation rounds to nearest.
          d[4 * x + c] = uint8_t(int(v + 0.5));
        }
      }
    }
  });
}

// resizeImage unless the picture already has the size.
Result<Picture> resizedTo(const Picture& p, int w, int h) {
  // Hands back the same shared picture, so a caller that wants to write to the result must copy it
  // first.
  if (p->width == w && p->height == h) return p;
  return resizeImage(p, w, h);
}

double finiteOr(double v, double d) { return std::isfinite(v) ? v : d; }

}  // namespace

// Takes three or six hex digits in either letter case, with or without a leading #; other text
// gives a default Color8.
Color8 parseColor(std::string_view text) {
  std::string_view s = trimSpace(text);
  if (!s.empty() && s[0] == '#') s.remove_prefix(1);
  std::string hex;
  if (s.size() == 3) {
    // Doubles each digit: f80 becomes ff8800, which reads as 255, 136, 0.
    for (char c : s) hex += std::string(2, c);
  } else if (s.size() == 6) {
    hex = std::string(s);
  } else {
    return Color8{};
  }
  int v[6];
  for (int i = 0; i < 6; i++)
    if ((v[i] = hexDigit(hex[size_t(i)])) < 0) return Color8{};
  return Color8{uint8_t(v[0] * 16 + v[1]), uint8_t(v[2] * 16 + v[3]), uint8_t(v[4] * 16 + v[5]), 255};
}

// The corner (x0, y0) may be negative and src may reach past dst; the pixels outside are skipped.
void drawOver(Image& dst, const Image& src, int x0, int y0) {
  for (int y = 0; y < src.height; y++) {
    int dy = y0 + y;
    if (dy < 0 || dy >= dst.height) continue;
    const uint8_t* s = src.row(y);
    uint8_t* d = dst.row(dy);
    for (int x = 0; x < src.width; x++) {
      int dx = x0 + x;
      if (dx < 0 || dx >= dst.width) continue;
      const uint8_t* sp = s + 4 * x;
      uint8_t* dp = d + 4 * dx;
      unsigned ia = 255u - sp[3];
      if (ia == 0) {
        std::memcpy(dp, sp, 4);
        continue;
      }
      for (int c = 0; c < 4; c++) {
        // The source is already multiplied by its alpha, so only the destination is weighted, and
        // + 127 rounds the division. A source of 100 with alpha 128 over 200 gives 100 + 25527 /
        // 255 = 200. Alpha goes the same way: 128 over 255 gives 128 + 127 = 255, so an opaque
        // base stays opaque.
        unsigned v = sp[c] + (dp[c] * ia + 127) / 255;
        // The cap matters when a colour value exceeds its own alpha; without it the sum would wrap
        // to a dark value.
        dp[c] = uint8_t(v > 255 ? 255 : v);
      }
    }
  }
}

Picture flatten(const Picture& p) {
  if (!p || !checkSize(p->width, p->height).ok()) return p;
  if (p->kind == PixelKind::RGBA && isOpaque(*p)) return p;
  // Premultiplied colour over black is the colour itself, made opaque.
  Picture r = toRGBA(p);
  // toRGBA may return p itself. Copying in that case keeps the alpha writes below out of the
  // caller's picture.
  ImagePtr out = r == p ? mutableCopy(r) : std::const_pointer_cast<Image>(r);
  for (int y = 0; y < out->height; y++) {
    uint8_t* row = out->row(y);
    for (int x = 0; x < out->width; x++) row[4 * x + 3] = 255;
  }
  return out;
}

// Replaces each colour value v by a × v + b and leaves alpha alone. Only the top is capped, so a
// and b must not bring a result below 0.
void shade(Image& img, double a, double b) {
  for (int y = 0; y < img.height; y++) {
    uint8_t* row = img.row(y);
    for (int x = 0; x < img.width; x++)
      for (int c = 0; c < 3; c++) {
        double v = a * row[4 * x + c] + b;
        row[4 * x + c] = uint8_t(v >= 255 ? 255 : int(v));
      }
  }
}

// Averages across and then down, which needs 2n samples a pixel instead of n × n. Each pass reads
// from a copy in line, so values already blurred do not feed the next sums. A radius of 0 or less
// changes nothing.
void boxBlur(Image& img, int r) {
  if (r <= 0) return;
  int w = img.width, h = img.height, n = 2 * r + 1;
  std::vector<uint8_t> line(size_t(std::max(w, h)) * 4);
  // Across: each row from a copy of itself.
  for (int y = 0; y < h; y++) {
    uint8_t* row = img.row(y);
    std::memcpy(line.data(), row, size_t(w) * 4);
    for (int x = 0; x < w; x++)
      for (int c = 0; c < 4; c++) {
        int sum = 0;
        // Past the border the edge pixel is repeated, so the divisor is n everywhere: with r = 1,
        // x = 0 sums columns 0, 0 and 1.
        for (int k = -r; k <= r; k++) sum += line[size_t(4 * std::clamp(x + k, 0, w - 1) + c)];
        row[4 * x + c] = uint8_t(sum / n);
      }
  }
  // Down: each column likewise.
  for (int x = 0; x < w; x++) {
    for (int y = 0; y < h; y++) std::memcpy(&line[size_t(4 * y)], img.row(y) + 4 * x, 4);
    for (int y = 0; y < h; y++)
      for (int c = 0; c < 4; c++) {
        int sum = 0;
        for (int k = -r; k <= r; k++) sum += line[size_t(4 * std::clamp(y + k, 0, h - 1) + c)];
        img.row(y)[4 * x + c] = uint8_t(sum / n);
      }
  }
}

Result<Picture> bilinear(const Picture& p, int w, int h) {
  BD_TRY(checkPicture(p.get()));
  BD_TRY(checkSize(w, h));
  Picture src = toRGBA(p);
  auto r = newRaster(w, h, false);
  if (!r.ok()) return r.error();
  // A window at (0, 0) as large as the virtual result is the whole enlargement.
  bilinearWindow(*src, w, h, 0, 0, *r.value());
  return Picture(r.value());
}

// Shrinks the picture, counts its pixels in 4096 coarse colour buckets and averages the true
// colours in the fullest one. The result is therefore a mean of similar pixels, not a bucket's
// corner.
Color8 dominantColor(const Picture& p) {
  if (!checkPicture(p.get()).ok()) return Color8{};
  auto [w, h] = fitSize(p->width, p->height, 64, 64);
  auto small = resizedTo(p, w, h);
  if (!small.ok()) return Color8{};
  Picture s = toRGBA(small.value());
  struct acc {
    int64_t n = 0, r = 0, g = 0, b = 0;
  };
  std::vector<acc> buckets(4096);
  int leader = -1;
  for (int y = 0; y < s->height; y++) {
    const uint8_t* row = s->row(y);
    for (int x = 0; x < s->width; x++) {
      const uint8_t* q = row + 4 * x;
      // Four bits a channel: (200, 100, 50) gives 12 × 256 + 96 + 3 = 3171, below 4096 as the
      // bucket table needs.
      int key = (q[0] / 16) * 256 + (q[1] & 0xF0) + q[2] / 16;
      acc& a = buckets[size_t(key)];
      a.n++;
      a.r += q[0];
      a.g += q[1];
      a.b += q[2];
      // The comparison is strict, so on a tie the bucket that reached the count first keeps the
      // lead.
      if (leader < 0 || a.n > buckets[size_t(leader)].n) leader = key;
    }
  }
  if (leader < 0) return Color8{};
  const acc& a = buckets[size_t(leader)];
  return Color8{uint8_t(a.r / a.n), uint8_t(a.g / a.n), uint8_t(a.b / a.n), 255};
}

// Blurs a small copy and enlarges it, so the cost of the blur does not grow with the frame.
Result<Picture> blurCover(const Picture& p, int w, int h) {
  BD_TRY(checkPicture(p.get()));
  BD_TRY(checkSize(w, h));
  auto [sw, sh] = fitSize(p->width, p->height, 48, 48);
  auto small = resizedTo(p, sw, sh);
  if (!small.ok()) return small.error();
  // For a picture already this small, the steps above may have returned p itself, and boxBlur
  // writes in place.
  ImagePtr b = mutableCopy(toRGBA(small.value()));
  boxBlur(*b, 2);
  boxBlur(*b, 2);
  // The larger ratio makes both sides cover the frame. A 48 × 32 copy for a 100 × 100 frame has s
  // = 3.125, which gives 150 × 100, and the window starts at x = (150 − 100) / 2 = 25.
  double s = std::max(double(w) / sw, double(h) / sh);
  int64_t cw = int64_t(std::ceil(sw * s)), ch = int64_t(std::ceil(sh * s));
  auto r = newRaster(w, h, false);
  if (!r.ok()) return r.error();
  bilinearWindow(*b, cw, ch, (cw - w) / 2, (ch - h) / 2, *r.value());
  return Picture(r.value());
}

Result<Picture> extendEdges(const Picture& p, int w, int h, bool mirror) {
  BD_TRY(checkPicture(p.get()));
  BD_TRY(checkSize(w, h));
  // The background is composed at a quarter of the frame, at least 8 pixels a side, and enlarged
  // at the end, which keeps the blurs cheap.
  int cw = std::max(8, w / 4), ch = std::max(8, h / 4);
  double s = std::min(double(cw) / p->width, double(ch) / p->height);
  int b = std::max(1, int(p->width * s)), c = std::max(1, int(p->height * s));
  auto small = resizedTo(p, b, c);
  if (!small.ok()) return small.error();
  Picture pic = toRGBA(small.value());
  auto cr = newRaster(cw, ch, false);
  if (!cr.ok()) return cr.error();
  ImagePtr canvas = std::move(cr.value());
  int ox = (cw - b) / 2, oy = (ch - c) / 2;
  // Maps a canvas position to a picture position. Without mirror, the edge pixel repeats outwards.
  // With it, the pattern has a period of 2n: for n = 3, k = 3, 4, 5 give 2, 1, 0.
  auto fold = [&](int k, int n) {
    if (!mirror) return std::clamp(k, 0, n - 1);
    int m = k % (2 * n);
    // The remainder of a negative number is negative in C++: for n = 3, k = −1 becomes 5, which
    // folds back to 0.
    if (m < 0) m += 2 * n;
    return m >= n ? 2 * n - m - 1 : m;
  };
  for (int y = 0; y < ch; y++) {
    const uint8_t* src = pic->row(fold(y - oy, c));
    uint8_t* d = canvas->row(y);
    for (int x = 0; x < cw; x++) {
      std::memcpy(d + 4 * x, src + 4 * fold(x - ox, b), 4);
      d[4 * x + 3] = 255;
    }
  }
  if (mirror) {
    boxBlur(*canvas, 3);
  } else {
    // The radius follows the canvas: a shorter side of 240 gives 20, and 3 is the least.
    int r = std::max(3, std::min(cw, ch) / 12);
    boxBlur(*canvas, r);
    boxBlur(*canvas, r);
  }
  shade(*canvas, 0.75, 0);
  return bilinear(canvas, w, h);
}

Result<Picture> fillCanvas(const Picture& p, int w, int h, std::string_view kind, std::string_view color) {
  BD_TRY(checkPicture(p.get()));
  BD_TRY(checkSize(w, h));
  auto shaded = [&](double a, double b) -> Result<Picture> {
    auto r = blurCover(p, w, h);
    if (!r.ok()) return r;
    ImagePtr img = std::const_pointer_cast<Image>(r.value());  // made just now, ours alone
    shade(*img, a, b);
    return Picture(img);
  };
  if (kind == "blur") return shaded(0.85, 0);
  if (kind == "blur-dark") return shaded(0.55, 0);
  // Maps 0 to 102 and 255 to 0.6 × 255 + 102 = 255, so dark tones are lifted and white stays
  // white.
  if (kind == "blur-light") return shaded(0.6, 102);
  if (kind == "mirror") return extendEdges(p, w, h, true);
  if (kind == "edge") return extendEdges(p, w, h, false);
  if (kind == "transparent") {
    auto r = newRaster(w, h, true);
    if (!r.ok()) return r.error();
    return Picture(r.value());
  }
  // A kind not matched above ends here as a plain colour, read from color unless the kind is
  // dominant.
  auto r = solid(w, h, kind == "dominant" ? dominantColor(p) : parseColor(color));
  if (!r.ok()) return r.error();
  return Picture(r.value());
}

// Scales the picture to cover W × H, then cuts a window centred on the focus and pushed back
// inside. For 400 × 200 cut to 100 × 100, s is 0.5 and the scaled picture 200 × 100; a focus x of
// 0.9 asks for left = 180 − 50 = 130, which is held to 100.
Result<Picture> cropFocus(const Picture& p, int W, int H, const std::vector<double>& focus, bool useFocus) {
  if (!p) return Error("no picture to crop");
  BD_TRY(checkSize(p->width, p->height));
  BD_TRY(checkSize(W, H));
  double s = std::max(double(W) / p->width, double(H) / p->height);
  // Checked in 64 bits: a long panorama cut to a tall frame covers far more
  // than the frame itself.
  int64_t cw = std::max<int64_t>(W, std::llround(p->width * s));
  int64_t ch = std::max<int64_t>(H, std::llround(p->height * s));
  BD_TRY(checkSize(cw, ch));
  auto r = resizedTo(p, int(cw), int(ch));
  if (!r.ok()) return r.error();
  double fx = 0.5, fy = 0.5;
  if (useFocus && focus.size() == 2) {
    // A focus that is not finite falls back to the centre, because left is converted to int below.
    fx = finiteOr(focus[0], 0.5);
    fy = finiteOr(focus[1], 0.5);
  }
  double left = std::round(fx * double(cw) - W / 2.0), top = std::round(fy * double(ch) - H / 2.0);
  // Relies on cw being at least W, which the max above ensures even when rounding falls short; the
  // upper bound is then never negative.
  left = std::max(0.0, std::min(left, double(cw - W)));
  top = std::max(0.0, std::min(top, double(ch - H)));
  return cropRaster(r.value(), int(left), int(top), W, H);
}

Result<Picture> frameOf(const Picture& p, const std::vector<double>& focus, const OutPreset& pr) {
  if (!p) return Error("no picture to frame");
  BD_TRY(checkSize(p->width, p->height));
  const int w = p->width, h = p->height;
  if (pr.Mode == "fit") {
    if (pr.W == 0 && pr.H == 0) return p;
    if (pr.W < 0 || pr.H < 0) return errorf("frame size {}×{} is not valid", pr.W, pr.H);
    auto [nw, nh] = fitSize(w, h, pr.W, pr.H);
    // The fitted size equals the original, so an allowed enlargement is worked out here. A side of
    // 0 sets no bound: 200 × 100 with W 600 and H 0 gives s = 3 and 600 × 300.
    if (pr.Upscale && nw == w && nh == h) {
      const double inf = std::numeric_limits<double>::infinity();
      double s = std::min(pr.W > 0 ? double(pr.W) / w : inf, pr.H > 0 ? double(pr.H) / h : inf);
      double fw = std::max(1.0, std::trunc(s * w)), fh = std::max(1.0, std::trunc(s * h));
      // Converting a double beyond the range of int64_t is undefined, hence the cap; the check
      // also has to come before the int casts below.
      BD_TRY(checkSize(int64_t(std::min(fw, 1e12)), int64_t(std::min(fh, 1e12))));
      nw = int(fw);
      nh = int(fh);
    }
    if (nw == w && nh == h) return p;
    return resizeImage(p, nw, nh);
  }
  if (pr.Mode == "crop") return cropFocus(p, pr.W, pr.H, focus, pr.Focus);
  BD_TRY(checkSize(pr.W, pr.H));
  double s = std::min(double(pr.W) / w, double(pr.H) / h);
  // Without Upscale a picture smaller than the frame keeps its size and just gains a wider border.
  if (!pr.Upscale) s = std::min(s, 1.0);
  int nw = std::max(1, int(std::round(s * w))), nh = std::max(1, int(std::round(s * h)));
  auto resized = resizedTo(p, nw, nh);
  if (!resized.ok()) return resized.error();
  auto bg = fillCanvas(p, pr.W, pr.H, pr.fill.Kind, pr.fill.Color);
  if (!bg.ok()) return bg.error();
  ImagePtr out = std::const_pointer_cast<Image>(bg.value());  // fillCanvas makes a new raster
  // Centres the picture; an odd difference leaves the extra pixel at the right or the bottom.
  drawOver(*out, *toRGBA(resized.value()), (pr.W - nw) / 2, (pr.H - nh) / 2);
  return Picture(out);
}

// Failures are reported in err, and ext is set on those paths too.
EncodedOut encodeOut(const Picture& p, const OutPreset& pr) {
  EncodedOut out;
  if (Status s = checkPicture(p.get()); !s.ok()) {
    out.err = s;
    out.ext = pr.Format == "png" || pr.Format == "png-alpha" ? ".png" : ".jpg";
    return out;
  }
  if (pr.Format == "png-alpha" || pr.Format == "png") {
    out.ext = ".png";
    Picture pic = p;
    if (pr.Format == "png") {
      Color8 bg{255, 255, 255, 255};
      // Plain png output is laid on white unless the preset names a fill colour; png-alpha skips
      // this step and keeps its transparency.
      if (pr.fill.Kind == "color" && !pr.fill.Color.empty()) bg = parseColor(pr.fill.Color);
      auto canvas = solid(p->width, p->height, bg);
      if (!canvas.ok()) {
        out.err = canvas.error();
        return out;
      }
      drawOver(*canvas.value(), *toRGBA(p), 0, 0);
      pic = canvas.value();
    }
    auto r = encodePNG(pic);
    if (r.ok()) out.bytes = std::move(r.value());
    else out.err = r.error();
    return out;
  }
  out.ext = ".jpg";
  // A quality outside 1 to 100, such as 0, becomes 90.
  int q = pr.Quality >= 1 && pr.Quality <= 100 ? pr.Quality : 90;
  // The encoder's output is appended piece by piece, so after an error bytes may hold only a part.
  // JPEG has no alpha channel, hence flatten.
  out.err = encodeJPEG([&](std::string_view b) -> Status { out.bytes.append(b); return {}; }, flatten(p), q);
  return out;
}

}  // namespace brindlex
