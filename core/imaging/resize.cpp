/*
 * Resamples pictures of four bytes per pixel with a Lanczos filter in two passes: across the rows
 * into a raster of the target width and the source height, then down the columns. resizeImage
 * works on a whole picture and first halves it while both sides are at least four times the
 * target. RowResize runs the horizontal pass on bands while the rows arrive and shares the
 * vertical stage; it needs start, then next and filled in turn, then finish. Workers share the
 * weight tables read-only and write separate rows.
 */
#include "core/imaging/resize.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <future>
#include <numbers>
#include <vector>

#include "core/frame/threads.h"
#include "core/imaging/parallel_rows.h"

namespace brindlex {
namespace {

// Filter taps of one pass, flattened: output sample i uses count[i] source
// samples from start[i] on, with weights from offset[i] in weights.
struct Taps {
  std::vector<int> start, count, offset;
  std::vector<float> weights;
  // The longest run of taps, which sizes the list of row pointers in verticalFMA.
  int maxCount = 0;
};

// The product of sinc(x) and sinc(x/3), cut off at ±3. Zero is answered apart, since the formula
// would divide 0 by 0 there.
double lanczos3(double x) {
  if (x == 0) return 1;
  if (x <= -3 || x >= 3) return 0;
  double px = std::numbers::pi * x;
  return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
}

// Builds the weights for turning n samples into m; both must be above zero. For 100 to 50 the
// scale is 2 and the support 6, so output sample 10 has its centre at 20.5 and reads source
// samples 15 to 27.
Taps makeTaps(int n, int m) {
  Taps t;
  t.start.resize(size_t(m));
  t.count.resize(size_t(m));
  t.offset.resize(size_t(m));
  double scale = double(n) / double(m);
  // When shrinking, the filter is widened by the scale so that every source sample contributes.
  // When enlarging it keeps its radius of 3.
  double support = scale > 1 ? 3 * scale : 3;
  double div = std::max(scale, 1.0);
  for (int i = 0; i < m; i++) {
    // Sample positions are pixel centres: the half is added in output pixels and taken off again
    // in source pixels, which keeps the picture from shifting.
    double centre = std::fma(scale, i + 0.5, -0.5);
    int first = std::max(0, int(std::floor(centre - support + 1)));
    int last = std::min(n - 1, int(std::ceil(centre + support)));
    size_t off = t.weights.size();
    double sum = 0;
    for (int j = first; j <= last; j++) {
      double w = lanczos3((j - centre) / div);
      t.weights.push_back(float(w));
      sum += w;
    }
    // Dividing by the sum makes the weights add up to 1, so a flat area keeps its value, also at
    // the borders where the window is cut short.
    if (sum != 0)
      for (size_t k = off; k < t.weights.size(); k++) t.weights[k] = float(double(t.weights[k]) / sum);
    t.start[size_t(i)] = first;
    t.count[size_t(i)] = std::max(0, last - first + 1);
    t.offset[size_t(i)] = int(off);
    t.maxCount = std::max(t.maxCount, t.count[size_t(i)]);
  }
  return t;
}

// The filter has negative weights, so a sum can fall outside a byte near sharp edges: -4.2 becomes
// 0 and 260 becomes 255. In between it rounds half up, 127.5 to 128.
inline uint8_t clampRound(float v) {
  if (v <= 0) return 0;
  if (v >= 255) return 255;
  return uint8_t(int(v + 0.5f));
}

bool haveFMA() {
#ifdef BRINDLEX_TEST_HOOKS
  // Lets the tests run the portable path on machines that have FMA.
  if (const char* v = std::getenv("BRINDLEX_TEST_PLAIN_RESIZE"); v && *v == '1') return false;
#endif
  // The processor does not change during a run, so the answer is kept. The functions built for
  // avx2 and fma may run only when this is true; elsewhere their instructions would stop the
  // program.
  static const bool ok = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return ok;
}

// ---- horizontal pass: rows [y0, y1) of src (4·n bytes) into dst (4·m bytes)

// src holds rows from srcY0 on (a band of a larger picture, or all of it).
void horizontalPlain(const Image& src, Image& dst, const Taps& t, int y0, int y1, int srcY0 = 0) {
  int m = dst.width;
  for (int y = y0; y < y1; y++) {
    // y counts rows of the whole picture, and src may be a band that begins at srcY0: with a band
    // from row 64, row 70 is its row 6. dst has the full height and takes y directly.
    const uint8_t* s = src.row(y - srcY0);
    uint8_t* d = dst.row(y);
    for (int i = 0; i < m; i++) {
      const float* w = &t.weights[size_t(t.offset[size_t(i)])];
      const uint8_t* p = s + 4 * t.start[size_t(i)];
      float a0 = 0, a1 = 0, a2 = 0, a3 = 0;
      for (int k = 0; k < t.count[size_t(i)]; k++, p += 4) {
        // The fused form rounds once per step, as the vector version does, and the taps are added
        // in the same order, so both paths reach the same sums.
        a0 = std::fmaf(w[k], float(p[0]), a0);
        a1 = std::fmaf(w[k], float(p[1]), a1);
        a2 = std::fmaf(w[k], float(p[2]), a2);
        a3 = std::fmaf(w[k], float(p[3]), a3);
      }
      d[4 * i] = clampRound(a0);
      d[4 * i + 1] = clampRound(a1);
      d[4 * i + 2] = clampRound(a2);
      d[4 * i + 3] = clampRound(a3);
    }
  }
}

__attribute__((target("avx2,fma"))) inline __m128i roundPack4(__m128 acc) {
  acc = _mm_add_ps(acc, _mm_set1_ps(0.5f));
  acc = _mm_min_ps(_mm_max_ps(acc, _mm_setzero_ps()), _mm_set1_ps(255.0f));
  __m128i v = _mm_cvttps_epi32(acc);
  v = _mm_packus_epi32(v, v);
  return _mm_packus_epi16(v, v);
}

__attribute__((target("avx2,fma"))) inline __m128 loadPixel(const uint8_t* p) {
  int v;
  // Copies exactly four bytes, so the last pixel of a row can be loaded without reading past it,
  // and the address needs no alignment.
  std::memcpy(&v, p, 4);
  return _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(v)));
}

