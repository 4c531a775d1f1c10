#include "internal/faces/engine.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/onnx/onnx_testing.h"

namespace brindlex::faces {
namespace {

using onnx::testing::tempDir;

// A picture whose every pixel tells where it is: red x mod 256, green y mod
// 256, blue x / 256 + 16 (y / 256).
struct picture {
  int w, h;
  std::vector<uint8_t> px;
  picture(int w_, int h_) : w(w_), h(h_), px(size_t(w_) * size_t(h_) * 4) {
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        uint8_t* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 4];
        // Pixel (1598, 1198) becomes red 62, green 174 and blue 6 + 16 × 4 = 70. The colours stay
        // unique for sides up to 4096, where x / 256 still fits below 16.
        p[0] = uint8_t(x % 256), p[1] = uint8_t(y % 256), p[2] = uint8_t(x / 256 + 16 * (y / 256)), p[3] = 255;
      }
  }
  // The Image points into px, so the picture must outlive it and px must not be resized meanwhile.
  Image image() const { return {w, h, size_t(w) * 4, px.data()}; }
  // The square must lie inside the picture, as nothing is clipped. Alpha keeps its value.
  void fill(int x0, int y0, int side, std::array<uint8_t, 3> c) {
    for (int y = y0; y < y0 + side; y++)
      for (int x = x0; x < x0 + side; x++) std::copy(c.begin(), c.end(), &px[(size_t(y) * size_t(w) + size_t(x)) * 4]);
  }
};

// Where the input tensor's sample (i, j) was taken from, by the colours above.
std::pair<int, int> sourceOf(const onnx::Tensor& t, int i, int j) {
  // Undoes the colouring, with the planes in the tensor's order of blue, green, red: red 62 and
  // blue 70 give x = 62 + 256 × 6 = 1598.
  const size_t plane = 640 * 640, at = size_t(i) * 640 + size_t(j);
  int b = int(t.values[at]), g = int(t.values[plane + at]), r = int(t.values[2 * plane + at]);
  return {r + 256 * (b % 16), g + 256 * (b / 16)};
}

// One cell of a scripted detector answer.
struct cell {
  // k counts cells row by row, so at stride 32, with 20 cells to a row, row 4 and column 4 is 84.
  int stride, k;
  float cls, obj;
  std::array<float, 4> box;
  std::array<float, 10> kps{};
};

// A detector that answers what its script says for each run and keeps what it was fed.
struct fakeDetector : onnx::Runner {
  // Left empty, it means no cells: all outputs are zero and no face is found.
  std::function<std::vector<cell>(int run)> script;
  // When not 0, the number of cells the stride 32 landmark output holds instead of 400.
  size_t shortKps32 = 0;
  // Owned by the test, because the detector itself moves into the session and can't be reached
  // from there.
  std::vector<onnx::Tensor>* fed;
  explicit fakeDetector(std::vector<onnx::Tensor>* f) : fed(f) {}
  Result<std::vector<onnx::Output>> Run(const std::vector<onnx::Input>& in) override {
    EXPECT_EQ(in.size(), 1u);
    EXPECT_EQ(in[0].first, "input");
    EXPECT_EQ(in[0].second->shape, (std::vector<int64_t>{1, 3, 640, 640}));
    // A copy is needed, since the session writes its next rectangle into the same tensor.
    fed->push_back(*in[0].second);
    std::vector<onnx::Output> out;
    // The run number comes from the length of fed, so a script that depends on it needs a fed that
    // starts empty.
    std::vector<cell> cells = script ? script(int(fed->size()) - 1) : std::vector<cell>{};
    for (const char* kind : {"cls", "obj", "bbox", "kps"})
      for (int st : {8, 16, 32}) {
        // The first letter of the output's name settles the values per cell: 4 for a box, 10 for
        // landmarks, 1 for the two scores.
        size_t n = size_t(640 / st) * size_t(640 / st), width = kind[0] == 'b' ? 4 : kind[0] == 'k' ? 10 : 1;
        if (kind[0] == 'k' && st == 32 && shortKps32) n = shortKps32;
        onnx::Tensor t{{1, int64_t(n), int64_t(width)}, std::vector<float>(n * width)};
        for (const cell& c : cells) {
          // Cells of another stride, or past a shortened output, are left out.
          if (c.stride != st || size_t(c.k) >= n) continue;
          for (size_t i = 0; i < width; i++) {
            float v = kind[0] == 'c' ? c.cls : kind[0] == 'o' ? c.obj : kind[0] == 'b' ? c.box[i] : c.kps[i];
            t.values[size_t(c.k) * width + i] = v;
          }
        }
        out.emplace_back(std::string(kind) + "_" + std::to_string(st), std::move(t));
      }
    return out;
  }
  void Close() override {}
};

