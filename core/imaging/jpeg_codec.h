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
// decoding whole and halving afterwards. A stream whose data ends before its
// declared size is refused as damaged (ErrKind::Invalid) rather than padded.
// Every decode waits for its share of the process's decode budget.
Result<Picture> decodeJPEG(std::string_view data, int scaleShift = 0);

// decodeJPEG at scaleShift and then resizeImage to w × h, with the same
// result; a colour stream is resized band by band while it is decoded,
// without holding the decoded picture whole.
Result<Picture> decodeJPEGResized(std::string_view data, int scaleShift, int w, int h);

// Decodes a three-component YCbCr JPEG to its own planes (no colour
// conversion, no upsampling; a scaled decode may come with finer chroma than
// stored); other streams as decodeJPEG.
Result<Picture> decodeJPEGPlanes(std::string_view data, int scaleShift = 0);

// The largest scaleShift (0 to 3) whose decode of a w × h stream still
// measures at least longSide on its long side.
int coveringShift(int w, int h, int longSide);

// Decodes for a thumbnail or preview of longSide pixels: at the smallest DCT
// scale that still covers it, to planes where the stream has them. A decode
// that would hold more than the whole decode budget is refused
// (ErrKind::Invalid) instead of waiting to run alone.
Result<Picture> decodeJPEGToCover(std::string_view data, int longSide);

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
