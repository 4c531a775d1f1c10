// The picture pipeline against vipsthumbnail, side by side in one run on the
// same generated files and the same processors: decode + resizeImage to a
// 1600- and a 320-pixel long side + encodeJPEG at quality 85, against
// `vipsthumbnail --size 1600` and `--size 320` with Q=85; and shrinkThumb of
// 1620-pixel embedded previews against `vipsthumbnail --size 480`. Prints
// files per second and our ratio to vipsthumbnail (above 1 is faster).
// usage: imaging_bench DIR [FILES] [ROUNDS]
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/imaging/jpeg_codec.h"
#include "core/imaging/parallel_rows.h"
#include "core/imaging/resize.h"
#include "core/imaging/thumbs.h"
#include "core/media/jpeg_preview.h"
#include "core/media/tiff.h"
#include "internal/base/files.h"
#include "internal/base/runner.h"

using namespace brindlex;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void die(const std::string& msg) {
  std::fprintf(stderr, "imaging_bench: %s\n", msg.c_str());
  std::exit(1);
}

template <typename T>
T must(Result<T> r, const char* what) {
  if (!r.ok()) die(std::string(what) + ": " + r.error().message());
  return std::move(r.value());
}

// A photo-like picture: smooth light, a few edges and fine grain, so that
// the JPEG holds about as much as a camera's.
Picture makePhoto(int w, int h, unsigned seed) {
  ImagePtr p = must(newRaster(w, h, false), "raster");
  std::vector<std::thread> ts;
  int n = int(std::max(1u, std::thread::hardware_concurrency()));
  for (int t = 0; t < n; t++)
    ts.emplace_back([&, t] {
      uint32_t rng = seed * 2654435761u + uint32_t(t) * 40503u + 1;
      for (int y = t; y < h; y += n) {
        uint8_t* row = p->row(y);
        for (int x = 0; x < w; x++) {
          rng = rng * 1664525u + 1013904223u;
          int grain = int(rng >> 28) - 8;
          double fx = double(x) / w, fy = double(y) / h;
          int r = int(120 + 90 * std::sin(6 * fx + seed) * std::cos(4 * fy)) + grain;
          int g = int(110 + 80 * std::sin(9 * fy + 2 * fx)) + grain;
          int b = ((x / 97 + y / 131) % 3 == 0 ? 190 : 70) + grain;
          row[4 * x] = uint8_t(std::clamp(r, 0, 255));
          row[4 * x + 1] = uint8_t(std::clamp(g, 0, 255));
          row[4 * x + 2] = uint8_t(std::clamp(b, 0, 255));
          row[4 * x + 3] = 255;
        }
      }
    });
  for (auto& t : ts) t.join();
  return p;
}

std::vector<std::string> makeInputs(const std::string& dir, const std::string& prefix, int count, int w, int h,
                                    bool orientation) {
  std::vector<std::string> files;
  for (int i = 0; i < count; i++) {
    std::string f = joinPath(dir, prefix + std::to_string(i) + ".jpg");
    files.push_back(f);
    if (pathExists(f)) continue;
    std::string jpg = must(encodeJPEGBytes(makePhoto(w, h, unsigned(i + 1)), 92), "encode input");
    if (orientation) jpg = withOrientation(jpg, 6);  // as an embedded preview carries it
    if (auto s = writeAtomic(f, jpg, 0644); !s) die(s.error().message());
  }
  return files;
}

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Our side of one size: every file read, decoded, resized, encoded and written.
double oursResize(const std::vector<std::string>& files, const std::string& out, int size, bool scaledDecode) {
  auto t0 = Clock::now();
  int i = 0;
  for (const auto& f : files) {
    std::string data = must(readFile(f), "read");
    JPEGHeader h = must(readJPEGHeader(data), "header");
    auto [tw, th] = fitSize(h.width, h.height, size, size);
    // DCT scaling stands in for exactly the halvings the pre-pass would make.
    int shift = scaledDecode ? std::min(3, halvingSteps(h.width, h.height, tw, th)) : 0;
    Picture p = must(decodeJPEG(data, shift), "decode");
    Picture r = must(resizeImage(p, tw, th), "resize");
    std::string jpg = must(encodeJPEGBytes(r, 85), "encode");
    if (auto s = writeAtomic(joinPath(out, "ours" + std::to_string(size) + "_" + std::to_string(i++) + ".jpg"), jpg, 0644); !s)
      die(s.error().message());
  }
  return seconds(t0, Clock::now());
}