// A recogniser that gives the mean of each aligned colour plane spread over 128 values.
struct fakeRecognizer : onnx::Runner {
  size_t length = 128;
  bool none = false;
  Result<std::vector<onnx::Output>> Run(const std::vector<onnx::Input>& in) override {
    EXPECT_EQ(in[0].first, "data");
    std::vector<onnx::Output> out;
    if (none) return out;
    std::vector<float> v(length);
    // Value i is sample 5000 of plane i % 3, that is row 44, column 72 of the aligned face, so the
    // vector repeats that pixel's colours.
    for (size_t i = 0; i < length; i++) v[i] = in[0].second->values[(i % 3) * 112 * 112 + 5000];
    out.emplace_back("fc1", onnx::Tensor{{1, int64_t(length)}, v});
    return out;
  }
  void Close() override {}
};

struct bx {
  float x, y, w, h, score;
};

// Each case runs Find on a position-coloured picture and checks both what the detector was fed and
// which faces came back, in order.
TEST(Find, TilesSizesAndSuppressionWithAScriptedDetector) {
  // The logarithm for a face 80 pixels wide seen in a tile: a tile is scaled by 1 / 1.5, so the
  // face is 53.3 input pixels, or 1.67 cells of 32.
  const float ln53 = std::log(80.0f / 1.5f / 32.0f);
  struct {
    const char* what;
    int w, h;
    bool small;
    std::function<std::vector<cell>(int)> script;
    std::vector<std::pair<int, int>> origins;  // where each run's input starts in the picture
    std::vector<std::pair<int, int>> lastSample;  // the source of each run's last filled sample
    std::vector<bx> faces;
  } cases[] = {
      {"tiled: whole and four 960 × 720 tiles; one face seen twice comes back once with the tile's box",
       1600, 1200, true,
       [&](int run) {
         // Row 4, column 4 at stride 32 is centred on input pixel 144, which is 360 in the picture
         // at 2.5 pixels a sample. A size of 0 means one cell, 80 pixels, so the box starts at 320
         // with score 0.8.
         if (run == 0) return std::vector<cell>{{32, 4 * 20 + 4, 0.8f, 0.8f, {0.5f, 0.5f, 0, 0}}};
         // The same face in the first tile: (7 + 0.55) × 32 × 1.5 = 362.4, less half of 80, gives
         // X 322.4. The boxes overlap by about 0.94, so the higher score, 0.9, wins.
         if (run == 1) return std::vector<cell>{{32, 7 * 20 + 7, 0.9f, 0.9f, {0.55f, 0.5f, ln53, ln53}}};
         return std::vector<cell>{};
       },
       // The whole picture is sampled at cell centres 2.5 pixels apart, the tiles 1.5 apart.
       {{1, 1}, {0, 0}, {640, 0}, {0, 480}, {640, 480}},
       {{1598, 1198}, {959, 719}, {1599, 719}, {959, 1199}, {1599, 1199}},
       {{322.4f, 320, 80, 80, 0.9f}}},
      {"not tiled at 1280", 1280, 960, true, nullptr, {{1, 1}}, {{1279, 959}}, {}},
      {"not tiled without small faces", 1600, 1200, false, nullptr, {{1, 1}}, {{1598, 1198}}, {}},
      {"a small picture goes in unscaled, its faces in its own pixels", 500, 300, false,
       [](int) {
         // The scale is 1 here, so the box is 4 cells by 5, or 32 × 40 pixels, around (164, 84).
         return std::vector<cell>{{8, 10 * 80 + 20, 1, 1, {0.5f, 0.5f, std::log(4.0f), std::log(5.0f)},
                                   {0, 0, 1, 0, 0.5f, 0.5f, 0, 1, 1, 1}}};
       },
       {{0, 0}}, {{499, 299}},
       {{164 - 16, 84 - 20, 32, 40, 1}}},
      {"24 pixels kept, 23.9 dropped", 960, 960, false,
       [](int) {
         // At 960 pixels a stride 16 cell covers 24 picture pixels, so sizes of 0 give exactly the
         // smallest face. The second face is 23.9 wide and is dropped although it is 40 high.
         return std::vector<cell>{{16, 5, 1, 1, {0.5f, 0.5f, 0, 0}},
                                  {16, 30, 1, 1, {0.5f, 0.5f, std::log(23.9f / 24), std::log(40.0f / 24)}}};
       },
       {{0, 0}}, {{959, 959}},
       {{5 * 24, 0, 24, 24, 1}}},
      {"scores under 0.6 are dropped, equal scores keep their order", 640, 640, false,
       [](int) {
         // The first cell scores 0.5999 and goes; the last scores exactly 0.6 and stays, its box
         // reaching past the picture to -12. Cells 50 and 10 tie at 0.7 and come back in the order
         // the grid is read, 10 before 50, not in the order written here.
         return std::vector<cell>{{32, 0, 0.59f, 0.61f, {0.5f, 0.5f, 0, 0}},
                                  {32, 50, 0.7f, 0.7f, {0.5f, 0.5f, 0, 0}},
                                  {32, 10, 0.7f, 0.7f, {0.5f, 0.5f, 0, 0}},
                                  {8, 0, 1, 0.36f, {0.5f, 0.5f, std::log(4.0f), std::log(4.0f)}}};
       },
       {{0, 0}}, {{639, 639}},
       {{320, 0, 32, 32, 0.7f}, {320, 64, 32, 32, 0.7f}, {-12, -12, 32, 32, 0.6f}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<onnx::Tensor> fed;
    auto det = std::make_unique<fakeDetector>(&fed);
    det->script = c.script;
    Session s(std::move(det), nullptr);
    picture p(c.w, c.h);
    auto found = s.Find(p.image(), c.small, false);
    ASSERT_TRUE(found.ok()) << found.error().message();
    // The number of runs tells whether the picture was tiled. It must match before the loop
    // indexes origins and lastSample by run.
    ASSERT_EQ(fed.size(), c.origins.size());
    for (size_t i = 0; i < fed.size(); i++) {
      EXPECT_EQ(sourceOf(fed[i], 0, 0), c.origins[i]) << "run " << i;
      // The filled area: the rectangle scaled by min(1, 640 / longer side), the rest zero.
      int rw = i == 0 ? c.w : 6 * c.w / 10, rh = i == 0 ? c.h : 6 * c.h / 10;
      double sc = std::min(1.0, 640.0 / std::max(rw, rh));
      int cols = int(rw * sc), rows = int(rh * sc);
      EXPECT_EQ(sourceOf(fed[i], rows - 1, cols - 1), c.lastSample[i]) << "run " << i;
      // With all 640 columns filled, index cols would be the first sample of the next row, which
      // holds picture data.
      if (cols < 640) {
        EXPECT_EQ(fed[i].values[size_t(cols)], 0.0f) << "run " << i;
      }
      // With all 640 rows filled, the index would fall into the next colour plane.
      if (rows < 640) {
        EXPECT_EQ(fed[i].values[size_t(rows) * 640 + 1], 0.0f) << "run " << i;
      }
    }
    ASSERT_EQ(found->size(), c.faces.size());
    for (size_t i = 0; i < c.faces.size(); i++) {
      const Found& f = (*found)[i];
      EXPECT_NEAR(f.X, c.faces[i].x, 1e-3) << i;
      EXPECT_NEAR(f.Y, c.faces[i].y, 1e-3) << i;
      EXPECT_NEAR(f.W, c.faces[i].w, 1e-3) << i;
      EXPECT_NEAR(f.H, c.faces[i].h, 1e-3) << i;
      EXPECT_NEAR(f.Score, c.faces[i].score, 1e-6) << i;
    }
  }
}

// Follows one scripted face through a session without a recogniser, then through recognisers that
// answer well, with the wrong length or not at all, and ends with a detector output that is too
// short.
TEST(Find, LandmarksAndWhatDescribingNeeds) {
  std::vector<onnx::Tensor> fed;
  auto face = [](int) {
    return std::vector<cell>{{8, 10 * 80 + 20, 1, 1, {0.5f, 0.5f, std::log(4.0f), std::log(5.0f)},
                              {0, 0, 1, 0, 0.5f, 0.5f, 0, 1, 1, 1}}};
  };
  auto det = std::make_unique<fakeDetector>(&fed);
  det->script = face;
  Session finder(std::move(det), nullptr);
  picture p(500, 300);
  auto f = finder.Find(p.image(), false, false);
  ASSERT_TRUE(f.ok());
  ASSERT_EQ(f->size(), 1u);
  // The cell is row 10, column 20 at stride 8, so its corner is (160, 80). Landmark offsets of 0,
  // 0.5 and 1 cell add 0, 4 and 8 pixels.
  std::array<float, 10> lms = {160, 80, 168, 80, 164, 84, 160, 88, 168, 88};
  for (size_t i = 0; i < 10; i++) EXPECT_NEAR((*f)[0].Lms[i], lms[i], 1e-4) << i;
  EXPECT_TRUE((*f)[0].Emb.empty());
  // One face is kept, so describing it without a recogniser must be an error rather than a face
  // with an empty Emb.
  auto noRec = finder.Find(p.image(), false, true);
  ASSERT_FALSE(noRec.ok());
  EXPECT_EQ(noRec.error().message(), "faces: no recognizer loaded");

  // Nothing kept: describing needs no recogniser.
  auto quiet = std::make_unique<fakeDetector>(&fed);
  Session empty(std::move(quiet), nullptr);
  auto none = empty.Find(p.image(), false, true);
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_TRUE(none->empty());

  // The length and the presence of the recogniser's output, with the message Find must pass on; an
  // empty message means success.
  struct {
    size_t length;
    bool none;
    std::string error;
  } recs[] = {{128, false, ""}, {127, false, "faces: unexpected recognizer output"}, {128, true, "faces: no recognizer output"}};
  for (const auto& r : recs) {
    auto d = std::make_unique<fakeDetector>(&fed);
    d->script = face;
    auto rec = std::make_unique<fakeRecognizer>();
    rec->length = r.length;
    rec->none = r.none;
    Session s(std::move(d), std::move(rec));
    auto got = s.Find(p.image(), false, true);
    if (r.error.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().message();
      ASSERT_EQ((*got)[0].Emb.size(), 128u);
      double len = 0;
      for (float v : (*got)[0].Emb) len += double(v) * v;
      // The fake's values are raw colours, so a length of 1 comes from Normalize.
      EXPECT_NEAR(len, 1.0, 1e-6);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), r.error);
    }
  }

  auto shortDet = std::make_unique<fakeDetector>(&fed);
  // Stride 32 has 20 × 20 = 400 cells, so the landmarks come to 3990 values where 4000 are needed.
  shortDet->shortKps32 = 399;
  Session broken(std::move(shortDet), nullptr);
  auto bad = broken.Find(p.image(), false, false);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "faces: unexpected detector output");
}