__attribute__((target("avx2,fma"))) inline void storePixel(uint8_t* d, __m128 acc) {
  int v = _mm_cvtsi128_si32(roundPack4(acc));
  std::memcpy(d, &v, 4);
}

// Converts one row of n pixels to floats.
__attribute__((target("avx2,fma"))) void rowToFloats(const uint8_t* s, int n, float* out) {
  int x = 0;
  // Two pixels, eight bytes, per step; the loop after it takes the last pixel of an odd width.
  for (; x + 2 <= n; x += 2) {
    __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 4 * x));
    _mm256_storeu_ps(out + 4 * x, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(b)));
  }
  for (; x < n; x++)
    for (int c = 0; c < 4; c++) out[4 * x + c] = float(s[4 * x + c]);
}

// Each output pixel is one chain of dependent multiply-adds (the taps must
// be summed in order), so rows are taken eight at a time, as floats: eight
// independent chains share each broadcast weight and keep the FMA units busy.
__attribute__((target("avx2,fma"))) void horizontalFMA(const Image& src, Image& dst, const Taps& t, int y0,
                                                         int y1, int srcY0 = 0) {
  int n = src.width, m = dst.width;
  size_t rowFloats = size_t(n) * 4;
  // One buffer for eight source rows as floats, reused for each group. At a width of 4000 it holds
  // 128000 floats.
  std::vector<float> rows(rowFloats * 8);
  int y = y0;
  for (; y + 8 <= y1; y += 8) {
    const float* s[8];
    uint8_t* d[8];
    for (int j = 0; j < 8; j++) {
      rowToFloats(src.row(y + j - srcY0), n, rows.data() + rowFloats * size_t(j));
      s[j] = rows.data() + rowFloats * size_t(j);
      d[j] = dst.row(y + j);
    }
    for (int i = 0; i < m; i++) {
      const float* w = &t.weights[size_t(t.offset[size_t(i)])];
      // Counted in floats, four to a pixel: a run that starts at pixel 15 begins at 60.
      size_t off = size_t(t.start[size_t(i)]) * 4;
      int cnt = t.count[size_t(i)];
      // One accumulator per row, each holding the four channels of the output pixel.
      __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
      for (int k = 0; k < cnt; k++, off += 4) {
        __m128 wk = _mm_set1_ps(w[k]);
        a0 = _mm_fmadd_ps(wk, _mm_loadu_ps(s[0] + off), a0);
        a1 = _mm_fmadd_ps(wk, _mm_loadu_ps(s[1] + off), a1);
        a2 = _mm_fmadd_ps(wk, _mm_loadu_ps(s[2] + off), a2);
        a3 = _mm_fmadd_ps(wk, _mm_loadu_ps(s[3] + off), a3);
        a4 = _mm_fmadd_ps(wk, _mm_loadu_ps(s[4] + off), a4);
        a5 = _mm_fmadd_ps(wk, _mm_loadu_ps(s[5] + off), a5);
        a6 = _mm_fmadd_ps(wk, _mm_loadu_ps(s[6] + off), a6);
        a7 = _mm_fmadd_ps(wk, _mm_loadu_ps(s[7] + off), a7);
      }
      size_t o = size_t(i) * 4;
      storePixel(d[0] + o, a0);
      storePixel(d[1] + o, a1);
      storePixel(d[2] + o, a2);
      storePixel(d[3] + o, a3);
      storePixel(d[4] + o, a4);
      storePixel(d[5] + o, a5);
      storePixel(d[6] + o, a6);
      storePixel(d[7] + o, a7);
    }
  }
  // The rows left after the groups of eight, at most seven: of 20 rows the last four come here.
  // The order of the taps is the same, so a row's result does not depend on how the rows were
  // shared out.
  for (; y < y1; y++) {
    const uint8_t* s = src.row(y - srcY0);
    uint8_t* d = dst.row(y);
    for (int i = 0; i < m; i++) {
      const float* w = &t.weights[size_t(t.offset[size_t(i)])];
      const uint8_t* p = s + size_t(t.start[size_t(i)]) * 4;
      __m128 acc = _mm_setzero_ps();
      for (int k = 0; k < t.count[size_t(i)]; k++, p += 4) acc = _mm_fmadd_ps(_mm_set1_ps(w[k]), loadPixel(p), acc);
      storePixel(d + size_t(i) * 4, acc);
    }
  }
}

