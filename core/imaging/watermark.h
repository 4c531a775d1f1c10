// The text watermark: a bitmap font compiled into the program (rendered from
// DejaVu Sans at build time), the text tiled faintly in staggered diagonal
// rows and once clearly in the bottom-right corner. One pass over the picture.
#pragma once
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/imaging/image.h"

namespace brindlex {

struct WmGlyph {
  int adv = 0;   // advance in pixels
  int left = 0;  // where bitmap column 0 lies relative to the pen
  int w = 0;     // bitmap width; the bitmap is h rows tall
  std::vector<uint8_t> a;  // w × h coverage bytes, row by row
};

struct WmFont {
  int h = 1;
  int asc = 0;
  std::unordered_map<char32_t, WmGlyph> g;
};

// The embedded font, decoded on first use and shared read-only afterwards.
const WmFont& wmFont();
// Decodes font data (base64 of a zlib stream of glyph records); data that
// does not open gives a font of height 1 without glyphs.
WmFont decodeWmFont(std::string_view base64Data);

// A one-channel coverage picture of a text, h rows tall.
struct WmMask {
  int w = 1, h = 1;
  std::vector<uint8_t> a;
};

WmMask wmMask(std::string_view text);
WmMask wmMask(const WmFont& font, std::string_view text);
// Coverage 0 to 1 at a fractional position, bilinear; 0 outside.
double sampleMask(const WmMask& m, double x, double y);

// The picture itself for an empty text; else a new raster with the text burned in.
Picture watermark(const Picture& p, std::string_view text);

}  // namespace brindlex
