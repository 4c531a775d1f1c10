// A small door onto the ONNX runtime: models loaded under limits of our own,
// sessions, float32 tensors and runs. Nothing here knows what a model is for.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"

namespace brindlex::onnx {

// Whether this build carries the runtime; without it every load fails.
bool Available();

// The limits a model is loaded under. The runtime has no knobs for these, so
// they are checked before it sees the bytes.
struct Limits {
  uint64_t fileBytes = 134217728;           // one model file
  uint64_t totalBytes = 1073741824;         // every model one loader loaded, added up
  uint64_t initializerBytes = 134217728;    // the weights a model carries
};

// What the wire scan finds in a model's bytes.
struct ModelFacts {
  uint64_t initializerBytes = 0;
  bool externalData = false;  // a tensor kept in a file beside the model
  bool shapesVary = false;    // an input with a dimension that is not fixed
};
// Scans a model's protobuf wire form; an error when the bytes are not one.
Result<ModelFacts> ScanModel(std::string_view bytes);

// A float32 tensor: its shape and its values, row-major.
struct Tensor {
  std::vector<int64_t> shape;
  std::vector<float> values;
};
// A tensor whose shape holds exactly values.size() elements.
Result<Tensor> MakeTensor(std::vector<int64_t> shape, std::vector<float> values);

using Input = std::pair<std::string, const Tensor*>;
using Output = std::pair<std::string, Tensor>;

// A runnable session, used by one task at a time.
class Runner {
 public:
  virtual ~Runner() = default;
  // Every output of the model, as (name, tensor) in the model's order.
  virtual Result<std::vector<Output>> Run(const std::vector<Input>& inputs) = 0;
  virtual void Close() = 0;
};

// A loaded model: the bytes that were checked, from which sessions are made.
class Model {
 public:
  virtual ~Model() = default;
  // intraThreads: the threads one run may use (at least 1).
  virtual Result<std::unique_ptr<Runner>> NewSession(int intraThreads) = 0;
  virtual void Close() = 0;
};

// Loads models and adds up the bytes it loaded, for one engine.
class Loader {
 public:
  explicit Loader(Limits l = {}) : limits_(l) {}
  Result<std::shared_ptr<Model>> Load(const std::string& path);
  uint64_t loaded() const { return loaded_; }

 private:
  Limits limits_;
  uint64_t loaded_ = 0;
};

// Checks bytes against the limits (the file's size is checked before reading).
Result<ModelFacts> CheckModel(std::string_view bytes, const Limits& l, uint64_t loadedBefore,
                              const std::string& path);

}  // namespace brindlex::onnx
