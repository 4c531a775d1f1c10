// JPEG through libjpeg-turbo's libjpeg interface: decoding (optionally with
// DCT scaling, or to the stream's own YCbCr planes) and the shared encoder.
#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "core/imaging/image.h"

namespace brindlex {

struct JPEGHeader {
  int width = 0;
  int height = 0;
  int components = 0;
  bool progressive = false;
};

// The frame header of JPEG bytes, without decoding.
Result<JPEGHeader> readJPEGHeader(std::string_view data);

// Decodes JPEG bytes: a grey stream as a Gray picture, every other one (YCbCr,
// RGB, CMYK) as an opaque raster. scaleShift 1 to 3 decodes at 1/2, 1/4 or
// 1/8 of the size by DCT scaling (sides rounded up), much faster than
// decoding whole and halving afterwards.
Result<Picture> decodeJPEG(std::string_view data, int scaleShift = 0);

// Decodes a three-component YCbCr JPEG to its own planes in their own chroma
// subsampling (no colour conversion, no upsampling); other streams as decodeJPEG.
Result<Picture> decodeJPEGPlanes(std::string_view data);

// Receives encoded bytes; its error ends the encoding.
using ByteSink = std::function<Status(std::string_view)>;

// Encodes a picture as baseline JPEG at quality 1 to 100: one component for a
// Gray picture, else YCbCr 4:2:0 (a raster's colour as stored, so transparent
// areas come out as if over black); standard Huffman tables, no restart
// interval and no application segment at all. The bytes reach out in one write.
Status encodeJPEG(const ByteSink& out, const Picture& p, int quality);
// The same into a string.
Result<std::string> encodeJPEGBytes(const Picture& p, int quality);

}  // namespace brindlex
