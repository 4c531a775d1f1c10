// The quality check: exposure and sharpness of a half-size grey version of
// a JPEG rendering of each photo, flagging the ones that look unusable.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/imaging/luma_tiles.h"
#include "core/media/formats.h"
#include "core/media/meta.h"
#include "internal/base/error.h"
#include "internal/base/json.h"

namespace brindlex {

struct Quality {
  double Mean = 0;
  double Dark = 0;
  double Bright = 0;
  double Spread = 0;
  double Sharp = 0;
  double SharpAF = -1;
  bool TooSmall = false;  // under the tile size the sharpness measure needs
  std::string Flag;
  std::string Why;
};
Json qualityJson(const Quality& q);

// Measures one photo: the format's 1200-pixel preview, else the whole file
// of a photo-kind format, decoded as JPEG.
Result<Quality> analyzeQuality(const Format& f, const std::string& path, const Meta& m);
// Fills Mean, Dark, Bright and Spread.
void exposure(Quality& q, const lumaSamples& s);
// Sharp (the 95th-percentile tile) and SharpAF (the best tile under the
// first focus box, -1 without one).
void sharpness(Quality& q, const lumaSamples& s, const Meta& m);
// Flag and Why from the measures.
void judge(Quality& q);

// One record or none per path, in order; analysed by as many workers as the
// processor limit allows, cached per file version.
std::vector<std::optional<Quality>> qualityOf(const std::vector<std::string>& paths);

inline constexpr size_t kQualityCacheMax = 100000;

#ifdef BRINDLEX_TEST_HOOKS
// Photos analysed (not found in the cache) since the process started.
int64_t testQualityAnalysed();
#endif

}  // namespace brindlex