// ---- vertical pass: output rows [y0, y1) of dst from src rows (4·W bytes each)

void verticalPlain(const Image& src, Image& dst, const Taps& t, int y0, int y1) {
  int bytes = dst.width * 4;
  // One running sum per byte of an output row. Source rows are added one whole row at a time, so
  // memory is read in row order, and the sums must be cleared for each output row.
  std::vector<float> acc(static_cast<size_t>(bytes));
  for (int i = y0; i < y1; i++) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const float* w = &t.weights[size_t(t.offset[size_t(i)])];
    for (int k = 0; k < t.count[size_t(i)]; k++) {
      const uint8_t* s = src.row(t.start[size_t(i)] + k);
      for (int x = 0; x < bytes; x++) acc[size_t(x)] = std::fmaf(w[k], float(s[x]), acc[size_t(x)]);
    }
    uint8_t* d = dst.row(i);
    for (int x = 0; x < bytes; x++) d[x] = clampRound(acc[size_t(x)]);
  }
}

__attribute__((target("avx2,fma"))) inline __m256 load8(const uint8_t* p) {
  return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

__attribute__((target("avx2,fma"))) inline __m128i roundPack16(__m256 a, __m256 b) {
  const __m256 half = _mm256_set1_ps(0.5f), zero = _mm256_setzero_ps(), top = _mm256_set1_ps(255.0f);
  a = _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(a, half), zero), top);
  b = _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(b, half), zero), top);
  __m256i ia = _mm256_cvttps_epi32(a), ib = _mm256_cvttps_epi32(b);
  __m256i p16 = _mm256_packus_epi32(ia, ib);             // lanes: a0-3 b0-3 | a4-7 b4-7
  // The pack above works in each 128-bit half on its own, which leaves the quarters interleaved.
  // Swapping the middle two restores the order; without it bytes 4–7 and 8–11 of the result would
  // change places.
  p16 = _mm256_permute4x64_epi64(p16, 0xD8);             // a0-3 a4-7 | b0-3 b4-7
  __m128i lo = _mm256_castsi256_si128(p16), hi = _mm256_extracti128_si256(p16, 1);
  return _mm_packus_epi16(lo, hi);
}