TEST(NMS, OverlapOfExactlyTheThresholdKeepsBoth) {
  auto box = [](float x, float y, float w, float h, float s) {
    Found f;
    f.X = x, f.Y = y, f.W = w, f.H = h, f.Score = s;
    return f;
  };
  // 6 of 20: exactly 0.3.
  EXPECT_EQ(iou(box(0, 0, 13, 1, 1), box(7, 0, 13, 1, 1)), 0.3f);
  // Works because 6 / 20 rounds to the same float as 0.3f and nms drops a face just when the
  // overlap is greater.
  EXPECT_EQ(nms({box(0, 0, 13, 1, 0.9f), box(7, 0, 13, 1, 0.8f)}, 0.3f).size(), 2u);
  // 7 of 19: more, suppressed.
  auto one = nms({box(0, 0, 13, 1, 0.8f), box(6, 0, 13, 1, 0.9f)}, 0.3f);
  // The box given second has the higher score, so it is the one that stays: sorting comes before
  // suppression.
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].X, 6);
  // The boxes are 10 apart on both axes; unclamped, -10 × -10 would count as an overlap of 100.
  EXPECT_EQ(iou(box(0, 0, 10, 10, 1), box(20, 20, 5, 5, 1)), 0.0f);

  std::vector<float> zeros(128, 0.0f);
  // Dividing by a length of 0 would turn the values into NaN.
  Normalize(zeros);
  EXPECT_EQ(zeros, std::vector<float>(128, 0.0f));
}

