// faces_bench MODELS N SMALL: Find (describing) on N pictures of 1600 × 1200
// with small faces off (SMALL 0) or on (1), against a plain driver that runs
// only the runtime on the very tensors the engine made for each picture.
// Prints "engine SECONDS bare SECONDS faces COUNT runtime-in-engine SECONDS"
// (the last: the engine's runs' time inside the runtime, which should match bare).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "internal/faces/engine.h"

using namespace brindlex;
using clk = std::chrono::steady_clock;

namespace {

// Keeps a copy of every input it forwards while recording.
struct recorder : onnx::Runner {
  std::unique_ptr<onnx::Runner> inner;
  bool recording = false;
  double inside = 0;  // seconds in the runtime while not recording
  std::vector<std::pair<std::string, onnx::Tensor>> seen;
  explicit recorder(std::unique_ptr<onnx::Runner> r) : inner(std::move(r)) {}
  Result<std::vector<onnx::Output>> Run(const std::vector<onnx::Input>& in) override {
    if (recording)
      for (const auto& [n, t] : in) seen.emplace_back(n, *t);
    auto t0 = clk::now();
    auto r = inner->Run(in);
    if (!recording) inside += std::chrono::duration<double>(clk::now() - t0).count();
    return r;
  }
  void Close() override { inner->Close(); }
};

std::vector<uint8_t> picture(std::mt19937& g) {
  const int w = 1600, h = 1200;
  std::vector<uint8_t> px(size_t(w) * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = uint8_t(g() % 90), px[i + 1] = uint8_t(g() % 90), px[i + 2] = uint8_t(g() % 90), px[i + 3] = 255;
  }
  // A few bright squares, the stand-in detector's faces, some small.
  for (int f = 0; f < 6; f++) {
    int side = f < 3 ? 96 : 40, x0 = int(g() % unsigned(w - side)), y0 = int(g() % unsigned(h - side));
    uint8_t c[3] = {uint8_t(150 + g() % 106), uint8_t(150 + g() % 106), uint8_t(150 + g() % 106)};
    for (int y = y0; y < y0 + side; y++)
      for (int x = x0; x < x0 + side; x++) std::copy(c, c + 3, &px[(size_t(y) * w + size_t(x)) * 4]);
  }
  return px;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: faces_bench MODELS N SMALL\n");
    return 2;
  }
  const int n = std::atoi(argv[2]);
  const bool small = std::atoi(argv[3]) != 0;
  const char* th = std::getenv("THREADS");
  const int threads = th ? std::atoi(th) : int(std::max(1u, std::thread::hardware_concurrency() / 2));
  auto engine = faces::Load(argv[1], true);
  if (!engine) {
    std::fprintf(stderr, "%s\n", engine.error().message().c_str());
    return 1;
  }
  // One pair of runtime sessions serves the engine and the bare driver alike.
  auto det = (*engine)->det->NewSession(threads);
  auto rec = (*engine)->rec->NewSession(threads);
  if (!det || !rec) {
    std::fprintf(stderr, "can't make sessions\n");
    return 1;
  }
  auto* detRec = new recorder(std::move(*det));
  auto* recRec = new recorder(std::move(*rec));
  faces::Session session{std::unique_ptr<onnx::Runner>(detRec), std::unique_ptr<onnx::Runner>(recRec)};
  std::mt19937 g(44);
  double engineS = 0, bareS = 0;
  size_t faceCount = 0;
  for (int i = 0; i < n; i++) {
    std::vector<uint8_t> px = picture(g);
    faces::Image img{1600, 1200, 1600 * 4, px.data()};
    for (auto* r : {detRec, recRec}) r->seen.clear(), r->recording = true;
    if (!session.Find(img, small, true)) return 1;  // untimed: what the runtime will be fed
    for (auto* r : {detRec, recRec}) r->recording = false;
    auto t0 = clk::now();
    auto found = session.Find(img, small, true);
    auto t1 = clk::now();
    if (!found) {
      std::fprintf(stderr, "%s\n", found.error().message().c_str());
      return 1;
    }
    faceCount += found->size();
    for (auto* r : {detRec, recRec})
      for (const auto& [name, t] : r->seen)
        if (!r->inner->Run({{name, &t}})) return 1;
    auto t2 = clk::now();
    engineS += std::chrono::duration<double>(t1 - t0).count();
    bareS += std::chrono::duration<double>(t2 - t1).count();
  }
  std::printf("engine %.4f bare %.4f faces %zu runtime-in-engine %.4f\n", engineS, bareS, faceCount,
              detRec->inside + recRec->inside);
  return 0;
}
