// Framing a picture by an output preset (fit, focus-aware crop, or pad onto a
// background made from the picture) and encoding the result. Backgrounds are
// computed on small pictures (at most 48×48, or a quarter of the target) and
// enlarged bilinearly.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/imaging/image.h"
#include "core/imaging/presets.h"

namespace brindlex {

struct Color8 {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Color8&) const = default;
};

// "#abc", "aabbcc" and the like; anything else is opaque black.
Color8 parseColor(std::string_view text);

// The picture framed by the preset; focus is (x, y) as fractions of the
// upright picture, any other length meaning none.
Result<Picture> frameOf(const Picture& p, const std::vector<double>& focus, const OutPreset& preset);
// The picture scaled to cover w × h and cut to exactly that around the focus
// point (when useFocus and a point is given) or the centre.
Result<Picture> cropFocus(const Picture& p, int w, int h, const std::vector<double>& focus, bool useFocus);
// A w × h background of the fill kind.
Result<Picture> fillCanvas(const Picture& p, int w, int h, std::string_view kind, std::string_view color);

struct EncodedOut {
  std::string bytes;
  std::string ext;  // ".jpg" or ".png"
  Status err;
};
EncodedOut encodeOut(const Picture& p, const OutPreset& preset);

// The picture itself when it is an opaque raster, else drawn over black.
Picture flatten(const Picture& p);

// Fill helpers.
Color8 dominantColor(const Picture& p);
Result<Picture> blurCover(const Picture& p, int w, int h);
Result<Picture> extendEdges(const Picture& p, int w, int h, bool mirror);
void shade(Image& raster, double factor, double offset);
void boxBlur(Image& raster, int radius);
// The raster enlarged (or reduced) bilinearly to w × h.
Result<Picture> bilinear(const Picture& raster, int w, int h);
// Draws src over dst (both rasters) with its top-left corner at (x, y), blending by src's alpha.
void drawOver(Image& dst, const Image& src, int x, int y);

}  // namespace brindlex