// Fits and warps a synthetic picture for three sets of landmarks, has numpy and OpenCV do the same
// in Python, and compares the transforms and the pixels.
TEST(Align, MatchesNumpyAndOpenCV) {
  tempDir d;
  // A smooth picture, so that OpenCV's fixed-point weights stay within a level.
  const int w = 300, h = 260;
  std::vector<uint8_t> px(size_t(w) * h * 4);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint8_t* p = &px[(size_t(y) * w + size_t(x)) * 4];
      p[0] = uint8_t(x * 255 / w), p[1] = uint8_t(y * 255 / h), p[2] = uint8_t((x + y) * 255 / (w + h)), p[3] = 255;
    }
  // The temporary stream is closed at the end of the statement, so the file is complete before
  // Python opens it. It is raw samples without a header: the script repeats 260 × 300, which must
  // change along with w and h.
  std::ofstream(d / "pic.rgba", std::ios::binary).write(reinterpret_cast<const char*>(px.data()), std::streamsize(px.size()));
  const std::array<float, 10> cases[] = {
      {130, 120, 170, 118, 151, 142, 134, 165, 168, 163},  // upright
      {120, 110, 160, 135, 130, 150, 105, 160, 140, 182},  // turned
      {140, 130, 150, 130, 145, 135, 141, 140, 149, 140},  // small: much enlarged
  };
  for (const auto& lms : cases) {
    nlohmann::json j = std::vector<float>(lms.begin(), lms.end());
    std::ofstream(d / "lms.json") << j.dump();
    // The script uses sys and np without importing them, so python() has to supply both. M maps
    // the picture to the template; warpAffine inverts it itself, as alignInto does by hand.
    onnx::testing::python(R"(
import json, cv2
out = sys.argv[1]
src = np.array(json.load(open(out + "/lms.json")), dtype=np.float64).reshape(5, 2)
dst = np.array([[38.2946, 51.6963], [73.5318, 51.5014], [56.0252, 71.7366], [41.5493, 92.3655], [70.7299, 92.2041]])
# x' = a x - b y + tx, y' = b x + a y + ty, by least squares over the four unknowns
A = np.zeros((10, 4)); rhs = np.zeros(10)
for i, ((x, y), (u, v)) in enumerate(zip(src, dst)):
    A[2 * i] = [x, -y, 1, 0]; rhs[2 * i] = u
    A[2 * i + 1] = [y, x, 0, 1]; rhs[2 * i + 1] = v
a, b, tx, ty = np.linalg.lstsq(A, rhs, rcond=None)[0]
pic = np.fromfile(out + "/pic.rgba", dtype=np.uint8).reshape(260, 300, 4)[:, :, :3]
M = np.array([[a, -b, tx], [b, a, ty]])
warped = cv2.warpAffine(pic, M, (112, 112), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT, borderValue=0)
warped.astype(np.uint8).tofile(out + "/warped.rgb")
json.dump([a, b, tx, ty], open(out + "/fit.json", "w"))
)",
                          d.path);
    auto fit = nlohmann::json::parse(std::ifstream(d / "fit.json"));
    Similarity t = alignment(lms);
    EXPECT_NEAR(t.a, fit[0].get<double>(), 1e-9);
    EXPECT_NEAR(t.b, fit[1].get<double>(), 1e-9);
    // The shift gets a looser bound than a and b, since their errors are multiplied by coordinates
    // of a hundred and more.
    EXPECT_NEAR(t.tx, fit[2].get<double>(), 1e-6);
    EXPECT_NEAR(t.ty, fit[3].get<double>(), 1e-6);
    std::ifstream wf(d / "warped.rgb", std::ios::binary);
    std::string warped((std::istreambuf_iterator<char>(wf)), {});
    // Checked first, because the loop below indexes warped by the size of ours.
    ASSERT_EQ(warped.size(), size_t(112 * 112 * 3));
    auto ours = Align({w, h, size_t(w) * 4, px.data()}, lms);
    double worst = 0;
    // char may be signed, in which case a level of 200 would read as -56 without the cast.
    for (size_t i = 0; i < ours.size(); i++) worst = std::max(worst, std::abs(ours[i] - double(uint8_t(warped[i]))));
    // OpenCV's result is in whole levels while Align keeps fractions, so an exact match can't be
    // asked for.
    EXPECT_LE(worst, 1.0);
  }
}