__attribute__((target("avx2,fma"))) void verticalFMA(const Image& src, Image& dst, const Taps& t, int y0, int y1) {
  int bytes = dst.width * 4;
  // Sized for the longest run of taps, so it serves every output row of this call without growing.
  std::vector<const uint8_t*> rows(static_cast<size_t>(t.maxCount));
  for (int i = y0; i < y1; i++) {
    const float* w = &t.weights[size_t(t.offset[size_t(i)])];
    int cnt = t.count[size_t(i)];
    for (int k = 0; k < cnt; k++) rows[size_t(k)] = src.row(t.start[size_t(i)] + k);
    uint8_t* d = dst.row(i);
    int x = 0;
    // 32 bytes at a time, the accumulators kept in registers across the taps.
    for (; x + 32 <= bytes; x += 32) {
      __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
      for (int k = 0; k < cnt; k++) {
        const uint8_t* s = rows[size_t(k)] + x;
        __m256 wk = _mm256_set1_ps(w[k]);
        a0 = _mm256_fmadd_ps(wk, load8(s), a0);
        a1 = _mm256_fmadd_ps(wk, load8(s + 8), a1);
        a2 = _mm256_fmadd_ps(wk, load8(s + 16), a2);
        a3 = _mm256_fmadd_ps(wk, load8(s + 24), a3);
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), roundPack16(a0, a1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x + 16), roundPack16(a2, a3));
    }
    // The bytes beyond the last full 32: a width of 10 gives 40 bytes, so eight are done singly,
    // with the same fused step as the wide loop.
    for (; x < bytes; x++) {
      float a = 0;
      for (int k = 0; k < cnt; k++) a = _mm_cvtss_f32(_mm_fmadd_ss(_mm_set_ss(w[k]), _mm_set_ss(float(rows[size_t(k)][x])), _mm_set_ss(a)));
      d[x] = clampRound(a);
    }
  }
}

// Averages each block of 2×2 pixels per channel, adding 2 before the shift to round: 10, 11, 11
// and 11 give 45 >> 2 = 11. An odd last row or column is not read, so a width of 5 becomes 2.
Picture halveRaster(const Picture& p) {
  int w = p->width / 2, h = p->height / 2;
  ImagePtr out = newRaster(w, h, false).value();  // smaller than p, so within every limit
  parallelRows(h, [&](int y0, int y1) {
    for (int y = y0; y < y1; y++) {
      const uint8_t* a = p->row(2 * y);
      const uint8_t* b = p->row(2 * y + 1);
      uint8_t* d = out->row(y);
      for (int x = 0; x < w; x++, a += 8, b += 8, d += 4)
        for (int c = 0; c < 4; c++) d[c] = uint8_t((a[c] + a[c + 4] + b[c] + b[c + 4] + 2) >> 2);
    }
  });
  return out;
}

// Takes a raster that already has the final width and filters it to height h. The raster and the
// weights are only read, and each worker writes its own range of output rows.
Result<Picture> verticalStage(const Image& across, int h, bool fma) {
  auto outR = newRaster(across.width, h, false);
  if (!outR.ok()) return outR.error();
  ImagePtr out = std::move(outR.value());
  Taps t = makeTaps(across.height, h);
  parallelRows(h, [&](int y0, int y1) {
    if (fma)
      verticalFMA(across, *out, t, y0, y1);
    else
      verticalPlain(across, *out, t, y0, y1);
  });
  return Picture(out);
}

}  // namespace

bool RowResize::streams(int srcW, int srcH, int w, int h) {
  if (srcW <= 0 || srcH <= 0 || w <= 0 || h <= 0) return false;
  if (!checkSize(srcW, srcH).ok() || !checkSize(w, h).ok()) return false;
  // From four times the target on both sides resizeImage halves first, which needs the whole
  // picture. 8000×6000 to 2000×1500 is just such a case, so it is not streamed.
  bool halves = int64_t(srcW) >= 4 * int64_t(w) && int64_t(srcH) >= 4 * int64_t(h);
  // A small picture is quicker whole: its bands would cost more to hand out than to filter.
  bool large = int64_t(srcW) * srcH >= (int64_t(1) << 22);
  // The bound of 1 << 22 is 4194304 pixels: 2048×2048 is large enough and 2000×2000 is not. With
  // equal sizes there is nothing to filter.
  return large && !halves && !(srcW == w && srcH == h);
}

