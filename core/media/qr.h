// QR codes: drawing one as SVG, reading one from a picture, and the show
// code inside a read text.
#pragma once
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace brindlex {

inline constexpr size_t kQRMaxText = 1000;
inline constexpr size_t kQRMaxPicture = 20 << 20;

// An SVG of the code: scale × scale pixels a module (at most 40, below 2
// becoming 1), a quiet zone of 4 modules, the dark modules as outline paths.
Result<std::string> qrSVG(std::string_view text, int scale);
// The text of the first QR code found in a JPEG, PNG or HEIF picture.
Result<std::string> qrRead(std::string_view picture);
// The show code ("ABCD-EFGH") in a text, or "".
std::string codeIn(std::string_view text);

#ifdef BRINDLEX_TEST_HOOKS
// How many pictures qrRead handed to a decoder since the last reset.
int testQRDecodes();
void testQRReset();
#endif

}  // namespace brindlex
