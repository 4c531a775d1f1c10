/*
 * Finds faces in an RGBA picture and turns each into a unit-length vector. Load opens the models
 * and Engine::NewSession makes a session from them. Find runs detect over the whole picture and,
 * on request, over four tiles of a large one; detect scales a rectangle into the input tensor,
 * runs the model and maps the boxes back to picture coordinates, and nms removes repeats. embed
 * then warps each face onto a landmark template for the recogniser. A session reuses its buffers
 * from call to call, so two threads must not run Find on the same one at once.
 */
#include "internal/faces/engine.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>

#include <fmt/format.h>

namespace brindlex::faces {

namespace {

// Cell sizes in input pixels: 640 / 8 gives 80 × 80 cells, then 40 × 40 and 20 × 20.
constexpr int kStrides[3] = {8, 16, 32};
// Where the five landmarks belong in the aligned face, as x, y pairs in the order of Found::Lms.
constexpr double kTemplate[10] = {38.2946, 51.6963, 73.5318, 51.5014, 56.0252,
                                  71.7366, 41.5493, 92.3655, 70.7299, 92.2041};

// The detector's four outputs of each stride, by name.
struct strideNames {
  std::string cls, obj, bbox, kps;
};
const std::array<strideNames, 3>& outputNames() {
  static const std::array<strideNames, 3> t = [] {
    std::array<strideNames, 3> n;
    for (int i = 0; i < 3; i++) {
      std::string s = std::to_string(kStrides[i]);
      n[i] = {"cls_" + s, "obj_" + s, "bbox_" + s, "kps_" + s};
    }
    return n;
  }();
  return t;
}

// Without the lower bound two negative outputs would multiply to a positive score in detect.
float clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

const Error& badDetectorOutput() {
  static const Error e("faces: unexpected detector output");
  return e;
}

}  // namespace

// The buffers get their full size here. A default-constructed session has empty ones, but detect
// returns its error before it reaches them.
Session::Session(std::unique_ptr<onnx::Runner> det, std::unique_ptr<onnx::Runner> rec)
    : det_(std::move(det)), rec_(std::move(rec)) {
  input_.shape = {1, 3, kInputSide, kInputSide};
  input_.values.assign(size_t(3) * kInputSide * kInputSide, 0.0f);
  aligned_.shape = {1, 3, kAlignedSide, kAlignedSide};
  aligned_.values.assign(size_t(3) * kAlignedSide * kAlignedSide, 0.0f);
  rgb_.assign(aligned_.values.size(), 0.0f);
}

void Session::Close() {
  if (det_) det_->Close();
  if (rec_) rec_->Close();
}

// r must lie inside the picture, since the samples are read without a further check. The boxes
// returned are in picture coordinates, not relative to r.
Result<std::vector<Found>> Session::detect(const Image& pic, rect r) {
  if (!det_) return Error("faces: no detector loaded");
  // Shrinks but never enlarges: 1600 × 1200 gives 0.4 and fills 640 × 480, while 500 × 300 keeps
  // its size.
  double s = std::min(1.0, double(kInputSide) / double(std::max(r.w, r.h)));
  double inv = 1.0 / s;
  int cols = std::min(kInputSide, int(double(r.w) * s));
  int rows = std::min(kInputSide, int(double(r.h) * s));
  constexpr size_t plane = size_t(kInputSide) * kInputSide;
  // Zero what the samples below leave: the right of each filled row, the rows under them.
  for (size_t pl = 0; pl < 3; pl++) {
    // input_ still holds the previous run's picture, which would otherwise show beside or below a
    // smaller one.
    float* base = input_.values.data() + pl * plane;
    if (cols < kInputSide)
      for (int i = 0; i < rows; i++) std::fill_n(base + size_t(i) * kInputSide + size_t(cols), size_t(kInputSide - cols), 0.0f);
    std::fill(base + size_t(rows) * kInputSide, base + plane, 0.0f);
  }
  // The tensor's planes run blue, green, red, the reverse of the picture's bytes.
  float* blue = input_.values.data();
  float* green = blue + plane;
  float* red = green + plane;
  std::vector<size_t> srcX(static_cast<size_t>(cols));
  uint32_t gathered[kInputSide];
  // Byte offsets, the same for each row, of samples at the cell centres: with inv 2.5, column 0
  // reads pixel int(0.5 × 2.5) = 1 and column 639 reads 1598. The min stops rounding from passing
  // the last pixel.
  for (int j = 0; j < cols; j++)
    srcX[size_t(j)] = size_t(std::min(int((j + 0.5) * inv), r.w - 1) + r.x) * 4;
  for (int i = 0; i < rows; i++) {
    int sy = std::min(int((i + 0.5) * inv), r.h - 1) + r.y;
    const uint8_t* row = pic.pix + size_t(sy) * pic.stride;
    const size_t at = size_t(i) * kInputSide;
    static_assert(std::endian::native == std::endian::little, "a gathered word holds red in its low byte");
    // Gather the row's samples first; the conversions below then run over
    // contiguous words, which the compiler turns into vector code.
    for (int j = 0; j < cols; j++) std::memcpy(&gathered[size_t(j)], row + srcX[size_t(j)], 4);
    float* r = red + at;
    float* g = green + at;
    float* b = blue + at;
    for (int j = 0; j < cols; j++) r[j] = float(gathered[size_t(j)] & 0xff);
    for (int j = 0; j < cols; j++) g[j] = float((gathered[size_t(j)] >> 8) & 0xff);
    for (int j = 0; j < cols; j++) b[j] = float((gathered[size_t(j)] >> 16) & 0xff);
  }
  auto outs = det_->Run({{"input", &input_}});
  if (!outs) return outs.error();
  std::map<std::string, const std::vector<float>*> byName;
  // The map points into outs, which must outlive it.
  for (const auto& [name, t] : *outs) byName.emplace(name, &t.values);
  // A missing output reads as empty, so it fails the size check below like one that is too short.
  static const std::vector<float> none;
  auto get = [&](const std::string& n) -> const std::vector<float>& {
    auto it = byName.find(n);
    return it == byName.end() ? none : *it->second;
  };
  std::vector<Found> faces;
  for (int si = 0; si < 3; si++) {
    const int st = kStrides[si];
    const size_t g = size_t(kInputSide / st), n = g * g;
    const auto& names = outputNames()[size_t(si)];
    const auto &cls = get(names.cls), &obj = get(names.obj), &bbox = get(names.bbox), &kps = get(names.kps);
    if (cls.size() < n || obj.size() < n || bbox.size() < 4 * n || kps.size() < 10 * n) return badDetectorOutput();
    for (size_t k = 0; k < n; k++) {
      // The geometric mean of the two outputs: 0.59 and 0.61 give 0.5999, just under the
      // threshold.
      float score = std::sqrt(clamp01(cls[k]) * clamp01(obj[k]));
      if (score < kScoreThreshold) continue;
      const float rr = float(k / g), c = float(k % g);
      // Centres are offsets in cells from the cell's corner, sizes are logarithms of cells. At
      // stride 8, cell 820 is row 10, column 20; offsets of 0.5 give the centre (164, 84), and a
      // size of log 4 gives 32 pixels.
      const float cx = (bbox[4 * k] + c) * float(st), cy = (bbox[4 * k + 1] + rr) * float(st);
      const float bw = std::exp(bbox[4 * k + 2]) * float(st), bh = std::exp(bbox[4 * k + 3]) * float(st);
      Found f;
      // inv undoes the scaling and r.x moves the box from the tile to the picture. Boxes are not
      // clipped, so X and Y can be negative.
      f.X = float(inv * (cx - bw / 2) + r.x);
      f.Y = float(inv * (cy - bh / 2) + r.y);
      f.W = float(bw * inv);
      f.H = float(bh * inv);
      for (int m = 0; m < 5; m++) {
        f.Lms[size_t(2 * m)] = float(inv * ((kps[10 * k + size_t(2 * m)] + c) * float(st)) + r.x);
        f.Lms[size_t(2 * m + 1)] = float(inv * ((kps[10 * k + size_t(2 * m + 1)] + rr) * float(st)) + r.y);
      }
      f.Score = score;
      faces.push_back(std::move(f));
    }
  }
  return nms(std::move(faces), kNMSThreshold);
}

Result<std::vector<Found>> Session::Find(const Image& pic, bool smallFaces, bool describe) {
  // An empty picture is an answer without faces, not an error, even when no detector is loaded.
  if (pic.width <= 0 || pic.height <= 0 || !pic.pix) return std::vector<Found>{};
  auto whole = detect(pic, {0, 0, pic.width, pic.height});
  if (!whole) return whole.error();
  std::vector<Found> faces = std::move(*whole);
  if (smallFaces && std::max(pic.width, pic.height) > kTileAbove) {
    // Neighbouring tiles share a fifth of the side: at width 1600 they are 960 wide and start at 0
    // and 640, so a face up to 320 wide lies whole in one of them across the width.
    int tw = 6 * pic.width / 10, th = 6 * pic.height / 10;
    const rect tiles[4] = {{0, 0, tw, th},
                           {pic.width - tw, 0, tw, th},
                           {0, pic.height - th, tw, th},
                           {pic.width - tw, pic.height - th, tw, th}};
    for (const rect& t : tiles) {
      auto more = detect(pic, t);
      if (!more) return more.error();
      for (auto& f : *more) faces.push_back(std::move(f));
    }
    // detect suppressed repeats within one rectangle; this pass removes those between the whole
    // picture and the tiles.
    faces = nms(std::move(faces), kNMSThreshold);
  }
  // Sizes are in picture pixels by now. Dropping small faces before describing also saves their
  // recogniser runs.
  std::erase_if(faces, [](const Found& f) { return f.W < kSmallestFace || f.H < kSmallestFace; });
  if (describe) {
    for (auto& f : faces) {
      // Tested inside the loop, so a picture with no faces left succeeds without a recogniser.
      if (!rec_) return Error("faces: no recognizer loaded");
      auto e = embed(pic, f.Lms);
      if (!e) return e.error();
      f.Emb = std::move(*e);
    }
  }
  return faces;
}

// Needs rec_ to be set, which Find checks first.
Result<std::vector<float>> Session::embed(const Image& pic, const std::array<float, 10>& lms) {
  alignInto(pic, lms, rgb_.data());
  const std::vector<float>& rgb = rgb_;
  constexpr size_t plane = size_t(kAlignedSide) * kAlignedSide;
  // From interleaved pixels to planes, red first here, unlike the detector's input.
  for (size_t p = 0; p < plane; p++)
    for (size_t ch = 0; ch < 3; ch++) aligned_.values[ch * plane + p] = rgb[3 * p + ch];
  auto outs = rec_->Run({{"data", &aligned_}});
  if (!outs) return outs.error();
  if (outs->empty()) return Error("faces: no recognizer output");
  std::vector<float> v = std::move((*outs)[0].second.values);
  if (v.size() != kDescriptionLength) return Error("faces: unexpected recognizer output");
  // With unit lengths the dot product of two descriptions is their cosine similarity.
  Normalize(v);
  return v;
}

float iou(const Found& a, const Found& b) {
  // For boxes apart on both axes the two negative overlaps would otherwise multiply to a positive
  // area.
  float iw = std::max(0.0f, std::min(a.X + a.W, b.X + b.W) - std::max(a.X, b.X));
  float ih = std::max(0.0f, std::min(a.Y + a.H, b.Y + b.H) - std::max(a.Y, b.Y));
  float inter = iw * ih;
  float uni = a.W * a.H + b.W * b.H - inter;
  return uni > 0 ? inter / uni : 0;
}

std::vector<Found> nms(std::vector<Found> faces, float threshold) {
  std::stable_sort(faces.begin(), faces.end(), [](const Found& a, const Found& b) { return a.Score > b.Score; });
  std::vector<Found> kept;
  for (auto& f : faces) {
    bool over = false;
    // Compared with kept faces alone: one that overlaps just a dropped face stays.
    for (const auto& k : kept)
      if (iou(f, k) > threshold) {
        over = true;
        break;
      }
    if (!over) kept.push_back(std::move(f));
  }
  return kept;
}

Similarity alignment(const std::array<float, 10>& lms) {
  double msx = 0, msy = 0, mdx = 0, mdy = 0;
  for (int i = 0; i < 5; i++) {
    msx += lms[size_t(2 * i)];
    msy += lms[size_t(2 * i + 1)];
    mdx += kTemplate[2 * i];
    mdy += kTemplate[2 * i + 1];
  }
  msx /= 5, msy /= 5, mdx /= 5, mdy /= 5;
  double n = 0, sa = 0, sb = 0;
  for (int i = 0; i < 5; i++) {
    double sx = lms[size_t(2 * i)] - msx, sy = lms[size_t(2 * i + 1)] - msy;
    double dx = kTemplate[2 * i] - mdx, dy = kTemplate[2 * i + 1] - mdy;
    n += sx * sx + sy * sy;
    sa += sx * dx + sy * dy;
    sb += sx * dy - sy * dx;
  }
  // n is 0 when all five landmarks coincide. sa and sb are then 0 too, so a and b become 0 and
  // each point maps to the template's mean.
  if (n == 0) n = 1;
  Similarity t;
  t.a = sa / n;
  t.b = sb / n;
  // The shift carries the landmarks' mean onto the template's mean.
  t.tx = mdx - (t.a * msx - t.b * msy);
  t.ty = mdy - (t.b * msx + t.a * msy);
  return t;
}

void alignInto(const Image& pic, const std::array<float, 10>& lms, float* out) {
  const Similarity t = alignment(lms);
  // g is the squared scale; dividing a and b by it gives the inverse rotation and scaling. When it
  // is 0, each output pixel samples the picture at (0, 0).
  double g = t.a * t.a + t.b * t.b;
  if (g == 0) g = 1;
  const double ia = t.a / g, ib = t.b / g;
  for (int v = 0; v < kAlignedSide; v++) {
    // The inverse map is affine: step along the row instead of solving each pixel.
    const double dv = v - t.ty;
    for (int u = 0; u < kAlignedSide; u++) {
      const double du = u - t.tx;
      const double x = ia * du + ib * dv, y = ia * dv - ib * du;
      const double fx0 = std::floor(x), fy0 = std::floor(y);
      const double fx = x - fx0, fy = y - fy0;
      double acc[3] = {0, 0, 0};
      // Far outside, every neighbour is 0; the clamp keeps the integers sane.
      const int64_t x0 = int64_t(std::clamp(fx0, -2.0, double(pic.width) + 1));
      const int64_t y0 = int64_t(std::clamp(fy0, -2.0, double(pic.height) + 1));
      // Bit 0 of k means one pixel right, bit 1 one down: at x = 10.25, y = 4.5 the weights are
      // 0.375, 0.125, 0.375 and 0.125.
      const double wts[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
      for (int k = 0; k < 4; k++) {
        const int64_t sx = x0 + (k & 1), sy = y0 + (k >> 1);
        if (sx < 0 || sy < 0 || sx >= pic.width || sy >= pic.height) continue;
        const uint8_t* p = pic.pix + size_t(sy) * pic.stride + size_t(sx) * 4;
        acc[0] += wts[k] * p[0];
        acc[1] += wts[k] * p[1];
        acc[2] += wts[k] * p[2];
      }
      float* o = out + (size_t(v) * kAlignedSide + size_t(u)) * 3;
      o[0] = float(acc[0]), o[1] = float(acc[1]), o[2] = float(acc[2]);
    }
  }
}

std::vector<float> Align(const Image& pic, const std::array<float, 10>& lms) {
  std::vector<float> out(size_t(kAlignedSide) * kAlignedSide * 3);
  alignInto(pic, lms, out.data());
  return out;
}

void Normalize(std::vector<float>& v) {
  double sum = 0;
  for (float x : v) sum += double(x) * double(x);
  if (sum == 0) return;
  double len = std::sqrt(sum);
  for (float& x : v) x = float(x / len);
}

Result<std::unique_ptr<Session>> Engine::NewSession(int intraThreads) const {
  if (!det) return Error("faces: no detector loaded");
  auto d = det->NewSession(intraThreads);
  if (!d) return d.error();
  std::unique_ptr<onnx::Runner> r;
  if (rec) {
    auto rs = rec->NewSession(intraThreads);
    // The detector's runner is already open, so it is closed before the error goes back.
    if (!rs) {
      (*d)->Close();
      return rs.error();
    }
    r = std::move(*rs);
  }
  return std::make_unique<Session>(std::move(*d), std::move(r));
}

Result<std::shared_ptr<Engine>> Load(const std::string& folder, bool withRecognizer) {
  auto loader = std::make_shared<onnx::Loader>();
  auto e = std::make_shared<Engine>();
  auto d = loader->Load(folder + "/" + kDetectorFile);
  if (!d) return d.error();
  e->det = *d;
  if (withRecognizer) {
    auto r = loader->Load(folder + "/" + kRecognizerFile);
    // Asking for a recogniser that can't be loaded fails the whole call instead of giving an
    // engine that merely finds.
    if (!r) {
      e->det->Close();
      return r.error();
    }
    e->rec = *r;
  }
  return e;
}

}  // namespace brindlex::faces
