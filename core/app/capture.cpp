#include "core/app/capture.h"

#include "core/platform/platform.h"
#include "core/platform/settings_dir.h"
#include "internal/base/files.h"
#include "internal/base/json.h"

namespace brindlex {

namespace {
std::string capturePath() { return joinPath(dataDir(), "capture.json"); }
}  // namespace

std::string defaultScreenshotDir() { return joinPath(homeDir(), "Pictures", "Screenshots"); }

captureSettings loadCaptureSettings() {
  captureSettings s;
  s.dir = defaultScreenshotDir();
  if (auto text = readFile(capturePath())) {
    if (auto j = jsonDecode(*text); j && j->is_object()) {
      // Each member on its own: a wrong one leaves the others read.
      if (const Json* v = jsonField(*j, "dir"); v && v->is_string()) s.dir = v->get<std::string>();
      if (const Json* v = jsonField(*j, "focusKey"); v && v->is_boolean()) s.focusKey = v->get<bool>();
      if (const Json* v = jsonField(*j, "captureKey"); v && v->is_boolean()) s.captureKey = v->get<bool>();
    }
  }
  if (s.dir.empty()) s.dir = defaultScreenshotDir();
  return s;
}

Status saveCaptureSettings(const captureSettings& s) {
  Json j = Json::object();
  j["dir"] = s.dir;
  j["focusKey"] = s.focusKey;
  j["captureKey"] = s.captureKey;
  if (auto st = makeDirs(dataDir(), 0700); !st) return st;
  // Through a temporary file: a torn write would reset the settings.
  return writeAtomic(capturePath(), jsonEncode(j, {2, false, true}), 0600);
}

}  // namespace brindlex
