// The resize pipeline as a process of its own, for resize_bench.sh to run
// beside vipsthumbnail on the same files: every JPEG is read, decoded with
// DCT scaling standing in for exactly the halvings the resize would make,
// fitted to SIZE × SIZE by the Lanczos resize, encoded at quality 85 and
// written to OUT/NAME.
//   resize_tool gen DIR N      writes N camera-sized (6000 × 4000) JPEGs
//   resize_tool SIZE OUT FILE...
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/camera_files.h"
#include "core/imaging/jpeg_codec.h"
#include "core/imaging/resize.h"  // fitSize, halvingSteps
#include "internal/base/files.h"

using namespace brindlex;

namespace {

template <typename T>
T must(Result<T> r, const std::string& what) {
  if (!r.ok()) benchfiles::die("resize_tool", what + ": " + r.error().message());
  return std::move(r.value());
}

std::string base(const std::string& p) {
  auto s = p.rfind('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 3 && a[0] == "gen") {
    if (auto s = makeDirs(a[1]); !s) benchfiles::die("resize_tool", s.error().message());
    for (int i = 0, n = std::atoi(a[2].c_str()); i < n; i++) {
      std::string f = joinPath(a[1], "IMG_" + std::to_string(1000 + i) + ".jpg");
      if (pathExists(f)) continue;
      auto jpg = must(encodeJPEGBytes(benchfiles::makePhoto(6000, 4000, unsigned(i + 1)), 92), "encode");
      if (auto s = writeAtomic(f, jpg, 0644); !s) benchfiles::die("resize_tool", s.error().message());
    }
    return 0;
  }
  if (a.size() < 3) {
    std::fprintf(stderr, "usage: resize_tool gen DIR N | resize_tool SIZE OUT FILE...\n");
    return 2;
  }
  int size = std::atoi(a[0].c_str());
  for (size_t i = 2; i < a.size(); i++) {
    std::string data = must(readFile(a[i]), a[i]);
    JPEGHeader h = must(readJPEGHeader(data), a[i]);
    auto [tw, th] = fitSize(h.width, h.height, size, size);
    int shift = std::min(3, halvingSteps(h.width, h.height, tw, th));
    Picture r = must(decodeJPEGResized(data, shift, tw, th), a[i]);
    std::string jpg = must(encodeJPEGBytes(r, 85), a[i]);
    std::string out = joinPath(a[1], base(a[i]));
    std::FILE* f = std::fopen(out.c_str(), "wb");
    if (!f || std::fwrite(jpg.data(), 1, jpg.size(), f) != jpg.size() || std::fclose(f) != 0)
      benchfiles::die("resize_tool", "cannot write " + out);
  }
  return 0;
}
