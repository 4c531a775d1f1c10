// Keeping a frame of a clip as a new JPEG photo beside it.
#pragma once
#include <string>

#include "core/library/item.h"
#include "core/library/library.h"
#include "internal/base/error.h"

namespace brindlex {

struct FrameSaved {
  Item item;
  Counts counts;
};

// The JPEG bytes of the frame at seconds into the clip, with an EXIF block
// naming the clip, its camera and the frame's capture time, written under a
// free name made from the clip's stem and the time. Never replaces a file.
Result<FrameSaved> SaveFrame(Library& lib, int root, const std::string& folder, const std::string& name,
                             const std::string& jpeg, double seconds);

// "clip_01m05s250" for the clip "clip__3.mp4" at 65.25 s (before freeStem).
std::string frameStem(const std::string& clipName, int64_t ms);
// The frame time in milliseconds: a time below 0 or past 1,000,000 s counts as 0.
int64_t frameMillis(double seconds);

}  // namespace brindlex
