// The program's own picture paths against vipsthumbnail, side by side in one
// run on the same camera files (24-megapixel main picture, MPF thumbnail and
// 1620-pixel preview) and the same processors:
//   /img/ thumb:   the embedded copy chosen for 320 (jpegPreview), shrunk to
//                  480 by shrinkThumb (scaled decode, box average, Q85),
//                  against `vipsthumbnail --size 480`;
//   /img/ preview: the embedded copy chosen for 1600, made upright, against
//                  `vipsthumbnail --size 1600`;
//   export 1600 and 320: what an output preset does with the file (whole
//                  decode, EXIF orientation, a "fit" frame by the Lanczos
//                  resize, JPEG at Q85), against `vipsthumbnail --size N`.
// Every side reads each file and writes its result to disk. Prints files per
// second and our ratio to vipsthumbnail (above 1 is faster).
// usage: imaging_bench DIR [FILES] [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bench/camera_files.h"
#include "core/imaging/framing.h"
#include "core/imaging/jpeg_codec.h"
#include "core/imaging/orient.h"
#include "core/imaging/parallel_rows.h"
#include "core/imaging/presets.h"
#include "core/imaging/thumbs.h"
#include "core/media/jpeg_preview.h"
#include "core/media/tiff.h"
#include "internal/base/files.h"
#include "internal/base/runner.h"

using namespace brindlex;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void die(const std::string& msg) { benchfiles::die("imaging_bench", msg); }

template <typename T>
T must(Result<T> r, const char* what) {
  if (!r.ok()) die(std::string(what) + ": " + r.error().message());
  return std::move(r.value());
}

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

MediaHooks mediaHooks() {
  MediaHooks h;
  h.walkJPEG = walkJPEG;
  h.jpegSizeAt = jpegSizeAt;
  h.withOrientation = withOrientation;
  h.tiffOrientation = [](std::string_view t) -> std::optional<int> {
    auto r = newTIFFReader(t);
    if (!r.ok()) return std::nullopt;
    return int(r->orientation());
  };
  return h;
}

// Written plainly, as vipsthumbnail writes (no flush to the disk).
void put(const std::string& out, const std::string& tag, int i, std::string_view bytes) {
  std::string path = joinPath(out, tag + "_" + std::to_string(i) + ".jpg");
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0)
    die("cannot write " + path);
}

// What /img/NAME?s=thumb renders (the render cache aside).
double oursThumbs(const std::vector<std::string>& files, const std::string& out, const MediaHooks& hooks) {
  auto t0 = Clock::now();
  int i = 0;
  for (const auto& f : files) {
    Rendition r = must(jpegPreview(f, 320), "preview");
    auto small = must(shrinkThumb(r.MIME, r.Data, hooks), "shrink");
    if (!small) die("shrinkThumb left a 1620-pixel preview unchanged");
    put(out, "thumb", i++, *small);
  }
  return seconds(t0, Clock::now());
}

// What /img/NAME?s=preview renders.
double oursPreviews(const std::vector<std::string>& files, const std::string& out) {
  auto t0 = Clock::now();
  int i = 0;
  for (const auto& f : files) put(out, "preview", i++, must(jpegPreview(f, 1600), "preview").Data);
  return seconds(t0, Clock::now());
}

// What an output preset makes of a camera file.
double oursExport(const std::vector<std::string>& files, const std::string& out, int size, const MediaHooks& hooks) {
  OutPreset preset;
  preset.Name = "bench";
  preset.W = preset.H = size;
  preset.Mode = "fit";
  preset.Format = "jpg";
  preset.Quality = 85;
  if (auto s = preset.check(); !s) die(s.error().message());
  auto t0 = Clock::now();
  int i = 0;
  for (const auto& f : files) {
    std::string data = must(readFile(f), "read");
    Picture p = orient(must(decodeJPEG(data), "decode"), jpegOrientation(data, hooks));
    Picture framed = must(frameOf(p, {}, preset), "frame");
    EncodedOut e = encodeOut(framed, preset);
    if (!e.err.ok()) die(e.err.error().message());
    put(out, "export" + std::to_string(size), i++, e.bytes);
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
  int vipsSize;
  double ours = 1e9, theirs = 1e9;  // best seconds over the rounds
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
  std::string photos = joinPath(dir, "photos"), out = joinPath(dir, "out");
  for (auto* d : {&photos, &out})
    if (auto s = makeDirs(*d); !s) die(s.error().message());

  std::fprintf(stderr, "generating %d camera files in %s ...\n", count, photos.c_str());
  std::vector<std::string> files;
  for (auto& n : benchfiles::makeCameraFiles(photos, count)) files.push_back(joinPath(photos, n));
  MediaHooks hooks = mediaHooks();

  std::vector<Row> rows = {{"/img/ thumb (embedded copy -> 480)", 480},
                           {"/img/ preview (embedded 1620 copy)", 1600},
                           {"export fit 1600 (whole decode)", 1600},
                           {"export fit 320 (whole decode)", 320}};
  // Warm the page cache and both programs once, then alternate the sides.
  for (auto& f : files) (void)readFile(f);
  (void)vips({files[0]}, out, 480, "warm");
  (void)oursThumbs({files[0]}, out, hooks);
  for (int r = 0; r < rounds; r++) {
    for (auto& row : rows) row.theirs = std::min(row.theirs, vips(files, out, row.vipsSize, std::to_string(row.vipsSize)));
    rows[0].ours = std::min(rows[0].ours, oursThumbs(files, out, hooks));
    rows[1].ours = std::min(rows[1].ours, oursPreviews(files, out));
    rows[2].ours = std::min(rows[2].ours, oursExport(files, out, 1600, hooks));
    rows[3].ours = std::min(rows[3].ours, oursExport(files, out, 320, hooks));
  }

  std::printf("processors: %d (both sides); %d camera files (6000x4000 main, MPF 160x120 + 1620x1080); "
              "best of %d rounds\n",
              rowProcessors(), count, rounds);
  std::printf("%-38s %12s %16s %8s\n", "case (vipsthumbnail --size N)", "ours files/s", "vipsthumbnail/s", "ratio");
  for (const Row& row : rows) {
    double o = double(files.size()) / row.ours, t = double(files.size()) / row.theirs;
    std::printf("%-38s %12.2f %16.2f %7.2fx\n", (row.what + " [" + std::to_string(row.vipsSize) + "]").c_str(), o,
                t, o / t);
  }
  return 0;
}
