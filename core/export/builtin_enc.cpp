#include "core/export/builtin_enc.h"

#include <x265.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "core/frame/threads.h"
#include "core/imaging/framing.h"

namespace brindlex {

int yuvBandRows(int h, int cpus) {
  int band = h / std::max(cpus, 1);
  band -= band % 2;
  return std::max(band, 2);
}

namespace {

void convertRows(const Image& p, int w, int y0, int y1, uint8_t* Y, uint8_t* Cb, uint8_t* Cr) {
  const int cw = w / 2;
  for (int y = y0; y < y1; y += 2) {
    for (int x = 0; x < w; x += 2) {
      double sb = 0, sr = 0;
      for (int dy = 0; dy < 2; dy++) {
        const uint8_t* row = p.row(y + dy);
        for (int dx = 0; dx < 2; dx++) {
          const uint8_t* px = row + size_t(x + dx) * 4;
          double R = px[0], G = px[1], B = px[2];
          double L = 0.2126 * R + 0.7152 * G + 0.0722 * B;
          Y[size_t(y + dy) * size_t(w) + size_t(x + dx)] = uint8_t(std::floor(L * 219 / 255 + 16 + 0.5));
          sb += (B - L) / 1.8556;
          sr += (R - L) / 1.5748;
        }
      }
      auto chroma = [](double sum) {
        return uint8_t(std::floor(std::min(255.0, std::max(0.0, sum * 0.25 * 224 / 255 + 128 + 0.5))));
      };
      size_t ci = size_t(y / 2) * size_t(cw) + size_t(x / 2);
      Cb[ci] = chroma(sb);
      Cr[ci] = chroma(sr);
    }
  }
}

}  // namespace

void rgbToYUV420(const Image& rgba, int w, int h, uint8_t* y, uint8_t* cb, uint8_t* cr) {
  const int band = yuvBandRows(h, cpus());
  std::vector<std::jthread> tasks;
  for (int y0 = 0; y0 < h; y0 += band)
    tasks.emplace_back([&, y0] { convertRows(rgba, w, y0, std::min(h, y0 + band), y, cb, cr); });
}

builtinEnc::~builtinEnc() {
  if (enc) x265_encoder_close(enc);
  if (param) x265_param_free(param);
}

Result<std::unique_ptr<builtinEnc>> newBuiltinEnc(const std::string& out, int w, int h, const VideoOpts& o) {
  if (w <= 0 || h <= 0 || w % 2 || h % 2) return errorf("{}×{} is not a frame size for HEVC", w, h);
  int64_t rw = (int64_t(w) + 15) / 16 * 16, rh = (int64_t(h) + 15) / 16 * 16;
  if (rw * rh > kMaxHEVCPixels)
    return errorf("{}×{} is too large for the built-in HEVC encoder (at most 35,651,584 pixels)", w, h);
  std::unique_ptr<builtinEnc> e(new builtinEnc());
  e->w = w;
  e->h = h;
  x265_param* p = x265_param_alloc();
  if (!p) return Error("the built-in HEVC encoder could not start (out of memory)");
  e->param = p;
  // zerolatency: no B-frames, no look-ahead, one frame thread, so every add
  // gets its own picture back at once.
  if (x265_param_default_preset(p, "fast", "zerolatency") < 0)
    return Error("the built-in HEVC encoder could not start (preset)");
  p->logLevel = X265_LOG_ERROR;
  p->internalBitDepth = 8;
  p->internalCsp = X265_CSP_I420;
  p->sourceWidth = w;
  p->sourceHeight = h;
  p->fpsNum = 1;
  p->fpsDenom = 1;
  // Every picture is an IDR picture (the MP4 writer declares every sample a
  // sync sample), forced per picture in add: with a key-frame interval of 1
  // x265 would signal the all-intra Rext profile, where players and ffmpeg's
  // own files expect Main.
  p->keyframeMax = 250;
  p->keyframeMin = 1;
  p->bOpenGOP = 0;
  p->bframes = 0;
  p->lookaheadDepth = 0;
  p->scenecutThreshold = 0;
  p->frameNumThreads = 1;
  p->bRepeatHeaders = 0;
  p->bAnnexB = 0;  // each unit behind a 4-byte length instead of a start code
  p->bLossless = 0;
  p->bEnableSAO = 0;
  p->bEnableWavefront = 1;
  std::string pools = std::to_string(cpus());
  p->numaPools = pools.c_str();
  p->rc.rateControlMode = X265_RC_CQP;
  p->rc.qp = o.Quality == "high" ? 22 : o.Quality == "small" ? 32 : 27;
  p->vui.bEnableVideoSignalTypePresentFlag = 1;
  p->vui.videoFormat = 5;
  p->vui.bEnableVideoFullRangeFlag = 0;
  p->vui.bEnableColorDescriptionPresentFlag = 1;
  p->vui.colorPrimaries = 1;
  p->vui.transferCharacteristics = 1;
  p->vui.matrixCoeffs = 1;
  if (x265_param_apply_profile(p, "main") < 0)
    return Error("the built-in HEVC encoder could not start (Main profile)");
  e->enc = x265_encoder_open(p);
  p->numaPools = nullptr;  // the string lives only until here
  if (!e->enc) return Error("the built-in HEVC encoder refused its settings");
  auto mp4 = newMP4(out, w, h);
  if (!mp4) return mp4.error();
  e->mp4 = std::move(*mp4);
  x265_nal* hn = nullptr;
  uint32_t hc = 0;
  if (x265_encoder_headers(e->enc, &hn, &hc) < 0) return Error("the built-in HEVC encoder gave no parameter sets");
  for (uint32_t i = 0; i < hc; i++) {
    if (hn[i].sizeBytes <= 4) continue;
    std::string unit(reinterpret_cast<const char*>(hn[i].payload) + 4, hn[i].sizeBytes - 4);
    std::string* slot = hn[i].type == 32 ? &e->mp4->vps : hn[i].type == 33 ? &e->mp4->sps
                        : hn[i].type == 34 ? &e->mp4->pps : nullptr;
    if (slot && slot->empty()) *slot = std::move(unit);
  }
  if (e->mp4->vps.empty() || e->mp4->sps.empty() || e->mp4->pps.empty())
    return Error("the built-in HEVC encoder gave no parameter sets");
  e->y.resize(size_t(w) * size_t(h));
  e->cb.resize(size_t(w) * size_t(h) / 4);
  e->cr.resize(size_t(w) * size_t(h) / 4);
  return e;
}

Status builtinEnc::add(const Picture& pic, int64_t ms) {
  if (!enc) return Error("the video is closed");
  if (!pic || pic->width != w || pic->height != h)
    return errorf("a picture of {}×{} for a {}×{} video", pic ? pic->width : 0, pic ? pic->height : 0, w, h);
  Picture rgba = toRGBA(flatten(pic));
  rgbToYUV420(*rgba, w, h, y.data(), cb.data(), cr.data());
  x265_picture in;
  x265_picture_init(param, &in);
  in.colorSpace = X265_CSP_I420;
  in.bitDepth = 8;
  in.sliceType = X265_TYPE_IDR;
  in.planes[0] = y.data();
  in.planes[1] = cb.data();
  in.planes[2] = cr.data();
  in.stride[0] = w;
  in.stride[1] = w / 2;
  in.stride[2] = w / 2;
  x265_nal* nals = nullptr;
  uint32_t count = 0;
  int got = x265_encoder_encode(enc, &nals, &count, &in, nullptr);
  if (got < 0) return Error("the built-in HEVC encoder failed on a picture");
  if (got == 0 || count == 0) return Error("the built-in HEVC encoder held a picture back");
  std::vector<std::string> units;
  for (uint32_t i = 0; i < count; i++) {
    const x265_nal& u = nals[i];
    if (u.sizeBytes <= 4) continue;
    std::string unit(reinterpret_cast<const char*>(u.payload) + 4, u.sizeBytes - 4);
    switch (u.type) {
      case 32:
      case 33:
      case 34:
        break;  // the first ones, from the headers, are the file's
      default:
        units.push_back(std::move(unit));
    }
  }
  if (units.empty()) return Error("the built-in HEVC encoder gave an empty picture");
  return mp4->add(units, ms);
}

Status builtinEnc::close() {
  if (!enc) return Error("the video is closed");
  x265_nal* nals = nullptr;
  uint32_t count = 0;
  int left = x265_encoder_encode(enc, &nals, &count, nullptr, nullptr);
  x265_encoder_close(enc);
  enc = nullptr;
  if (left > 0) {
    (void)mp4->close();
    return Error("the built-in HEVC encoder kept a picture back to the end");
  }
  return mp4->close();
}

}  // namespace brindlex
