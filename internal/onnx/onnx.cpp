/*
 * Turns a model file into runnable sessions in three steps. Load reads the file under a size
 * limit, has the bytes checked, and hands those same bytes to a model object. NewSession builds a
 * runtime session from them, and Run feeds tensors through it. Everything that touches the ONNX
 * runtime sits behind one build switch and inside a wrapper that turns its exceptions into error
 * results.
 */
#include "internal/onnx/onnx.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "internal/base/scope.h"

#ifdef BRINDLEX_ONNXRUNTIME
#include <onnxruntime_cxx_api.h>
#endif

namespace brindlex::onnx {

namespace {

// Reads a model file whole, its size checked before a byte is read.
Result<std::string> readModel(const std::string& path, const Limits& l) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return pathErrno("open", path, errno);
  ScopeExit closer([&] { ::close(fd); });
  // Taken from the open descriptor, not the path, so the size and kind checked belong to the very
  // file that is read.
  struct stat st;
  if (::fstat(fd, &st) != 0) return pathErrno("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return errorf("{}: the model is not a file", path);
  if (uint64_t(st.st_size) > l.fileBytes)
    return errorf("{}: the model file is larger than {} bytes", path, l.fileBytes);
  std::string bytes(size_t(st.st_size), '\0');
  // The buffer is fixed at the size fstat gave. Bytes appended later are not read, and a file that
  // shrank ends the loop early, after which the resize drops the unused tail.
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return pathErrno("read", path, errno);
    if (n == 0) break;
    got += size_t(n);
  }
  bytes.resize(got);
  return bytes;
}

#ifdef BRINDLEX_ONNXRUNTIME

Ort::Env& env() {
  // Built on first use, inside the guarded call of NewSession, and shared by every session, which
  // needs it alive. If construction throws, the next call tries again.
  static Ort::Env e(ORT_LOGGING_LEVEL_ERROR, "brindlex");
  return e;
}

// The result type is that of f, so f must return a Result that an Error converts to. The lambdas
// passed in spell out their return type because they return both errors and values.
template <typename F>
auto guarded(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const Ort::Exception& e) {
    return Error(std::string("onnx runtime: ") + e.what());
  } catch (const std::bad_alloc&) {
    return Error("onnx runtime: out of memory");
  }
}

class ortRunner final : public Runner {
 public:
  explicit ortRunner(Ort::Session s) : s_(std::move(s)) {
    Ort::AllocatorWithDefaultOptions a;
    // The runtime's name is an owning pointer freed at the end of the statement, hence the copy
    // into a string.
    for (size_t i = 0; i < s_.GetOutputCount(); i++) outNames_.push_back(s_.GetOutputNameAllocated(i, a).get());
    // Pointers are taken only once all names are stored: growing outNames_ would move short
    // strings and leave earlier pointers dangling.
    for (const auto& n : outNames_) outPtrs_.push_back(n.c_str());
  }

  Result<std::vector<Output>> Run(const std::vector<Input>& inputs) override {
    return guarded([&]() -> Result<std::vector<Output>> {
      if (!s_) return Error("onnx runtime: the session is closed");
      auto mem = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
      std::vector<const char*> names;
      std::vector<Ort::Value> values;
      for (const auto& [name, t] : inputs) {
        names.push_back(name.c_str());
        // The runtime reads the caller's values in place; nothing is copied.
        values.push_back(Ort::Value::CreateTensor<float>(mem, const_cast<float*>(t->values.data()), t->values.size(),
                                                         t->shape.data(), t->shape.size()));
      }
      auto outs = s_.Run(Ort::RunOptions{nullptr}, names.data(), values.data(), values.size(), outPtrs_.data(),
                         outPtrs_.size());
      std::vector<Output> res;
      for (size_t i = 0; i < outs.size(); i++) {
        Tensor t;
        auto info = outs[i].GetTensorTypeAndShapeInfo();
        // One output of another type fails the whole run; outputs already copied are dropped.
        if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
          return errorf("onnx runtime: output {} is not a float32 tensor", outNames_[i]);
        t.shape = info.GetShape();
        const float* p = outs[i].GetTensorData<float>();
        // Copied because outs owns the buffer and dies when the lambda returns. A {2, 2} output
        // copies 4 floats.
        t.values.assign(p, p + info.GetElementCount());
        res.emplace_back(outNames_[i], std::move(t));
      }
      return res;
    });
  }

  void Close() override { s_ = Ort::Session{nullptr}; }

 private:
  Ort::Session s_;
  std::vector<std::string> outNames_;
  std::vector<const char*> outPtrs_;
};

class ortModel final : public Model {
 public:
  ortModel(std::string bytes, ModelFacts f) : bytes_(std::move(bytes)), facts_(f) {}

  Result<std::unique_ptr<Runner>> NewSession(int intraThreads) override {
    return guarded([&]() -> Result<std::unique_ptr<Runner>> {
      if (bytes_.empty()) return Error("onnx runtime: the model is closed");
      Ort::SessionOptions o;
      // Zero would let the runtime pick its own thread count, so anything below 1 becomes 1.
      o.SetIntraOpNumThreads(intraThreads < 1 ? 1 : intraThreads);
      o.SetInterOpNumThreads(1);
      // An arena sized by one input shape keeps growing when every run brings another.
      if (facts_.shapesVary) o.DisableCpuMemArena();
      // From the bytes that were checked, so the file checked is the one run.
      Ort::Session s(env(), bytes_.data(), bytes_.size(), o);
      return std::unique_ptr<Runner>(new ortRunner(std::move(s)));
    });
  }

  // The swap gives the memory back, which clear() need not do. Empty bytes then mark the model as
  // closed for NewSession.
  void Close() override { std::string().swap(bytes_); }

 private:
  std::string bytes_;
  ModelFacts facts_;
};

#endif

}  // namespace

bool Available() {
#ifdef BRINDLEX_ONNXRUNTIME
  return true;
#else
  return false;
#endif
}

// The size and content checks run even in a build without the runtime, so a bad file gets its own
// error there too.
Result<std::shared_ptr<Model>> Loader::Load(const std::string& path) {
  auto bytes = readModel(path, limits_);
  if (!bytes) return bytes.error();
  auto facts = CheckModel(*bytes, limits_, loaded_, path);
  if (!facts) return facts.error();
#ifdef BRINDLEX_ONNXRUNTIME
  // Counted before the move empties the bytes, and only after the checks pass, so a refused file
  // uses up none of the total. Closing a model does not lower it.
  loaded_ += bytes->size();
  return std::shared_ptr<Model>(new ortModel(std::move(*bytes), *facts));
#else
  return Error("no ONNX runtime in this build");
#endif
}

}  // namespace brindlex::onnx
