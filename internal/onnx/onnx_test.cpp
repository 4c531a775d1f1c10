/*
 * Writes small ONNX models with a Python script, then drives the scan, the loader's limits, tensor
 * construction and a real session over them. The scan and limit checks need no runtime, so they
 * run in every build; whatever must load a model is skipped when the runtime is absent. Refusals
 * are told apart by a fragment of their message or by their error kind, so rewording those
 * messages breaks the tests.
 */
#include "internal/onnx/onnx.h"

#include <fstream>

#include <gtest/gtest.h>

#include "internal/onnx/onnx_testing.h"

namespace brindlex::onnx {
namespace {

using testing::python;
using testing::tempDir;

// Binary mode keeps the bytes as they are. A file that cannot be opened yields an empty string,
// which ScanModel refuses, so a missing model still fails its case.
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Models whose weights and inputs the scan must read, written by python3-onnx.
const char* kScanModels = R"(
out = sys.argv[1]
def model(name, inits, shape, external=False):
    x = helper.make_tensor_value_info("x", TensorProto.FLOAT, shape)
    y = helper.make_tensor_value_info("y", TensorProto.FLOAT, shape)
    nodes = [helper.make_node("Identity", ["x"], ["y"])]
    g = helper.make_graph(nodes, "g", [x], [y], initializer=inits)
    m = helper.make_model(g, opset_imports=[helper.make_opsetid("", 13)])
    if external:
        onnx.save(m, out + "/" + name, save_as_external_data=True, all_tensors_to_one_file=True,
                  location=name + ".data", size_threshold=0)
    else:
        onnx.save(m, out + "/" + name)
raw = numpy_helper.from_array(np.zeros(1000, dtype=np.float32), "raw")
listed = helper.make_tensor("listed", TensorProto.FLOAT, [250], [1.5] * 250)
model("raw.onnx", [raw], [1, 4])
model("listed.onnx", [raw, listed], [1, 4])
model("varying.onnx", [], ["n", 4])
model("unsized.onnx", [], [1, None])
model("external.onnx", [numpy_helper.from_array(np.ones(64, dtype=np.float32), "w")], [1, 4], external=True)
)";

TEST(ScanModel, ReadsWeightsInputsAndExternalData) {
  tempDir d;
  python(kScanModels, d.path);
  // Weights are counted in bytes: 1000 floats of 4 bytes make 4000, and the 250 listed ones add
  // 1000 for 5000. The external model counts 0 because its 64 floats lie in the file beside it.
  struct {
    const char* file;
    uint64_t weights;
    bool varies, external;
  } cases[] = {
      {"raw.onnx", 4000, false, false},       // raw_data
      {"listed.onnx", 5000, false, false},    // raw_data and a packed float_data
      {"varying.onnx", 0, true, false},       // a named dimension
      {"unsized.onnx", 0, true, false},       // a dimension without a value
      {"external.onnx", 0, false, true},
  };
  for (const auto& c : cases) {
    auto f = ScanModel(slurp(d / c.file));
    ASSERT_TRUE(f.ok()) << c.file << ": " << f.error().message();
    EXPECT_EQ(f->initializerBytes, c.weights) << c.file;
    EXPECT_EQ(f->shapesVary, c.varies) << c.file;
    EXPECT_EQ(f->externalData, c.external) << c.file;
  }
  // Neither plain text nor empty input may pass as a model without weights.
  EXPECT_FALSE(ScanModel("not a model at all").ok());
  EXPECT_FALSE(ScanModel("").ok());
}

TEST(Loader, RefusesWhatPassesTheLimits) {
  tempDir d;
  python(kScanModels, d.path);
  // The limits below are set from the file's real size, since the exact length depends on the
  // library that writes it.
  uint64_t rawSize = slurp(d / "raw.onnx").size();
  {
    // One byte short of the file, with the other limits wide open, so only the file size can
    // refuse it.
    Loader l(Limits{rawSize - 1, 1 << 30, 1 << 30});
    auto m = l.Load(d / "raw.onnx");
    ASSERT_FALSE(m.ok());
    EXPECT_NE(m.error().message().find("larger than"), std::string::npos) << m.error().message();
  }
  {
    // The weights take 4000 bytes, so 3999 is the largest limit that must still refuse them.
    Loader l(Limits{1 << 20, 1 << 20, 3999});
    auto m = l.Load(d / "raw.onnx");
    ASSERT_FALSE(m.ok());
    EXPECT_NE(m.error().message().find("weights are larger"), std::string::npos) << m.error().message();
  }
  {
    Loader l;
    auto m = l.Load(d / "external.onnx");
    ASSERT_FALSE(m.ok());
    EXPECT_NE(m.error().message().find("another file"), std::string::npos) << m.error().message();
  }
  {
    Loader l;
    auto m = l.Load(d / "missing.onnx");
    ASSERT_FALSE(m.ok());
    // The kind must survive from the failed open, so callers can tell a missing file from a bad
    // one.
    EXPECT_TRUE(m.error().is(ErrKind::NotExist)) << m.error().message();
  }
  // The refusals above happen before the runtime is needed; from here on a load has to succeed.
  if (!Available()) GTEST_SKIP() << "built without the ONNX runtime";
  // Two loads that fit one by one but not together.
  Loader l(Limits{1 << 20, rawSize * 2 - 1, 1 << 20});
  ASSERT_TRUE(l.Load(d / "raw.onnx").ok());
  // With a file of N bytes and a total of 2N - 1, the first load leaves N - 1, one byte too few
  // for the second.
  EXPECT_EQ(l.loaded(), rawSize);
  auto second = l.Load(d / "raw.onnx");
  ASSERT_FALSE(second.ok());
  EXPECT_NE(second.error().message().find("models loaded"), std::string::npos) << second.error().message();
}

TEST(MakeTensor, ShapeMustHoldTheValues) {
  EXPECT_TRUE(MakeTensor({2, 3}, std::vector<float>(6)).ok());
  // A zero dimension makes the element count 0, so an empty tensor is valid.
  EXPECT_TRUE(MakeTensor({0, 3}, {}).ok());
  EXPECT_FALSE(MakeTensor({2, 3}, std::vector<float>(5)).ok());
  // A negative dimension is refused whatever the number of values.
  EXPECT_FALSE(MakeTensor({-1, 3}, std::vector<float>(3)).ok());
}

TEST(Runner, RunsAndReturnsOutputsInTheModelsOrder) {
  if (!Available()) GTEST_SKIP() << "built without the ONNX runtime";
  tempDir d;
  // The outputs are declared as "zsum" then "aprod", against alphabetical order, so code that
  // sorted them by name would fail here.
  python(R"(
a = helper.make_tensor_value_info("a", TensorProto.FLOAT, [2, 2])
b = helper.make_tensor_value_info("b", TensorProto.FLOAT, [2, 2])
nodes = [helper.make_node("Add", ["a", "b"], ["zsum"]), helper.make_node("Mul", ["a", "b"], ["aprod"])]
outs = [helper.make_tensor_value_info(n, TensorProto.FLOAT, [2, 2]) for n in ("zsum", "aprod")]
g = helper.make_graph(nodes, "g", [a, b], outs)
onnx.save(helper.make_model(g, opset_imports=[helper.make_opsetid("", 13)]), sys.argv[1] + "/add.onnx")
)",
         d.path);
  Loader l;
  auto m = l.Load(d / "add.onnx");
  ASSERT_TRUE(m.ok()) << m.error().message();
  auto s = (*m)->NewSession(2);
  ASSERT_TRUE(s.ok()) << s.error().message();
  auto a = MakeTensor({2, 2}, {1, 2, 3, 4});
  auto b = MakeTensor({2, 2}, {10, 20, 30, 40});
  // Inputs hold pointers to the tensors, so a and b must outlive the call.
  auto out = (*s)->Run({{"a", &*a}, {"b", &*b}});
  ASSERT_TRUE(out.ok()) << out.error().message();
  ASSERT_EQ(out->size(), 2u);
  EXPECT_EQ((*out)[0].first, "zsum");
  // Exact comparison is fine: small whole numbers have exact float values. The first elements give
  // 1 + 10 = 11 here and 1 * 10 = 10 in the product.
  EXPECT_EQ((*out)[0].second.values, (std::vector<float>{11, 22, 33, 44}));
  EXPECT_EQ((*out)[0].second.shape, (std::vector<int64_t>{2, 2}));
  EXPECT_EQ((*out)[1].first, "aprod");
  EXPECT_EQ((*out)[1].second.values, (std::vector<float>{10, 40, 90, 160}));

  // The runtime's own refusals come back as errors.
  auto wrong = MakeTensor({1, 2}, {1, 2});
  auto bad = (*s)->Run({{"a", &*wrong}, {"b", &*b}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message().rfind("onnx runtime: ", 0), 0u) << bad.error().message();
  auto unknown = (*s)->Run({{"nope", &*a}, {"b", &*b}});
  EXPECT_FALSE(unknown.ok());

  (*s)->Close();
  // A closed runner or model must answer with an error and not crash; each is asked again after
  // its own Close.
  EXPECT_FALSE((*s)->Run({{"a", &*a}, {"b", &*b}}).ok());
  (*m)->Close();
  EXPECT_FALSE((*m)->NewSession(1).ok());
}

}  // namespace
}  // namespace brindlex::onnx