struct RowResize::Impl {
  int srcW, srcH, w, h;
  bool fma = haveFMA();
  Taps taps;
  // Target width by full source height; the tasks fill it band by band and finish filters it
  // downwards.
  ImagePtr across;
  // A ring of bands: the decoder fills one while others are filtered.
  std::vector<ImagePtr> bands;
  // Entry i is the task that last read band i. An entry that has had no task is not valid and is
  // not waited for.
  std::vector<std::future<void>> busy;
  size_t slot = 0;
  int nextRow = 0;
  Impl(int sw, int sh, int tw, int th) : srcW(sw), srcH(sh), w(tw), h(th), taps(makeTaps(sw, tw)) {}
  // Running tasks use the bands, the weights and the across raster through plain pointers, so they
  // must end before those members go.
  ~Impl() {
    for (auto& f : busy)
      if (f.valid()) f.wait();
  }
};

RowResize::RowResize(int srcW, int srcH, int w, int h) : impl_(std::make_unique<Impl>(srcW, srcH, w, h)) {}
// Defined here because unique_ptr can delete Impl only where the type is complete.
RowResize::~RowResize() = default;

Status RowResize::start() {
  auto a = newRaster(impl_->w, impl_->srcH, false);
  if (!a.ok()) return a.error();
  impl_->across = std::move(a.value());
  // At least two bands, so that one can be filled while another is filtered; at most six, which
  // bounds the memory on machines with many threads.
  size_t ring = size_t(std::clamp(allowedThreads(), 2, 6));
  for (size_t i = 0; i < ring; i++) {
    auto b = newRaster(impl_->srcW, kBandRows, false);
    if (!b.ok()) return b.error();
    impl_->bands.push_back(std::move(b.value()));
  }
  impl_->busy.resize(ring);
  return {};
}

// Hands out the current band and the number of rows to write into it, or null once all source rows
// have been passed on. It does not advance: only filled does, so a second call in a row gives the
// same band.
uint8_t* RowResize::next(int* n) {
  Impl& m = *impl_;
  *n = std::min(kBandRows, m.srcH - m.nextRow);
  if (*n <= 0) return nullptr;
  // The slot's last band must be filtered before its rows are written again.
  if (m.busy[m.slot].valid()) m.busy[m.slot].wait();
  return m.bands[m.slot]->row(0);
}

// Call this after writing all the rows that next asked for; the band then belongs to its task
// until next has waited for it.
void RowResize::filled() {
  Impl& m = *impl_;
  int y0 = m.nextRow, y1 = std::min(m.srcH, y0 + kBandRows);
  const Image* band = m.bands[m.slot].get();
  Image* across = m.across.get();
  const Taps* t = &m.taps;
  bool fma = m.fma;
  // Pointers and row numbers are captured by value, because nextRow and slot change right after
  // the launch. Each task writes only rows y0 to y1 of across, so tasks never meet there.
  m.busy[m.slot] = std::async(std::launch::async, [=] {
    if (fma)
      horizontalFMA(*band, *across, *t, y0, y1, y0);
    else
      horizontalPlain(*band, *across, *t, y0, y1, y0);
  });
  m.nextRow = y1;
  m.slot = (m.slot + 1) % m.bands.size();
}

Result<Picture> RowResize::finish() {
  Impl& m = *impl_;
  // All tasks must have ended before the bands are released and before the vertical stage reads
  // across.
  for (auto& f : m.busy)
    if (f.valid()) f.wait();
  if (m.nextRow < m.srcH) return Error("the picture ended before its last row");
  // The source bands are no longer needed, and freeing them first lowers the peak memory while the
  // output raster is made.
  m.bands.clear();
  return verticalStage(*m.across, m.h, m.fma);
}

