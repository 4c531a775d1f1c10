// HEIC, HEIF and HIF photos: JPEG renditions through an installed decoder or
// the built-in one (libheif with libde265), and their capture facts.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "core/imaging/image.h"
#include "core/media/meta.h"
#include "core/media/rendition.h"
#include "internal/base/error.h"

namespace brindlex {

struct heicDecoderTool {
  std::string path;                // empty when none is installed
  std::vector<std::string> names;  // the command name, or empty
};

// heif-convert, else heif-dec, else ffmpeg on the search path; looked up once.
const heicDecoderTool& heicTool();
// How many HEIC conversions may run at once: max(N / 2, 1).
int heicSlots();

Result<Rendition> heicPreview(const std::string& path, int size);
Result<Rendition> heicFull(const std::string& path);
Result<Meta> heicMeta(const std::string& path);
Result<Rendition> heicConvert(const std::string& path, int size);
Result<Rendition> heicExternal(const std::string& path, int size, const std::string& toolPath,
                               const std::vector<std::string>& toolNames);
Result<Rendition> heicBuiltin(const std::string& path, int size);
std::string firstLine(const std::string& output, const Error& err);
Result<Picture> heicFit(const Picture& p, int size);

// The primary picture of HEIF bytes as stored (no irot/imir applied),
// refused before decoding when it declares more than maxPixels (at most kMaxPixels).
Result<Picture> decodeHEIF(std::string_view data, int64_t maxPixels = kMaxPixels);

#ifdef BRINDLEX_TEST_HOOKS
// The most HEIC conversions seen running at once since the last reset.
int testHeicPeak();
void testHeicReset();
#endif

}  // namespace brindlex
