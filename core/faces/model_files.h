// The recognition models: fetched once from the maker's resource site into
// the settings folder, checked against their digests and sizes before every
// engine load, or taken from a folder the user names (then never fetched).
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "internal/base/error.h"

namespace brindlex {

struct modelRow {
  std::string name;    // in the folder and in the download address
  std::string sha256;  // lower-case hex; empty when this build doesn't know it (no file matches)
  int64_t size = 0;
};

inline constexpr const char* kFaceDetectorFile = "face_detection_yunet_2023mar.onnx";
inline constexpr const char* kFaceRecognizerFile = "face_recognition_sface_2021dec_pg.onnx";

// The face models in the order they are checked. Test builds take the rows
// under "faces" of the JSON file BRINDLEX_TEST_MODEL_TABLE names, when set.
std::vector<modelRow> faceModelRows();

// dataDir()/faces.
std::string facesDir();
// BRINDLEX_FACE_MODELS when set and not empty, else facesDir()/models.
std::string facesModelDir();

// The SHA-256 of the whole file as 64 lower-case hex digits; "" when it can't be opened.
std::string fileSHA(const std::string& path);

// Downloads url into dest + ".part" while hashing it, reading at most
// size + 1 bytes, and renames it over dest only when size and digest match.
// The partial file is removed on every failure after it was made.
Status fetchModel(const std::string& url, const std::string& dest, const std::string& sha256, int64_t size);

// What facesModels needs of the faces state: the mode ("find" or
// "recognize") and a place for the models status. Until the faces state
// supplies them, the mode is "find" and the status is kept here.
struct facesStateHooks {
  std::function<std::string()> mode;
  std::function<void(const std::string&)> setModelsStatus;
};
void setFacesStateHooks(facesStateHooks h);
// The status the stand-in keeps.
std::string facesModelsStatus();

// The status of a build without the runtime.
inline constexpr const char* kFacesNoRuntime = "face finding is not available in this build (no ONNX runtime)";

// Makes sure the models the mode needs are present and correct, fetching
// what is missing or wrong (never into a folder the user named).
Status facesModels();

#ifdef BRINDLEX_TEST_HOOKS
// How long a model download may receive nothing (10 minutes otherwise).
void setModelStallForTest(std::chrono::milliseconds d);
// How long a model download waits for the reply's headers (6 minutes otherwise).
void setModelHeaderLimitForTest(std::chrono::milliseconds d);
#endif

}  // namespace brindlex
