/*
 * Sniffs the leading bytes to choose a decoder. For JPEG and PNG it reads the declared width and
 * height from the header and checks them against the cap before the decoder is called; for HEIF it
 * hands the cap to the decoder. With test hooks, a counter goes up just before each decoder call,
 * so a refusal by the size check leaves it unchanged.
 */
#include "core/media/picture_decode.h"

#include <algorithm>
#include <atomic>

#include "core/imaging/jpeg_codec.h"
#include "core/imaging/png_codec.h"
#include "core/imaging/resize.h"
#include "core/media/heic.h"

namespace brindlex {

namespace {

#ifdef BRINDLEX_TEST_HOOKS
std::atomic<int> decodes{0};
#define BD_COUNT_DECODE() decodes++
#else
#define BD_COUNT_DECODE() (void)0
#endif

bool isJPEG(std::string_view b) { return b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF"; }
// The 24 bytes reach the end of the height (16 + 4 + 4), so be32 at 16 and 20 stays inside the
// buffer.
bool isPNG(std::string_view b) { return b.size() >= 24 && b.substr(0, 8) == "\x89PNG\r\n\x1A\n"; }
bool isHEIF(std::string_view b) { return b.size() >= 12 && b.substr(4, 4) == "ftyp"; }

uint32_t be32(std::string_view b, size_t at) {
  return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
         uint8_t(b[at + 3]);
}

}  // namespace

Result<Picture> decodeBySignature(std::string_view b, int64_t maxPixels, int fitSide) {
  if (isJPEG(b)) {
    auto h = readJPEGHeader(b);
    if (!h) return h.error();
    BD_TRY(checkSize(h->width, h->height, maxPixels));
    int shift = 0;
    if (fitSide > 0) {
      auto [tw, th] = fitSize(h->width, h->height, fitSide, fitSide);
      // Each step halves both sides, three at most: 4000 × 3000 to fit 500 takes two and decodes
      // to 1000 × 750.
      shift = std::min(3, halvingSteps(h->width, h->height, tw, th));
    }
    BD_COUNT_DECODE();
    return decodeJPEG(b, shift);
  }
  if (isPNG(b)) {
    BD_TRY(checkSize(be32(b, 16), be32(b, 20), maxPixels));
    BD_COUNT_DECODE();
    return decodePNG(b);
  }
  if (isHEIF(b)) {
    BD_COUNT_DECODE();
    return decodeHEIF(b, maxPixels);  // refuses a declared size beyond the cap itself
  }
  return Error("not a JPEG, PNG or HEIF picture", ErrKind::Invalid);
}

#ifdef BRINDLEX_TEST_HOOKS
int testPictureDecodes() { return decodes.load(); }
void testPictureDecodesReset() { decodes = 0; }
#endif

}  // namespace brindlex