// Counts the halvings resizeImage would make, using the same test and the same integer division;
// the two must stay in step. 8000×6000 to 500×375 passes 4000×3000 and 2000×1500 and ends at
// 1000×750, so the answer is 3.
int halvingSteps(int w, int h, int tw, int th) {
  // With a target of zero the loop below would never end, as 0 >= 0 stays true.
  if (tw <= 0 || th <= 0) return 0;
  int k = 0;
  while (int64_t(w) >= 4 * int64_t(tw) && int64_t(h) >= 4 * int64_t(th)) {
    w /= 2;
    h /= 2;
    k++;
  }
  return k;
}

Result<Picture> resizeImage(const Picture& pic, int w, int h) {
  if (!pic) return Error("no picture to resize");
  BD_TRY(checkSize(pic->width, pic->height));
  BD_TRY(checkSize(w, h));
  Picture cur = toRGBA(pic);
  while (int64_t(cur->width) >= 4 * int64_t(w) && int64_t(cur->height) >= 4 * int64_t(h)) cur = halveRaster(cur);
  // Halving leaves each side at least twice the target, so only a source that already had the
  // wanted size returns here, unfiltered.
  if (cur->width == w && cur->height == h) return cur;

  bool fma = haveFMA();
  auto mid = newRaster(w, cur->height, false);
  if (!mid.ok()) return mid.error();
  ImagePtr across = std::move(mid.value());
  {
    // These weights fit the horizontal pass only; the block frees them before verticalStage builds
    // its own from the heights.
    Taps t = makeTaps(cur->width, w);
    parallelRows(cur->height, [&](int y0, int y1) {
      if (fma)
        horizontalFMA(*cur, *across, t, y0, y1);
      else
        horizontalPlain(*cur, *across, t, y0, y1);
    });
  }
  return verticalStage(*across, h, fma);
}

// Scales down to fit both limits and never up, since s starts at 1; a limit of 0 sets no bound.
// 6000×4000 within 2048×2048 gives 2048×1365.
std::pair<int, int> fitSize(int w, int h, int maxW, int maxH) {
  double s = 1;
  if (maxW > 0 && maxW < w) s = double(maxW) / w;
  if (maxH > 0 && maxH < h) s = std::min(s, double(maxH) / h);
  int nw = int(std::round(s * w)), nh = int(std::round(s * h));
  // A very long picture could round to nothing: 10000×10 within 100×100 has a height of 0.1, which
  // becomes 1.
  return {std::max(1, nw), std::max(1, nh)};
}

Result<Picture> cropRaster(const Picture& r, int x, int y, int w, int h) {
  BD_TRY(checkSize(w, h));
  // The sums are made in 64 bits so that a large offset cannot overflow and slip past the test.
  if (x < 0 || y < 0 || int64_t(x) + w > r->width || int64_t(y) + h > r->height)
    return errorf("crop {}×{} at ({}, {}) lies outside the {}×{} picture", w, h, x, y, r->width, r->height);
  Picture src = toRGBA(r);
  ImagePtr out = newRaster(w, h, false).value();
  for (int j = 0; j < h; j++) std::memcpy(out->row(j), src->row(y + j) + size_t(x) * 4, size_t(w) * 4);
  return Picture(out);
}

// Scales the picture until it covers w × h, then cuts the middle out. 4000×3000 into 1080×1350
// uses the larger ratio, 0.45, giving 1800×1350, and the crop starts at x = 360, y = 0.
Result<Picture> resizeCrop(const Picture& p, int w, int h) {
  if (!p) return Error("no picture to resize");
  BD_TRY(checkSize(p->width, p->height));
  BD_TRY(checkSize(w, h));
  double s = std::max(double(w) / p->width, double(h) / p->height);
  // The covering size may pass the limit even when w × h does not (a long
  // panorama into a square); checked in 64 bits before anything is made.
  int64_t cw = std::max<int64_t>(w, std::llround(p->width * s));
  // The lower bound keeps a product that rounds just below the target from making the crop reach
  // outside the picture.
  int64_t ch = std::max<int64_t>(h, std::llround(p->height * s));
  BD_TRY(checkSize(cw, ch));
  auto r = resizeImage(p, int(cw), int(ch));
  if (!r.ok()) return r.error();
  return cropRaster(r.value(), int(cw - w) / 2, int(ch - h) / 2, w, h);
}

}  // namespace brindlex
