/*
 * Reads a few facts out of a serialized ONNX model by walking its protobuf fields, without
 * building the model, and refuses one that breaks the given limits. CheckModel tests the file's
 * size before it calls ScanModel, which adds up weight bytes and notes external data and inputs of
 * varying shape. The walkers return false for bytes that don't parse, and that false passes up
 * through the nested callbacks until ScanModel reports the file as damaged. MakeTensor stands
 * apart and checks a shape against its values.
 */
#include <fmt/format.h>

#include "internal/base/protowire.h"
#include "internal/onnx/onnx.h"

namespace brindlex::onnx {

namespace {

// Field numbers of onnx.proto that the scan reads.
enum : uint64_t {
  kModelGraph = 7,
  kGraphInitializer = 5,
  kGraphInput = 11,
  kGraphSparseInitializer = 15,
  kTensorDataLocation = 14,
  kTensorExternalData = 13,
  kValueInfoType = 2,
  kTypeTensor = 1,
  kTensorTypeShape = 2,
  kShapeDim = 1,
  kDimValue = 1,
};

const Error& damaged() {
  static const Error e("the model file is damaged (not an ONNX model)");
  return e;
}

// Bytes of a tensor's data fields: every typed list and the raw bytes.
bool tensorBytes(std::string_view b, ModelFacts* f) {
  pbuf p{b};
  pbField x;
  while (p.more()) {
    if (!p.next(&x)) return false;
    switch (x.num) {
      case 4: case 5: case 6: case 7: case 9: case 10: case 11:  // float, int32, string, int64, raw, double, uint64
        // A length-delimited field counts its payload. A single element counts 4 in the fixed
        // 32-bit form and 8 otherwise, so a varint counts 8 however short it is.
        if (x.wire == 2) f->initializerBytes += x.bytes.size();
        else if (x.wire == 5) f->initializerBytes += 4;
        else f->initializerBytes += 8;
        break;
      case kTensorExternalData:
        f->externalData = true;
        break;
      case kTensorDataLocation:
        if (x.wire == 0 && x.value == 1) f->externalData = true;
        break;
      default:
        break;
    }
  }
  return true;
}

// Sub-messages of one field number.
template <typename F>
bool eachField(std::string_view b, uint64_t num, F&& fn) {
  pbuf p{b};
  pbField x;
  while (p.more()) {
    if (!p.next(&x)) return false;
    // A field with the right number but another wire type is skipped, not refused.
    if (x.num == num && x.wire == 2 && !fn(x.bytes)) return false;
  }
  return true;
}

// Whether an input's tensor shape has a dimension without a fixed value.
bool inputVaries(std::string_view valueInfo, bool* ok) {
  bool varies = false, sawShape = false;
  *ok = eachField(valueInfo, kValueInfoType, [&](std::string_view type) {
    return eachField(type, kTypeTensor, [&](std::string_view tt) {
      return eachField(tt, kTensorTypeShape, [&](std::string_view shape) {
        sawShape = true;
        return eachField(shape, kShapeDim, [&](std::string_view dim) {
          // Only a dim_value makes a dimension fixed; one with just a name, or with nothing,
          // varies.
          bool fixed = false;
          pbuf p{dim};
          pbField x;
          while (p.more()) {
            if (!p.next(&x)) return false;
            if (x.num == kDimValue && x.wire == 0) fixed = true;
          }
          if (!fixed) varies = true;
          return true;
        });
      });
    });
  });
  // An input without a shape counts as varying; a shape with no dimensions is a scalar and
  // doesn't.
  return varies || !sawShape;
}

}  // namespace

Result<ModelFacts> ScanModel(std::string_view bytes) {
  ModelFacts f;
  bool sawGraph = false;
  bool ok = eachField(bytes, kModelGraph, [&](std::string_view graph) {
    sawGraph = true;
    pbuf p{graph};
    pbField x;
    while (p.more()) {
      if (!p.next(&x)) return false;
      if (x.wire != 2) continue;
      if (x.num == kGraphInitializer || x.num == kGraphSparseInitializer) {
        if (!tensorBytes(x.bytes, &f)) return false;
      } else if (x.num == kGraphInput) {
        bool good = true;
        if (inputVaries(x.bytes, &good)) f.shapesVary = true;
        if (!good) return false;
      }
    }
    return true;
  });
  // Bytes can parse as protobuf and still hold no graph; those are refused too.
  if (!ok || !sawGraph) return damaged();
  return f;
}

Result<ModelFacts> CheckModel(std::string_view bytes, const Limits& l, uint64_t loadedBefore,
                              const std::string& path) {
  if (bytes.size() > l.fileBytes)
    return errorf("{}: the model file is larger than {} bytes", path, l.fileBytes);
  if (loadedBefore + bytes.size() > l.totalBytes)
    return errorf("{}: the models loaded would take more than {} bytes", path, l.totalBytes);
  auto f = ScanModel(bytes);
  if (!f) return wrapf(f.error(), "{}: {}", path, f.error().message());
  if (f->externalData) return errorf("{}: the model keeps its weights in another file, which is not loaded", path);
  if (f->initializerBytes > l.initializerBytes)
    return errorf("{}: the model's weights are larger than {} bytes", path, l.initializerBytes);
  return f;
}

Result<Tensor> MakeTensor(std::vector<int64_t> shape, std::vector<float> values) {
  // A shape without dimensions is a scalar and needs exactly one value.
  uint64_t n = 1;
  for (int64_t d : shape) {
    if (d < 0) return Error("a tensor's dimensions can't be negative");
    // Tested by division before multiplying, as the product would wrap silently. A 0 skips the
    // division and makes n 0, so {0, 5} needs no values, while {2, 3} needs 6.
    if (d != 0 && n > UINT64_MAX / uint64_t(d)) return Error("a tensor's shape is too large");
    n *= uint64_t(d);
  }
  if (n != values.size()) return errorf("a tensor of {} values doesn't fill its shape of {}", values.size(), n);
  return Tensor{std::move(shape), std::move(values)};
}

}  // namespace brindlex::onnx
