#include "core/imaging/jpeg_codec.h"

#include "core/imaging/resize.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <malloc.h>

#include <jpeglib.h>
#include <jerror.h>
#include <fmt/format.h>

#include "core/imaging/decode_budget.h"

namespace brindlex {
namespace {

// libjpeg reports fatal errors through error_exit, which must not return:
// ours keeps the message and jumps back to the call that set the jump point.
// Functions that set one keep their C++ state in heap objects created before
// setjmp, so that nothing with a destructor lives only between the two.
struct ErrorMgr {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char msg[JMSG_LENGTH_MAX];
  bool damaged = false;    // the stream ran out before its declared size
  bool rowsOut = false;    // the decode is handing out rows
  bool finishing = false;  // every row is out; only the end marker is read
};

void onError(j_common_ptr c) {
  auto* e = reinterpret_cast<ErrorMgr*>(c->err);
  (*c->err->format_message)(c, e->msg);
  std::longjmp(e->jump, 1);
}

// Whether a warning says that the data ends before the picture's declared
// size. libjpeg would pad the rest and so make a picture of any declared size
// out of a few bytes. A scan that needs bits after its data ends is always
// short; the end of the file itself is, unless it comes within the last two
// rows of blocks (the reader fetches ahead, and some writers leave out the
// end marker).
bool endsEarly(j_common_ptr c, const ErrorMgr& e) {
  if (!c->is_decompressor || e.finishing) return false;
  int code = c->err->msg_code;
  if (code == JWRN_HIT_MARKER) return true;
  if (code != JWRN_JPEG_EOF || !e.rowsOut) return false;
  auto* d = reinterpret_cast<j_decompress_ptr>(c);
  int64_t rowsPerBlockRow = int64_t(d->max_v_samp_factor) * d->min_DCT_scaled_size;
  return int64_t(d->output_scanline) + 2 * rowsPerBlockRow < int64_t(d->output_height);
}

// Warnings are not failures (extraneous bytes, a bad restart marker), except
// that the data ends early.
void onMessage(j_common_ptr c, int level) {
  if (level >= 0) return;
  auto* e = reinterpret_cast<ErrorMgr*>(c->err);
  if (endsEarly(c, *e)) {
    e->damaged = true;
    std::snprintf(e->msg, sizeof e->msg, "the picture's data ends before its declared size (damaged file)");
    std::longjmp(e->jump, 1);
  }
}

void setupErrors(ErrorMgr& e) {
  jpeg_std_error(&e.pub);
  e.pub.error_exit = onError;
  e.pub.emit_message = onMessage;
  e.msg[0] = 0;
  e.damaged = false;
  e.rowsOut = false;
  e.finishing = false;
}

// Progressive streams may hold any number of scans, each a pass over all
// coefficients; a stream with absurdly many is refused rather than decoded.
constexpr int kMaxScans = 1000;
struct ScanLimit {
  jpeg_progress_mgr pub;
};
void onProgress(j_common_ptr c) {
  auto* d = reinterpret_cast<j_decompress_ptr>(c);
  if (c->is_decompressor && d->input_scan_number > kMaxScans) {
    auto* e = reinterpret_cast<ErrorMgr*>(c->err);
    std::snprintf(e->msg, sizeof e->msg, "more than %d scans", kMaxScans);
    std::longjmp(e->jump, 1);
  }
}

Error decodeError(const ErrorMgr& e) {
  return Error(fmt::format("JPEG decoding failed: {}", e.msg), e.damaged ? ErrKind::Invalid : ErrKind::None);
}

// How a decode is asked for.
struct DecodeAsk {
  int scaleShift = 0;  // 0 to 3: 1, 1/2, 1/4, 1/8
  bool planes = false;  // YCbCr streams to their own planes
  // A decode that would hold more than the whole budget is refused instead
  // of waiting to run alone.
  bool capped = false;
};

constexpr int64_t kTrimAfter = int64_t(16) << 20;

struct DecodeState {
  jpeg_decompress_struct d{};
  ErrorMgr err;
  ScanLimit progress{};
  bool made = false;
  int64_t admitted = 0;  // bytes taken from the decode budget
  ImagePtr img;
  std::vector<uint8_t> cmyk;
  std::vector<JSAMPROW> rows;
  std::vector<JSAMPROW> planeRows[3];
  std::unique_ptr<uint8_t[]> spare;
  Error error;
  ~DecodeState() {
    if (made) jpeg_destroy_decompress(&d);
    // The allocator keeps freed blocks of a few dozen megabytes in its
    // per-thread pools; after a large decode they go back to the system, so
    // that what the budget admits next is really free.
    if (admitted >= kTrimAfter) malloc_trim(0);
    if (admitted) pictureDecodeBudget().release(admitted);
  }
};

void startDecode(DecodeState& st, std::string_view data) {
  setupErrors(st.err);
  st.d.err = &st.err.pub;
  jpeg_create_decompress(&st.d);
  st.made = true;
  st.progress.pub.progress_monitor = onProgress;
  st.d.progress = &st.progress.pub;
  jpeg_mem_src(&st.d, reinterpret_cast<const unsigned char*>(data.data()), (unsigned long)data.size());
  jpeg_read_header(&st.d, TRUE);
}

int clampShift(int s) { return s < 0 ? 0 : s > 3 ? 3 : s; }

// The chroma subsampling of the planes a raw decode writes: the ratio of each
// chroma plane to the luma plane, after libjpeg has chosen its per-component
// DCT scaling (when scaled, it may decode chroma finer than stored).
bool planarRatio(const jpeg_decompress_struct& d, Subsampling* out) {
  if (d.num_components != 3 || d.jpeg_color_space != JCS_YCbCr) return false;
  const jpeg_component_info* c = d.comp_info;
  if (c[0].h_samp_factor != d.max_h_samp_factor || c[0].v_samp_factor != d.max_v_samp_factor) return false;
  int lumaH = c[0].h_samp_factor * c[0].DCT_scaled_size, lumaV = c[0].v_samp_factor * c[0].DCT_scaled_size;
  int h = 0, v = 0;
  for (int i = 1; i < 3; i++) {
    int ch = c[i].h_samp_factor * c[i].DCT_scaled_size, cv = c[i].v_samp_factor * c[i].DCT_scaled_size;
    if (ch <= 0 || cv <= 0 || lumaH % ch != 0 || lumaV % cv != 0) return false;
    if (i == 2 && (lumaH / ch != h || lumaV / cv != v)) return false;
    h = lumaH / ch;
    v = lumaV / cv;
  }
  if (h == 1 && v == 1) *out = Subsampling::S444;
  else if (h == 2 && v == 1) *out = Subsampling::S422;
  else if (h == 2 && v == 2) *out = Subsampling::S420;
  else if (h == 1 && v == 2) *out = Subsampling::S440;
  else if (h == 4 && v == 1) *out = Subsampling::S411;
  else if (h == 4 && v == 2) *out = Subsampling::S410;
  else return false;
  return true;
}

// The bytes a decode holds while it runs: its output, a few working rows,
// and for a stream of several scans (progressive) the coefficients of the
// whole picture at full size, whatever the scaling.
int64_t decodeCost(j_decompress_ptr d, bool planes) {
  int64_t w = d->output_width, h = d->output_height, bytes = 0;
  const jpeg_component_info* c = d->comp_info;
  if (planes) {
    for (int i = 0; i < d->num_components; i++)
      bytes += int64_t(c[i].width_in_blocks) * c[i].DCT_scaled_size * int64_t(d->total_iMCU_rows) *
               c[i].v_samp_factor * c[i].DCT_scaled_size;
  } else {
    bytes = w * h * (d->out_color_space == JCS_GRAYSCALE ? 1 : 4);
  }
  bytes += w * 4 * 2 * DCTSIZE * 2;
  if (jpeg_has_multiple_scans(d)) {
    for (int i = 0; i < d->num_components; i++) {
      int64_t bw = (int64_t(c[i].width_in_blocks) + c[i].h_samp_factor - 1) / c[i].h_samp_factor * c[i].h_samp_factor;
      int64_t bh = (int64_t(c[i].height_in_blocks) + c[i].v_samp_factor - 1) / c[i].v_samp_factor * c[i].v_samp_factor;
      bytes += bw * bh * DCTSIZE2 * int64_t(sizeof(JCOEF));
    }
  }
  return bytes;
}

// Takes the decode's share of the budget once its output size is known;
// false with st.error set when a capped decode could never fit.
bool admit(DecodeState& st, const DecodeAsk& ask, bool planes) {
  decodeBudget& b = pictureDecodeBudget();
  int64_t cost = decodeCost(&st.d, planes);
  if (ask.capped && cost > b.budget()) {
    st.error = Error(fmt::format("JPEG decoding failed: a {}×{} picture is too large to decode for a thumbnail "
                                 "or preview (it needs {} MB)",
                                 st.d.image_width, st.d.image_height, (cost + (1 << 20) - 1) >> 20),
                     ErrKind::Invalid);
    return false;
  }
  // libjpeg's own whole-picture buffers stay within what was admitted.
  if (ask.capped) st.d.mem->max_memory_to_use = long(b.budget());
  b.admit(cost);
  st.admitted = cost;
  return true;
}

// Allocates the picture for the scaled output size; false with st.error set
// when the size is refused.
bool makeOutput(DecodeState& st, PixelKind kind) {
  auto r = newImage(kind, int(st.d.output_width), int(st.d.output_height), false);
  if (!r.ok()) {
    st.error = r.error();
    return false;
  }
  st.img = std::move(r.value());
  return true;
}

// Reads the header and sets the DCT scale; false with st.error set when the
// size is refused. Called after the caller's setjmp, which catches libjpeg's errors.
bool startScaled(DecodeState& st, std::string_view data, int scaleShift) {
  startDecode(st, data);
  if (auto s = checkSize(st.d.image_width, st.d.image_height); !s) {
    st.error = s.error();
    return false;
  }
  st.d.scale_num = 1;
  st.d.scale_denom = 1u << clampShift(scaleShift);
  return true;
}

// The decode proper; returns false with st.error or st.err.msg set.
bool decodeInto(DecodeState& st, std::string_view data, const DecodeAsk& ask) {
  if (setjmp(st.err.jump)) return false;
  if (!startScaled(st, data, ask.scaleShift)) return false;
  bool cmyk = false;
  PixelKind kind = PixelKind::RGBA;
  switch (st.d.jpeg_color_space) {
    case JCS_GRAYSCALE:
      st.d.out_color_space = JCS_GRAYSCALE;
      kind = PixelKind::Gray;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      st.d.out_color_space = JCS_CMYK;
      cmyk = true;
      break;
    default: st.d.out_color_space = JCS_EXT_RGBA; break;
  }
  jpeg_calc_output_dimensions(&st.d);
  if (!admit(st, ask, false)) return false;
  jpeg_start_decompress(&st.d);
  if (!makeOutput(st, kind)) return false;
  Image& img = *st.img;
  if (cmyk) st.cmyk.resize(size_t(img.width) * 4);
  st.err.rowsOut = true;
  while (st.d.output_scanline < st.d.output_height) {
    int y = int(st.d.output_scanline);
    JSAMPROW row = cmyk ? st.cmyk.data() : img.row(y);
    jpeg_read_scanlines(&st.d, &row, 1);
    if (cmyk) {
      // Adobe's CMYK JPEGs store the inks inverted; others store them plainly.
      bool inverted = st.d.saw_Adobe_marker;
      uint8_t* o = img.row(y);
      for (int x = 0; x < img.width; x++) {
        int c = st.cmyk[size_t(4 * x)], m = st.cmyk[size_t(4 * x + 1)], yy = st.cmyk[size_t(4 * x + 2)],
            k = st.cmyk[size_t(4 * x + 3)];
        if (!inverted) c = 255 - c, m = 255 - m, yy = 255 - yy, k = 255 - k;
        o[4 * x] = uint8_t((c * k + 127) / 255);
        o[4 * x + 1] = uint8_t((m * k + 127) / 255);
        o[4 * x + 2] = uint8_t((yy * k + 127) / 255);
        o[4 * x + 3] = 255;
      }
    }
  }
  st.err.finishing = true;
  jpeg_finish_decompress(&st.d);
  return true;
}

// 1: decoded to planes; 0: not a planar stream (use decodeInto); -1: failed.
int decodePlanesInto(DecodeState& st, std::string_view data, const DecodeAsk& ask) {
  if (setjmp(st.err.jump)) return -1;
  if (!startScaled(st, data, ask.scaleShift)) return -1;
  st.d.out_color_space = JCS_YCbCr;
  st.d.raw_data_out = TRUE;
  jpeg_calc_output_dimensions(&st.d);
  Subsampling ratio;
  if (!planarRatio(st.d, &ratio)) return 0;
  if (!admit(st, ask, true)) return -1;
  jpeg_start_decompress(&st.d);
  st.img = std::make_shared<Image>();
  Image* img = st.img.get();
  img->kind = PixelKind::YCbCr;
  img->ratio = ratio;
  img->width = int(st.d.output_width);
  img->height = int(st.d.output_height);
  // libjpeg writes whole blocks: planes padded to block columns and to whole
  // iMCU rows, so that no write lands outside them.
  const jpeg_component_info* c = st.d.comp_info;
  size_t planeRows[3];
  int strides[3];
  for (int i = 0; i < 3; i++) {
    strides[i] = int(c[i].width_in_blocks) * c[i].DCT_scaled_size;
    planeRows[i] = size_t(st.d.total_iMCU_rows) * size_t(c[i].v_samp_factor) * size_t(c[i].DCT_scaled_size);
  }
  img->stride = strides[0];
  img->cstride = strides[1];
  img->pix = std::make_unique_for_overwrite<uint8_t[]>(size_t(strides[0]) * planeRows[0]);
  img->cb = std::make_unique_for_overwrite<uint8_t[]>(size_t(strides[1]) * planeRows[1]);
  img->cr = std::make_unique_for_overwrite<uint8_t[]>(size_t(strides[2]) * planeRows[2]);
  uint8_t* bases[3] = {img->pix.get(), img->cb.get(), img->cr.get()};
  for (int i = 0; i < 3; i++) st.planeRows[i].resize(size_t(c[i].v_samp_factor) * size_t(c[i].DCT_scaled_size));
  JSAMPARRAY arrays[3] = {st.planeRows[0].data(), st.planeRows[1].data(), st.planeRows[2].data()};
  int step = st.d.max_v_samp_factor * st.d.min_DCT_scaled_size;
  st.err.rowsOut = true;
  for (JDIMENSION iMCU = 0; st.d.output_scanline < st.d.output_height; iMCU++) {
    for (int i = 0; i < 3; i++) {
      size_t n = st.planeRows[i].size();
      for (size_t r = 0; r < n; r++) st.planeRows[i][r] = bases[i] + (size_t(iMCU) * n + r) * size_t(strides[i]);
    }
    jpeg_read_raw_data(&st.d, arrays, JDIMENSION(step));
  }
  st.err.finishing = true;
  jpeg_finish_decompress(&st.d);
  return 1;
}

// 1: decoded into rr; 0: a stream the bands do not take (grey, CMYK, or a
// size the resize takes whole); -1: failed.
int decodeRowsInto(DecodeState& st, std::string_view data, const DecodeAsk& ask, int w, int h,
                   std::unique_ptr<RowResize>& rr) {
  if (setjmp(st.err.jump)) return -1;
  if (!startScaled(st, data, ask.scaleShift)) return -1;
  switch (st.d.jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_CMYK:
    case JCS_YCCK: return 0;
    default: st.d.out_color_space = JCS_EXT_RGBA; break;
  }
  jpeg_calc_output_dimensions(&st.d);
  int ow = int(st.d.output_width), oh = int(st.d.output_height);
  if (!RowResize::streams(ow, oh, w, h)) return 0;
  if (!admit(st, ask, false)) return -1;
  rr = std::make_unique<RowResize>(ow, oh, w, h);
  if (auto s = rr->start(); !s) {
    st.error = s.error();
    return -1;
  }
  jpeg_start_decompress(&st.d);
  st.rows.resize(RowResize::kBandRows);
  st.err.rowsOut = true;
  for (int n; uint8_t* band = rr->next(&n);) {
    for (int i = 0; i < n; i++) st.rows[size_t(i)] = band + size_t(i) * size_t(ow) * 4;
    for (int got = 0; got < n;) {
      JDIMENSION k = jpeg_read_scanlines(&st.d, st.rows.data() + got, JDIMENSION(n - got));
      if (k == 0) {
        st.error = Error("JPEG decoding failed: the stream gave no more rows");
        return -1;
      }
      got += int(k);
    }
    rr->filled();
  }
  st.err.finishing = true;
  jpeg_finish_decompress(&st.d);
  return 1;
}

Result<Picture> decodeWith(std::string_view data, const DecodeAsk& ask) {
  if (ask.planes) {
    auto st = std::make_unique<DecodeState>();
    int r = decodePlanesInto(*st, data, ask);
    if (r == 1) return Picture(std::move(st->img));
    if (r < 0) {
      if (!st->error.message().empty()) return st->error;
      return decodeError(st->err);
    }
  }
  auto st = std::make_unique<DecodeState>();
  if (!decodeInto(*st, data, ask)) {
    if (!st->error.message().empty()) return st->error;
    return decodeError(st->err);
  }
  return Picture(std::move(st->img));
}

}  // namespace

Result<JPEGHeader> readJPEGHeader(std::string_view data) {
  auto st = std::make_unique<DecodeState>();
  if (setjmp(st->err.jump)) return decodeError(st->err);
  startDecode(*st, data);
  JPEGHeader h;
  h.width = int(st->d.image_width);
  h.height = int(st->d.image_height);
  h.components = st->d.num_components;
  h.progressive = st->d.progressive_mode;
  return h;
}

Result<Picture> decodeJPEG(std::string_view data, int scaleShift) {
  return decodeWith(data, DecodeAsk{scaleShift, false, false});
}

Result<Picture> decodeJPEGResized(std::string_view data, int scaleShift, int w, int h) {
  {
    auto st = std::make_unique<DecodeState>();
    std::unique_ptr<RowResize> rr;
    int r = decodeRowsInto(*st, data, DecodeAsk{scaleShift, false, false}, w, h, rr);
    if (r == 1) return rr->finish();
    if (r < 0) {
      rr.reset();
      if (!st->error.message().empty()) return st->error;
      return decodeError(st->err);
    }
  }
  auto p = decodeJPEG(data, scaleShift);
  if (!p.ok()) return p.error();
  return resizeImage(p.value(), w, h);
}

Result<Picture> decodeJPEGPlanes(std::string_view data, int scaleShift) {
  return decodeWith(data, DecodeAsk{scaleShift, true, false});
}

int coveringShift(int w, int h, int longSide) {
  int64_t l = std::max(w, h);
  int s = 0;
  while (s < 3 && longSide > 0 && (l + (int64_t(1) << (s + 1)) - 1) >> (s + 1) >= longSide) s++;
  return s;
}

Result<Picture> decodeJPEGToCover(std::string_view data, int longSide) {
  auto h = readJPEGHeader(data);
  if (!h.ok()) return h.error();
  return decodeWith(data, DecodeAsk{coveringShift(h->width, h->height, longSide), true, true});
}

// ---- encoding

namespace {

// Reusable output buffers: a buffer's size is its capacity, so steady use
// allocates nothing.
class BufferPool {
 public:
  std::unique_ptr<std::vector<uint8_t>> take() {
    std::lock_guard<std::mutex> g(mu_);
    if (free_.empty()) return std::make_unique<std::vector<uint8_t>>();
    auto b = std::move(free_.back());
    free_.pop_back();
    return b;
  }
  void give(std::unique_ptr<std::vector<uint8_t>> b) {
    std::lock_guard<std::mutex> g(mu_);
    if (free_.size() < 32) free_.push_back(std::move(b));
  }

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<std::vector<uint8_t>>> free_;
};

BufferPool& bufferPool() {
  static BufferPool* p = new BufferPool();
  return *p;
}

struct PoolDest {
  jpeg_destination_mgr pub;
  std::vector<uint8_t>* buf;
  size_t used;
};

void poolInit(j_compress_ptr c) {
  auto* d = reinterpret_cast<PoolDest*>(c->dest);
  if (d->buf->size() < 65536) d->buf->resize(65536);
  d->used = 0;
  d->pub.next_output_byte = d->buf->data();
  d->pub.free_in_buffer = d->buf->size();
}
boolean poolEmpty(j_compress_ptr c) {
  auto* d = reinterpret_cast<PoolDest*>(c->dest);
  size_t n = d->buf->size();
  d->buf->resize(n * 2);
  d->pub.next_output_byte = d->buf->data() + n;
  d->pub.free_in_buffer = d->buf->size() - n;
  return TRUE;
}
void poolTerm(j_compress_ptr c) {
  auto* d = reinterpret_cast<PoolDest*>(c->dest);
  d->used = d->buf->size() - d->pub.free_in_buffer;
}

struct StreamDest {
  jpeg_destination_mgr pub;
  const ByteSink* sink;
  uint8_t chunk[65536];
  Error* writeError;
};

void streamInit(j_compress_ptr c) {
  auto* d = reinterpret_cast<StreamDest*>(c->dest);
  d->pub.next_output_byte = d->chunk;
  d->pub.free_in_buffer = sizeof d->chunk;
}
// Writes n bytes of the chunk; on a failed write keeps the error and ends the
// encoding through error_exit.
void streamFlush(j_compress_ptr c, size_t n) {
  auto* d = reinterpret_cast<StreamDest*>(c->dest);
  bool failed = false;
  {
    Status s = (*d->sink)(std::string_view(reinterpret_cast<const char*>(d->chunk), n));
    if (!s.ok()) {
      *d->writeError = s.error();
      failed = true;
    }
  }
  if (failed) {
    auto* e = reinterpret_cast<ErrorMgr*>(c->err);
    std::snprintf(e->msg, sizeof e->msg, "write failed");
    std::longjmp(e->jump, 1);
  }
}
boolean streamEmpty(j_compress_ptr c) {
  auto* d = reinterpret_cast<StreamDest*>(c->dest);
  streamFlush(c, sizeof d->chunk);
  d->pub.next_output_byte = d->chunk;
  d->pub.free_in_buffer = sizeof d->chunk;
  return TRUE;
}
void streamTerm(j_compress_ptr c) {
  auto* d = reinterpret_cast<StreamDest*>(c->dest);
  size_t n = sizeof d->chunk - d->pub.free_in_buffer;
  if (n > 0) streamFlush(c, n);
}

struct EncodeState {
  jpeg_compress_struct c{};
  ErrorMgr err;
  bool made = false;
  std::vector<uint8_t> scratch;  // rows converted for libjpeg
  std::vector<JSAMPROW> rows;
  ~EncodeState() {
    if (made) jpeg_destroy_compress(&c);
  }
};

constexpr int kRowsPerWrite = 16;

// Fills st.rows with up to kRowsPerWrite rows from y on, converting where the
// picture's form is not one libjpeg reads directly.
int prepareRows(EncodeState& st, const Image& p, int y) {
  int n = std::min(kRowsPerWrite, p.height - y);
  for (int i = 0; i < n; i++) {
    switch (p.kind) {
      case PixelKind::RGBA:
      case PixelKind::Gray: st.rows[size_t(i)] = const_cast<uint8_t*>(p.row(y + i)); break;
      case PixelKind::NRGBA: {
        uint8_t* o = st.scratch.data() + size_t(i) * size_t(p.width) * 4;
        rowToRGBA(p, y + i, o);
        st.rows[size_t(i)] = o;
        break;
      }
      case PixelKind::YCbCr: {
        uint8_t* o = st.scratch.data() + size_t(i) * size_t(p.width) * 3;
        const uint8_t* ly = p.row(y + i);
        const uint8_t* cb = p.cb.get() + size_t(p.chromaY(y + i)) * size_t(p.cstride);
        const uint8_t* cr = p.cr.get() + size_t(p.chromaY(y + i)) * size_t(p.cstride);
        for (int x = 0; x < p.width; x++) {
          int cx = p.chromaX(x);
          o[3 * x] = ly[x];
          o[3 * x + 1] = cb[cx];
          o[3 * x + 2] = cr[cx];
        }
        st.rows[size_t(i)] = o;
        break;
      }
    }
  }
  return n;
}

// Sets up the parameters every encoding of the program shares.
void configure(EncodeState& st, const Image& p, int quality) {
  jpeg_compress_struct& c = st.c;
  c.image_width = JDIMENSION(p.width);
  c.image_height = JDIMENSION(p.height);
  switch (p.kind) {
    case PixelKind::Gray:
      c.in_color_space = JCS_GRAYSCALE;
      c.input_components = 1;
      break;
    case PixelKind::YCbCr:
      c.in_color_space = JCS_YCbCr;
      c.input_components = 3;
      st.scratch.resize(size_t(p.width) * 3 * kRowsPerWrite);
      break;
    default:
      c.in_color_space = JCS_EXT_RGBA;
      c.input_components = 4;
      if (p.kind == PixelKind::NRGBA) st.scratch.resize(size_t(p.width) * 4 * kRowsPerWrite);
      break;
  }
  st.rows.resize(kRowsPerWrite);
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality < 1 ? 1 : quality > 100 ? 100 : quality, TRUE);
  if (c.num_components == 3) {
    c.comp_info[0].h_samp_factor = 2;
    c.comp_info[0].v_samp_factor = 2;
    for (int i = 1; i < 3; i++) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  }
  c.optimize_coding = FALSE;
  c.restart_interval = 0;
  c.restart_in_rows = 0;
  // No JFIF (APP0) or Adobe (APP14) segment: the output carries no
  // application segment, and callers add the EXIF they want themselves.
  c.write_JFIF_header = FALSE;
  c.write_Adobe_marker = FALSE;
}

bool compress(EncodeState& st, const Image& p, int quality, jpeg_destination_mgr* dest) {
  if (setjmp(st.err.jump)) return false;
  setupErrors(st.err);
  st.c.err = &st.err.pub;
  jpeg_create_compress(&st.c);
  st.made = true;
  st.c.dest = dest;
  configure(st, p, quality);
  jpeg_start_compress(&st.c, TRUE);
  while (st.c.next_scanline < st.c.image_height) {
    int n = prepareRows(st, p, int(st.c.next_scanline));
    jpeg_write_scanlines(&st.c, st.rows.data(), JDIMENSION(n));
  }
  jpeg_finish_compress(&st.c);
  return true;
}

bool fastEncoderRefusesForTest() {
#ifdef BRINDLEX_TEST_HOOKS
  const char* v = std::getenv("BRINDLEX_TEST_JPEG_FAST_FAIL");
  return v && *v && std::strcmp(v, "0") != 0;
#else
  return false;
#endif
}

}  // namespace