// ---- through the runtime, with the stand-in models

class Runtime : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so its tests share the generated models and must leave the
  // folder unchanged. Without the runtime dir stays null, and SetUp skips each test before it can
  // use it.
  static void SetUpTestSuite() {
    if (!onnx::Available()) return;
    dir = new tempDir;
    onnx::testing::makeModels(dir->path);
  }
  static void TearDownTestSuite() {
    // Deleting null does nothing, which covers a suite whose tests were skipped.
    delete dir;
    dir = nullptr;
  }
  void SetUp() override {
    if (!onnx::Available()) GTEST_SKIP() << "built without the ONNX runtime";
  }
  static tempDir* dir;
};
tempDir* Runtime::dir = nullptr;

TEST_F(Runtime, FindsAndDescribesBrightSquares) {
  auto e = Load(*dir / "faces", true);
  ASSERT_TRUE(e.ok()) << e.error().message();
  EXPECT_TRUE((*e)->Describes());
  auto s = (*e)->NewSession(2);
  ASSERT_TRUE(s.ok()) << s.error().message();
  // The longer side is exactly 1280, so Find does not tile although small faces are asked for. The
  // scale is 0.5: each 64-pixel square below becomes 32 input pixels and, its corner being a
  // multiple of 64, fills exactly one stride 32 cell.
  picture p(1280, 960);
  std::fill(p.px.begin(), p.px.end(), 0);
  p.fill(128, 128, 64, {255, 255, 255});
  p.fill(640, 448, 64, {255, 255, 255});
  auto found = (*s)->Find(p.image(), true, false);
  ASSERT_TRUE(found.ok()) << found.error().message();
  ASSERT_EQ(found->size(), 2u);
  // Expected landmarks as fractions of the square's side: the first x of the first face is 128 +
  // 0.3 × 64 = 147.2.
  const float kps[10] = {0.3f, 0.35f, 0.7f, 0.35f, 0.5f, 0.55f, 0.35f, 0.75f, 0.65f, 0.75f};
  // Upper square first: nms keeps the grid's row order for equal scores.
  const std::pair<int, int> at[2] = {{128, 128}, {640, 448}};
  for (size_t i = 0; i < 2; i++) {
    const Found& f = (*found)[i];
    EXPECT_NEAR(f.X, at[i].first, 1e-3);
    EXPECT_NEAR(f.Y, at[i].second, 1e-3);
    EXPECT_NEAR(f.W, 64, 1e-3);
    EXPECT_NEAR(f.H, 64, 1e-3);
    EXPECT_GE(f.Score, 0.99f);
    for (int m = 0; m < 5; m++) {
      EXPECT_NEAR(f.Lms[size_t(2 * m)], at[i].first + kps[2 * m] * 64, 1e-3);
      EXPECT_NEAR(f.Lms[size_t(2 * m + 1)], at[i].second + kps[2 * m + 1] * 64, 1e-3);
    }
  }

  // Colours: one colour is one description, red and green are unalike.
  std::fill(p.px.begin(), p.px.end(), 0);
  p.fill(128, 128, 64, {255, 0, 0});
  // A darker red than the first square. Normalising removes the brightness, so both must give the
  // same description.
  p.fill(640, 448, 64, {200, 0, 0});
  p.fill(960, 128, 64, {0, 255, 0});
  auto described = (*s)->Find(p.image(), false, true);
  ASSERT_TRUE(described.ok()) << described.error().message();
  ASSERT_EQ(described->size(), 3u);
  auto dot = [](const std::vector<float>& a, const std::vector<float>& b) {
    double d = 0;
    for (size_t i = 0; i < a.size(); i++) d += double(a[i]) * b[i];
    return d;
  };
  for (const auto& f : *described) {
    ASSERT_EQ(f.Emb.size(), 128u);
    EXPECT_NEAR(dot(f.Emb, f.Emb), 1.0, 1e-6);
  }
  std::vector<const Found*> reds, greens;
  // Sorted by position, since the order of the three results is not what is tested: the green
  // square is the one at x = 960.
  for (const auto& f : *described) (std::abs(f.X - 960) < 1 ? greens : reds).push_back(&f);
  ASSERT_EQ(reds.size(), 2u);
  ASSERT_EQ(greens.size(), 1u);
  EXPECT_NEAR(dot(reds[0]->Emb, reds[1]->Emb), 1.0, 1e-6);
  // Descriptions with nothing in common are perpendicular, so their product is 0.
  EXPECT_NEAR(dot(reds[0]->Emb, greens[0]->Emb), 0.0, 1e-6);
  (*s)->Close();
}

