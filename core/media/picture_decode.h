// Decoding a picture by the signature of its bytes (JPEG, PNG, HEIF), with
// the size it declares checked before any decoder runs: a small upload may
// declare gigapixels.
#pragma once
#include <cstdint>
#include <string_view>

#include "core/imaging/image.h"

namespace brindlex {

// maxPixels: the largest declared picture decoded (at most kMaxPixels).
// fitSide > 0: the caller shrinks the result to fit fitSide × fitSide, so a
// JPEG may be decoded at the DCT scale resizeImage would halve to anyway.
// Bytes of no known kind give "not a JPEG, PNG or HEIF picture".
Result<Picture> decodeBySignature(std::string_view b, int64_t maxPixels = kMaxPixels, int fitSide = 0);

#ifdef BRINDLEX_TEST_HOOKS
// How many pictures were handed to a decoder since the last reset.
int testPictureDecodes();
void testPictureDecodesReset();
#endif

}  // namespace brindlex
