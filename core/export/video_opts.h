// The slideshow video of an export: its options, the picture durations, the
// frame each picture is laid into, and the choice between the encoders.
#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/imaging/image.h"
#include "core/imaging/presets.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/json.h"

namespace brindlex {

struct VideoOpts {
  bool On = false;        // "on"
  std::string Res;        // "res", empty = "1920x1080"
  int FPS = 0;            // "fps", 0 or less = 30
  int Dwell = 0;          // "dwell" in ms, 0 or less = 3000
  std::string Changes;    // "changes", such as "3:400ms, 7:2s"
  std::string Place;      // "place": "fill" crops, anything else fits
  Fill fill;              // "fill"
  std::string Quality;    // "quality": high, standard or small
  std::string Encoder;    // "encoder": auto, ffmpeg, native, or the built-in one
};

struct Resolution {
  std::string Res, Label, Use;
};
// The offered frame sizes, in the order the interface lists them.
const std::vector<Resolution>& resolutions();
Json resolutionJSON(const Resolution& r);

// The choice value that selects the built-in encoder.
inline constexpr const char* kBuiltinEncoder = "builtin";

// Each picture's duration in milliseconds.
Result<std::vector<int64_t>> slideTimes(int n, const VideoOpts& o);
// "WIDTHxHEIGHT", both even and from 64 to 8192.
Result<std::pair<int, int>> parseRes(const std::string& text);
// The picture laid into a w × h frame as the options place and fill it.
Result<Picture> videoFrame(const Picture& p, int w, int h, const std::vector<double>& focus, const VideoOpts& o);

class slideEncoder {
 public:
  virtual ~slideEncoder() = default;
  // One picture of exactly the frame size, shown for ms milliseconds.
  virtual Status add(const Picture& p, int64_t ms) = 0;
  virtual Status close() = 0;
  virtual std::string name() const = 0;
};

Result<std::unique_ptr<slideEncoder>> newSlideEncoder(const Context& ctx, const std::string& out, int w, int h,
                                                      const VideoOpts& o);
// What the export options route shows of the encoders.
Json videoEncoders();

}  // namespace brindlex