TEST_F(Runtime, RefusesBrokenAndOversizedModels) {
  // Loading and opening a session both succeed with this model; the short output shows when detect
  // checks the sizes after a run.
  auto e = Load(*dir / "faces-short-kps", false);
  ASSERT_TRUE(e.ok()) << e.error().message();
  auto s = (*e)->NewSession(1);
  ASSERT_TRUE(s.ok()) << s.error().message();
  picture p(640, 480);
  auto bad = (*s)->Find(p.image(), false, false);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "faces: unexpected detector output");

  // The recogniser asked for but missing: its error, the detector closed.
  auto noRec = Load(*dir / "faces-short-kps", true);
  ASSERT_FALSE(noRec.ok());
  // Load hands on the loader's error as it is, so a caller can still tell a missing file by its
  // kind.
  EXPECT_TRUE(noRec.error().is(ErrKind::NotExist)) << noRec.error().message();

  // A model of 129 MiB is refused before the runtime sees it.
  tempDir big;
  // The weights alone take 129 × 1024 × 1024 bytes, at 4 bytes a float. The file must bear the
  // name in kDetectorFile, which Load looks for in the folder.
  onnx::testing::python(R"(
w = numpy_helper.from_array(np.zeros(129 * 1024 * 1024 // 4, dtype=np.float32), "w")
x = helper.make_tensor_value_info("x", TensorProto.FLOAT, [1])
y = helper.make_tensor_value_info("y", TensorProto.FLOAT, [1])
g = helper.make_graph([helper.make_node("Identity", ["x"], ["y"])], "g", [x], [y], initializer=[w])
onnx.save(helper.make_model(g, opset_imports=[helper.make_opsetid("", 13)]), sys.argv[1] + "/face_detection_yunet_2023mar.onnx")
)",
                        big.path);
  // No recogniser is asked for, so the error can come from the detector's file alone.
  auto huge = Load(big.path, false);
  ASSERT_FALSE(huge.ok());
  // The limit in the message is 128 × 1024 × 1024, one MiB less than the weights; a changed
  // default limit would show here.
  EXPECT_NE(huge.error().message().find("larger than 134217728 bytes"), std::string::npos) << huge.error().message();
}

}  // namespace
}  // namespace brindlex::faces