double oursThumbs(const std::vector<std::string>& files, const std::string& out, const MediaHooks& hooks) {
  auto t0 = Clock::now();
  int i = 0;
  for (const auto& f : files) {
    std::string data = must(readFile(f), "read");
    auto small = shrinkThumb("image/jpeg", data, hooks);
    if (!small.ok() || !*small) die("shrinkThumb left a 1620-pixel preview unchanged");
    if (auto s = writeAtomic(joinPath(out, "thumb_" + std::to_string(i++) + ".jpg"), **small, 0644); !s)
      die(s.error().message());
  }
  return seconds(t0, Clock::now());
}

double vips(const std::vector<std::string>& files, const std::string& out, int size, const std::string& tag) {
  std::vector<std::string> argv{"vipsthumbnail", "--size", std::to_string(size), "-o",
                                joinPath(out, "vips" + tag + "_%s.jpg[Q=85]")};
  argv.insert(argv.end(), files.begin(), files.end());
  auto t0 = Clock::now();
  auto r = runProgram(argv, std::chrono::minutes(10));
  double s = seconds(t0, Clock::now());
  if (!r.ok() || r->exitCode != 0) die("vipsthumbnail failed: " + (r.ok() ? r->err : r.error().message()));
  return s;
}

struct Row {
  std::string what;
  double ours, theirs;  // best seconds over the rounds
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: imaging_bench DIR [FILES] [ROUNDS]\n");
    return 2;
  }
  std::string dir = argv[1];
  int count = argc > 2 ? std::atoi(argv[2]) : 12;
  int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  if (lookPath("vipsthumbnail").empty()) die("vipsthumbnail is missing: run scripts/setup");
  if (auto s = makeDirs(joinPath(dir, "out")); !s) die(s.error().message());
  std::string out = joinPath(dir, "out");

  std::fprintf(stderr, "generating inputs in %s ...\n", dir.c_str());
  auto big = makeInputs(dir, "photo24mp_", count, 6000, 4000, false);
  auto previews = makeInputs(dir, "preview1620_", count * 4, 1620, 1080, true);

  MediaHooks hooks;
  hooks.walkJPEG = walkJPEG;
  hooks.jpegSizeAt = jpegSizeAt;
  hooks.withOrientation = withOrientation;
  hooks.tiffOrientation = [](std::string_view t) -> std::optional<int> {
    auto r = newTIFFReader(t);
    if (!r.ok()) return std::nullopt;
    return int(r->orientation());
  };

  // 6000×4000 to 1600 makes no halving, so it decodes whole; to 320 the
  // pre-pass would halve three times, which the decoder's DCT scaling does
  // instead (1/8). The last but one row decodes whole and halves, for scale.
  std::vector<Row> rows = {{"24 MP -> 1600", 1e9, 1e9},
                           {"24 MP -> 320 (DCT-scaled decode)", 1e9, 1e9},
                           {"24 MP -> 320 (whole decode, halving)", 1e9, 1e9},
                           {"1620 preview -> shrinkThumb (480)", 1e9, 1e9}};
  // Warm the page cache and both programs once, then alternate the sides.
  (void)oursResize({big[0]}, out, 320, true);
  (void)vips({big[0]}, out, 320, "warm");
  for (int r = 0; r < rounds; r++) {
    double v1600 = vips(big, out, 1600, "1600"), v320 = vips(big, out, 320, "320"), v480 = vips(previews, out, 480, "480");
    rows[0].theirs = std::min(rows[0].theirs, v1600);
    rows[1].theirs = std::min(rows[1].theirs, v320);
    rows[2].theirs = std::min(rows[2].theirs, v320);
    rows[3].theirs = std::min(rows[3].theirs, v480);
    rows[0].ours = std::min(rows[0].ours, oursResize(big, out, 1600, true));
    rows[1].ours = std::min(rows[1].ours, oursResize(big, out, 320, true));
    rows[2].ours = std::min(rows[2].ours, oursResize(big, out, 320, false));
    rows[3].ours = std::min(rows[3].ours, oursThumbs(previews, out, hooks));
  }

  std::printf("processors: %d (both sides); %d files of 6000x4000, %zu previews of 1620x1080; best of %d rounds\n",
              rowProcessors(), count, previews.size(), rounds);
  std::printf("%-36s %12s %16s %8s\n", "case", "ours files/s", "vipsthumbnail/s", "ratio");
  for (size_t i = 0; i < rows.size(); i++) {
    size_t n = i == 3 ? previews.size() : big.size();
    double o = double(n) / rows[i].ours, t = double(n) / rows[i].theirs;
    std::printf("%-36s %12.2f %16.2f %7.2fx\n", rows[i].what.c_str(), o, t, o / t);
  }
  return 0;
}
