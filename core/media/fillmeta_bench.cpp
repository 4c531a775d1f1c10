// fillMeta over a folder of small camera-like JPEG files, in a fresh process
// (an empty Meta cache); bench/fillmeta_bench.sh runs it beside exiftool.
//   fillmeta_bench gen DIR N BASE.jpg   writes N files: BASE with an EXIF segment
//                                       (maker note, focus point, two in three with GPS)
//   fillmeta_bench run DIR              prints: files seconds files-with-time files-with-focus files-with-gps
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/media/maker_note_fixtures.h"
#include "core/media/meta.h"

using namespace brindlex;
using namespace brindlex::testutil;
namespace fs = std::filesystem;

namespace {

// Everything follows from i, so repeated runs produce the same blocks. i % 4 picks the camera and
// even numbers are big-endian, so the Nikon and Canon blocks are big-endian and the Sony and
// Fujifilm ones little-endian.
std::string exifFor(int i) {
  bool big = i % 2 == 0;
  TiffBuilder t(big), be(true), le(false);
  // Days stop at 28, so each month accepts them and no date is refused. For i = 10 this gives
  // 2024:11:11 10:10:10.
  std::string dto =
      fmt::format("2024:{:02d}:{:02d} {:02d}:{:02d}:{:02d}", 1 + i % 12, 1 + i % 28, i % 24, i % 60, (i * 7) % 60);
  std::vector<Tag> exif = {t.rationals(33434, {{1, uint32_t(60 + i % 4000)}}),
                           t.rationals(33437, {{28, 10}}),
                           t.shortv(34855, uint16_t(100 + i % 6400)),
                           t.ascii(36867, dto),
                           t.ascii(37521, std::to_string(i % 1000)),
                           t.longv(40962, 6000),
                           t.longv(40963, 4000)};
  // Stays empty when i is a multiple of 3; six files therefore hold four with a position.
  std::vector<Tag> gps;
  if (i % 3 != 0)
    gps = {t.ascii(1, "N"), t.rationals(2, {{48, 1}, {uint32_t(i % 60), 1}, {0, 1}}), t.ascii(3, "E"),
           t.rationals(4, {{2, 1}, {21, 1}, {uint32_t(i % 6000), 100}})};
  // Orientation runs through 1 to 8. As cameras repeat every four files, each one gets two values:
  // Nikon 1 and 5, Sony 2 and 6, Canon 3 and 7, Fujifilm 4 and 8.
  auto primary = [&](const char* make, const char* model) {
    return std::vector<Tag>{t.ascii(271, make), t.ascii(272, model), t.shortv(274, uint16_t(1 + i % 8))};
  };
  // fx stays within 100 to 5899 and fy within 100 to 3899, inside a 6000 × 4000 picture.
  uint16_t fx = uint16_t(100 + i % 5800), fy = uint16_t(100 + i % 3800);
  switch (i % 4) {
    case 0:
      return exifWithNote(
          big, primary("NIKON CORPORATION", "NIKON Z 6_2"), exif,
          [&](uint32_t) {
            return nikonNote({be.undefined(0x00B7, nikonAFInfo2(be, "0300", 42, {6048, 4024, fx, fy, 302, 402}, 60, 2)),
                              be.ascii(0x001D, "3012345"), be.longv(0x00A7, uint32_t(i + 1))});
          },
          gps);
    case 1:
      return exifWithNote(
          big, primary("SONY", "ILCE-7M3"), exif,
          [&](uint32_t at) {
            // The Sony and Canon builders are given the position the callback receives; the Nikon
            // and Fujifilm callbacks ignore it.
            return sonyNote(t, at, {Tag{0x2027, 3, 4, t.u16(6000) + t.u16(4000) + t.u16(fx) + t.u16(fy)}});
          },
          gps);
    case 2:
      return exifWithNote(
          big, primary("Canon", "Canon EOS R5"), exif,
          [&](uint32_t at) {
            // x is passed relative to the middle of the 6000 pixel width, hence signed: fx = 100
            // becomes -2900. y stays 0, so fy is not used here.
            return canonNote(t, at, {canonAFInfo2(t, {{100, 80, int16_t(fx - 3000), 0, true, true}}, 1, 6000, 4000)});
          },
          gps);
    default:
      return exifWithNote(
          big, primary("FUJIFILM", "X-T4"), exif,
          [&](uint32_t) {
            return fujiNote({Tag{0x1023, 3, 2, le.u16(fx) + le.u16(fy)}});
          },
          gps);
  }
}

int gen(const std::string& dir, int n, const std::string& basePath) {
  std::string base = readAll(basePath);
  // FF D8 is the marker that opens a JPEG. The casts matter because char may be signed, and then
  // 0xFF would never compare equal.
  if (base.size() < 4 || uint8_t(base[0]) != 0xFF || uint8_t(base[1]) != 0xD8) {
    std::fprintf(stderr, "fillmeta_bench: %s is not a JPEG file\n", basePath.c_str());
    return 1;
  }
  fs::create_directories(dir);
  for (int i = 0; i < n; i++) {
    // The new segment goes straight after the two marker bytes, ahead of whatever segments the
    // base already has.
    std::string data = base.substr(0, 2) + exifSegment(exifFor(i)) + base.substr(2);
    std::string path = fmt::format("{}/IMG_{:05d}.jpg", dir, i);
    FILE* f = std::fopen(path.c_str(), "wb");
    // fclose is checked as well, since buffered bytes may fail to reach the disk only then.
    if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fclose(f) != 0) {
      std::fprintf(stderr, "fillmeta_bench: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}

// Listing and sorting happen before the clock starts, so the seconds cover fillMeta alone. Sorting
// is needed because a directory iterator promises no order.
int run(const std::string& dir) {
  std::vector<std::string> paths;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".jpg") paths.push_back(e.path().string());
  std::sort(paths.begin(), paths.end());
  auto start = std::chrono::steady_clock::now();
  std::vector<Meta> metas = fillMeta(paths);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  size_t timed = 0, focus = 0, gps = 0;
  for (const Meta& m : metas) {
    // Each comparison adds 0 or 1; a T of 0 counts as no time.
    timed += m.T != 0;
    focus += !m.AF.empty();
    gps += m.Geo == "gps";
  }
  std::printf("%zu %.6f %zu %zu %zu\n", paths.size(), secs, timed, focus, gps);
  return 0;
}

}  // namespace

// Exit status 2 means wrong arguments, 1 that gen failed.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "gen") return gen(args[1], std::atoi(args[2].c_str()), args[3]);
  if (args.size() == 2 && args[0] == "run") return run(args[1]);
  std::fprintf(stderr, "usage: fillmeta_bench gen DIR N BASE.jpg | fillmeta_bench run DIR\n");
  return 2;
}
