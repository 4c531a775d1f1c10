// The slideshow through the built-in HEVC encoder (libx265, linked in) and
// the MP4 writer: every picture an intra picture, written at add.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/export/video_opts.h"
#include "core/media/mp4_writer.h"

struct x265_encoder;
struct x265_param;

namespace brindlex {

// HEVC level 6: the most luma samples of one picture, each side rounded up to 16.
inline constexpr int64_t kMaxHEVCPixels = 35'651'584;

class builtinEnc : public slideEncoder {
 public:
  ~builtinEnc() override;
  Status add(const Picture& p, int64_t ms) override;
  Status close() override;
  std::string name() const override { return "built-in HEVC (x265)"; }

 private:
  friend Result<std::unique_ptr<builtinEnc>> newBuiltinEnc(const std::string&, int, int, const VideoOpts&);
  builtinEnc() = default;

  x265_encoder* enc = nullptr;
  x265_param* param = nullptr;
  std::unique_ptr<mp4Writer> mp4;
  int w = 0, h = 0;
  std::vector<uint8_t> y, cb, cr;
};

Result<std::unique_ptr<builtinEnc>> newBuiltinEnc(const std::string& out, int w, int h, const VideoOpts& o);

// BT.709 in limited range; the planes hold w × h and (w / 2) × (h / 2) samples.
void rgbToYUV420(const Image& rgba, int w, int h, uint8_t* y, uint8_t* cb, uint8_t* cr);
// The number of rows of each band rgbToYUV420 converts on its own.
int yuvBandRows(int h, int cpus);

}  // namespace brindlex
