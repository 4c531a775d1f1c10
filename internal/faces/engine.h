// Face detection (a YuNet detector, 640 × 640 input) and description (an
// SFace recogniser, 112 × 112 aligned faces to 128 values) on the ONNX
// runtime. Knows pictures only as RGBA rows; owns no files and no index.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/onnx/onnx.h"

namespace brindlex::faces {

inline constexpr const char* kDetectorFile = "face_detection_yunet_2023mar.onnx";
inline constexpr const char* kRecognizerFile = "face_recognition_sface_2021dec_pg.onnx";
inline constexpr int kInputSide = 640;
inline constexpr float kScoreThreshold = 0.6f;
inline constexpr float kNMSThreshold = 0.3f;
inline constexpr float kSmallestFace = 24;
inline constexpr int kTileAbove = 1280;
inline constexpr int kAlignedSide = 112;
inline constexpr size_t kDescriptionLength = 128;

// 8-bit RGBA samples, rows from the top; the top-left pixel is (0, 0).
struct Image {
  int width = 0, height = 0;
  size_t stride = 0;  // bytes from one row to the next
  const uint8_t* pix = nullptr;
};

struct Found {
  float X = 0, Y = 0, W = 0, H = 0;
  std::array<float, 10> Lms{};  // eyes, nose tip, mouth corners (left, right on the picture) as x, y
  float Score = 0;
  std::vector<float> Emb;       // 128 values of unit length, or empty
};

class Session {
 public:
  Session() = default;
  // rec may be null: a session that finds but doesn't describe.
  Session(std::unique_ptr<onnx::Runner> det, std::unique_ptr<onnx::Runner> rec);

  Result<std::vector<Found>> Find(const Image& pic, bool smallFaces, bool describe);
  void Close();
  bool Describes() const { return bool(rec_); }

 private:
  struct rect {
    int x, y, w, h;
  };
  Result<std::vector<Found>> detect(const Image& pic, rect r);
  Result<std::vector<float>> embed(const Image& pic, const std::array<float, 10>& lms);

  std::unique_ptr<onnx::Runner> det_, rec_;
  onnx::Tensor input_;    // reused from run to run
  onnx::Tensor aligned_;
  std::vector<float> rgb_;  // the aligned face, interleaved
};

class Engine {
 public:
  std::shared_ptr<onnx::Model> det, rec;
  bool Describes() const { return bool(rec); }
  // Sessions whose runs use intraThreads threads each.
  Result<std::unique_ptr<Session>> NewSession(int intraThreads) const;
};

// Loads the detector from folder, and the recogniser when asked, each under
// the default limits of onnx::Limits.
Result<std::shared_ptr<Engine>> Load(const std::string& folder, bool withRecognizer);

// Boxes' intersection over union.
float iou(const Found& a, const Found& b);
// Highest score first (equal scores in the order given); a face overlapping
// a kept one by more than threshold is dropped.
std::vector<Found> nms(std::vector<Found> faces, float threshold);

// The similarity transform (x, y) -> (a x − b y + tx, b x + a y + ty) that
// best maps the landmarks onto the 112 × 112 template, by least squares.
struct Similarity {
  double a = 1, b = 0, tx = 0, ty = 0;
};
Similarity alignment(const std::array<float, 10>& lms);
// The face turned and scaled upright into 112 × 112 pixels of red, green and
// blue floats (0 to 255), row by row, sampled bilinearly (0 outside).
std::vector<float> Align(const Image& pic, const std::array<float, 10>& lms);
// The same into out (112 × 112 × 3 floats).
void alignInto(const Image& pic, const std::array<float, 10>& lms, float* out);
// Divides by the length (summed in double); all zeros stay.
void Normalize(std::vector<float>& v);

}  // namespace brindlex::faces
