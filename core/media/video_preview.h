// Pictures and information rows of a clip: a JPEG the camera embedded, else
// the first frame through FFmpeg, and the rows of the information panel.
#pragma once
#include <string>
#include <vector>

#include "core/media/exif_facts.h"
#include "core/media/meta.h"
#include "core/media/rendition.h"
#include "core/media/video_info.h"
#include "internal/base/error.h"

namespace brindlex {

// A picture whose long side reaches size where the clip has one (the
// largest for 0), served as stored; without one the first frame.
Result<Rendition> videoPreview(const std::string& path, int size);
// The clip's largest picture: videoPreview with a size of 0.
Result<Rendition> videoFull(const std::string& path);
// The first frame through FFmpeg, fitted inside size × size (1920 for 0 or
// less) and never enlarged; errNoEmbeddedPreview for every failure.
Result<Rendition> videoFrameTool(const std::string& path, int size);
// The index into v.jpegs of the picture videoPreview serves for size, or -1.
int chooseVideoJPEG(const std::vector<vjpeg>& jpegs, int size);
// "1:05", "1:00:00"; empty for 0 or less.
std::string durationText(double seconds);
// The camera row's text: the model, led by the make unless it names it already.
std::string videoCameraText(const std::string& make, const std::string& model);
std::vector<ExifField> videoExifOf(const videoInfo& v, const Meta& m, std::optional<int64_t> fileSize);

#ifdef BRINDLEX_TEST_HOOKS
// Frame extractions running and waiting for a slot now, and the most seen
// running at once since the last reset.
int testFrameRunning();
int testFrameWaiting();
int testFramePeak();
void testFrameReset();
#endif

}  // namespace brindlex
