// The slideshow through the outside program ffmpeg: pictures are kept as
// JPEG files in a private folder until close, which encodes them with the
// best HEVC encoder ffmpeg offers, hardware ones first.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "core/export/video_opts.h"

namespace brindlex {

struct ffmpegFound {
  std::string path;
  std::string listing;  // the output of ffmpeg -hide_banner -encoders
};
// Found once per process; both empty when there is no ffmpeg or it would not run.
const ffmpegFound& ffmpegInfo();
// The HEVC encoders of ffmpegInfo's listing, in order of preference.
std::vector<std::string> ffmpegHEVC();
std::vector<std::string> hevcEncodersIn(const std::string& listing);

class ffmpegEnc : public slideEncoder {
 public:
  ~ffmpegEnc() override;
  Status add(const Picture& p, int64_t ms) override;
  Status close() override;
  std::string name() const override { return "ffmpeg " + used; }

  // The concat list as close writes it, and the arguments of one encoder's run (for tests).
  std::string listText() const;
  std::vector<std::string> args(const std::string& encoder) const;
  const std::string& folder() const { return dir; }

 private:
  friend Result<std::unique_ptr<ffmpegEnc>> newFFmpegEnc(const Context&, const std::string&, int, int,
                                                          const VideoOpts&);
  ffmpegEnc() = default;
  void removeDir();

  std::string dir, out;
  int w = 0, h = 0;
  VideoOpts o;
  int n = 0;
  std::string list;
  std::string used;
  Context ctx;
};

// Refuses when ffmpeg offers no HEVC encoder; otherwise makes the private folder.
Result<std::unique_ptr<ffmpegEnc>> newFFmpegEnc(const Context& ctx, const std::string& out, int w, int h,
                                                const VideoOpts& o);
// The bit rate asked of a hardware encoder, in kbit/s.
int64_t ffmpegBitRate(int w, int h, const std::string& quality);

}  // namespace brindlex