Status encodeJPEG(const ByteSink& out, const Picture& pic, int quality) {
  if (!pic) return Error("JPEG encoding failed: no picture");
  const Image& p = *pic;
  if (p.width <= 0 || p.height <= 0) return errorf("JPEG encoding failed: picture size {}×{}", p.width, p.height);

  // The fast path: libjpeg into a pooled buffer, handed over in one write.
  if (!fastEncoderRefusesForTest()) {
    auto buf = bufferPool().take();
    auto st = std::make_unique<EncodeState>();
    auto dest = std::make_unique<PoolDest>();
    dest->pub.init_destination = poolInit;
    dest->pub.empty_output_buffer = poolEmpty;
    dest->pub.term_destination = poolTerm;
    dest->buf = buf.get();
    dest->used = 0;
    bool ok = compress(*st, p, quality, &dest->pub);
    Status result;
    if (ok) result = out(std::string_view(reinterpret_cast<const char*>(buf->data()), dest->used));
    bufferPool().give(std::move(buf));
    if (ok) return result;
  }

  // The fallback: the standard encoder straight into the stream. Here both
  // are libjpeg-turbo's libjpeg interface, so the fallback only differs in
  // streaming in 64 KiB chunks instead of buffering the whole output; a
  // picture libjpeg refuses (a side above 65,500 pixels) fails here too, and
  // this second error is what the caller gets.
  auto st = std::make_unique<EncodeState>();
  auto dest = std::make_unique<StreamDest>();
  Error writeError;
  dest->pub.init_destination = streamInit;
  dest->pub.empty_output_buffer = streamEmpty;
  dest->pub.term_destination = streamTerm;
  dest->sink = &out;
  dest->writeError = &writeError;
  if (!compress(*st, p, quality, &dest->pub)) {
    if (!writeError.message().empty()) return writeError;
    return errorf("JPEG encoding failed: {}", st->err.msg);
  }
  return {};
}

Result<std::string> encodeJPEGBytes(const Picture& p, int quality) {
  std::string s;
  Status st = encodeJPEG([&](std::string_view b) -> Status { s.append(b); return {}; }, p, quality);
  if (!st.ok()) return st.error();
  return s;
}

}  // namespace brindlex
