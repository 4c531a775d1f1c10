// Screen capture: the screenshot settings (capture.json) and the shots.
#pragma once
#include <string>

#include "internal/base/error.h"

namespace brindlex {

struct captureSettings {
  std::string dir;
  bool focusKey = true;
  bool captureKey = true;
};

// ~/Pictures/Screenshots.
std::string defaultScreenshotDir();
// The defaults overlaid with what capture.json holds (an unreadable file
// counts as none); an empty folder is the default folder.
captureSettings loadCaptureSettings();
// Writes capture.json whole (0600, the settings folder 0700).
Status saveCaptureSettings(const captureSettings& s);

// The stand-in's text until taking screenshots is built.
inline constexpr const char* kShotsNotBuilt = "taking screenshots is not available in this build yet";

}  // namespace brindlex
