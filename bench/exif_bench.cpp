// Reads the EXIF directories of many camera-like JPEG files; exif_bench.sh
// runs it beside exiftool on the same files.
//   exif_bench gen DIR N MAIN.jpg PREVIEW.jpg THUMB.jpg   writes N files
//   exif_bench read DIR                                   reads every .jpg in DIR
//   exif_bench facts DIR                                  prints the facts of every .jpg in DIR,
//                                                          one tab-separated line each, in one pass
//   exif_bench rows DIR                                   prints the display rows of every .jpg in DIR
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/media/exif_dirs.h"
#include "core/media/exif_facts.h"
#include "core/media/meta.h"
#include "core/media/media_test_util.h"

using namespace brindlex;
using namespace brindlex::testutil;

namespace {

// A Nikon-style maker note: its own header and TIFF block, offsets counted
// from that block, a few tags and a large opaque one as cameras write them.
std::string makerNote(const TiffBuilder& t, int i) {
  std::vector<Tag> tags = {
      t.undefined(0x0001, "0211"),
      Tag{0x0002, 3, 2, t.u16(0) + t.u16(uint16_t(100 + i % 6400))},
      t.ascii(0x0004, "FINE   "),
      t.ascii(0x0005, "AUTO        "),
      t.ascii(0x0007, "AF-C  "),
      t.ascii(0x001d, fmt::format("{:07d}", 3000000 + i % 7)),
      t.longv(0x00a7, uint32_t(10000 + i)),
      t.undefined(0x0ff0, std::string(12000 + i % 97, char(i))),
  };
  std::sort(tags.begin(), tags.end(), [](const Tag& a, const Tag& b) { return a.tag < b.tag; });
  return std::string("Nikon\0\x02\x10\0\0", 10) + t.build(tags);
}

std::string exifFor(int i) {
  TiffBuilder t(true);
  std::string dto = fmt::format("2024:{:02d}:{:02d} {:02d}:{:02d}:{:02d}", 1 + i % 12, 1 + i % 28, i % 24, i % 60,
                                (i * 7) % 60);
  std::vector<Tag> ifd0 = {
      t.ascii(0x010f, "NIKON CORPORATION"),
      t.ascii(0x0110, "NIKON Z 6_2"),
      t.shortv(0x0112, uint16_t(1 + i % 8)),
      t.rationals(0x011a, {{300, 1}}),
      t.rationals(0x011b, {{300, 1}}),
      t.shortv(0x0128, 2),
      t.shortv(0x0213, 1),
      t.ascii(0x0131, "Ver.01.10"),
      t.ascii(0x0132, dto),
      t.ascii(0x013b, "Jane Doe"),
      t.ascii(0x8298, "Copyright Jane Doe"),
  };
  std::vector<Tag> exif = {
      t.rationals(0x829a, {{1, uint32_t(60 + i % 4000)}}),
      t.rationals(0x829d, {{28, 10}}),
      t.shortv(0x8822, 3),
      t.shortv(0x8827, uint16_t(100 + i % 6400)),
      t.undefined(0x9000, "0232"),
      t.ascii(0x9003, dto),
      t.ascii(0x9004, dto),
      t.ascii(0x9010, "+02:00"),
      t.ascii(0x9011, "+02:00"),
      t.undefined(0x9101, std::string("\1\2\3\0", 4)),
      t.rationals(0x9201, {{uint32_t(-1), 3}}, true),
      t.rationals(0x9204, {{0, 6}}, true),
      t.rationals(0x9205, {{30, 10}}),
      t.shortv(0x9207, 5),
      t.shortv(0x9208, 0),
      t.shortv(0x9209, 16),
      t.rationals(0x920a, {{500, 10}}),
      t.undefined(0x927c, makerNote(t, i)),
      t.ascii(0x9290, fmt::format("{:02d}", i % 100)),
      t.ascii(0x9291, fmt::format("{:02d}", i % 100)),
      t.undefined(0xa000, "0100"),
      t.shortv(0xa001, 1),
      t.longv(0xa002, 6048),
      t.longv(0xa003, 4024),
      t.shortv(0xa217, 2),
      t.shortv(0xa401, 0),
      t.shortv(0xa402, 0),
      t.shortv(0xa403, 0),
      t.shortv(0xa405, 50),
      t.shortv(0xa406, 0),
      t.shortv(0xa40a, 0),
      t.ascii(0xa431, fmt::format("{:07d}", 3000000 + i % 7)),
      t.rationals(0xa432, {{240, 10}, {700, 10}, {40, 10}, {40, 10}}),
      t.ascii(0xa434, "NIKKOR Z 24-70mm f/4 S"),
  };
  std::vector<Tag> gps = {
      Tag{0x0000, 1, 4, std::string("\2\3\0\0", 4)},
      t.ascii(0x0001, i % 2 ? "N" : "S"),
      t.rationals(0x0002, {{uint32_t(10 + i % 70), 1}, {uint32_t(i % 60), 1}, {uint32_t(i * 37 % 6000), 100}}),
      t.ascii(0x0003, i % 3 ? "E" : "W"),
      t.rationals(0x0004, {{uint32_t(1 + i % 179), 1}, {uint32_t(i % 60), 1}, {uint32_t(i * 53 % 6000), 100}}),
      Tag{0x0005, 1, 1, std::string(1, '\0')},
      t.rationals(0x0006, {{uint32_t(35000 + i), 100}}),
      t.rationals(0x0007, {{uint32_t(i % 24), 1}, {uint32_t(i % 60), 1}, {0, 1}}),
      t.ascii(0x001d, "2024:05:06"),
  };
  return t.build(ifd0, exif, gps);
}

// The .jpg files of a folder, in name order.
std::vector<std::string> jpgFiles(const std::string& dir) {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".jpg") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

int gen(const std::string& dir, int n, const std::string& mainPath, const std::string& previewPath,
        const std::string& thumbPath) {
  std::string main = readAll(mainPath), preview = readAll(previewPath), thumb = readAll(thumbPath);
  if (main.size() < 4 || preview.empty() || thumb.empty()) {
    std::fprintf(stderr, "exif_bench: cannot read the template pictures\n");
    return 1;
  }
  std::filesystem::create_directories(dir);
  for (int i = 0; i < n; i++) {
    // SOI, EXIF, then the rest of the template (its JFIF segment dropped).
    std::string body = main.substr(afterAppSegments(main));
    std::string primary = std::string("\xFF\xD8", 2) + exifSegment(exifFor(i)) + body;
    std::string file = withMPF(primary, {preview, thumb});
    std::FILE* f = std::fopen(fmt::format("{}/DSC_{:04d}.jpg", dir, i).c_str(), "wb");
    if (!f) return 1;
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
  }
  return 0;
}

int read(const std::string& dir) {
  std::vector<std::string> files = jpgFiles(dir);
  if (files.empty()) {
    std::fprintf(stderr, "exif_bench: no .jpg files in %s\n", dir.c_str());
    return 1;
  }
  auto once = [&](int* complete) {
    for (const std::string& f : files) {
      exifDirs d = readExifDirs(f);
      bool all = !d.str0(271).empty() && !d.str0(272).empty() && !d.strE(36867).empty() && d.ratE(33434) &&
                 d.ratE(33437) && d.intE(34855) && !d.strE(42036).empty() && d.gpsCoord(2, 1) && d.gpsCoord(4, 3);
      *complete += all;
    }
  };
  int complete = 0;
  once(&complete);  // warm the page cache and the allocator
  const int rounds = 5;
  complete = 0;
  auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; r++) once(&complete);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
  if (complete != int(files.size()) * rounds) {
    std::fprintf(stderr, "exif_bench: only %d of %zu files gave every tag\n", complete / rounds, files.size());
    return 1;
  }
  std::printf("%zu %.6f\n", files.size(), secs);
  return 0;
}

// The facts a user compares between readers, read once from every file as a
// fresh process does: name, make, model, capture time, exposure time,
// aperture, ISO, orientation, latitude, longitude.
int facts(const std::string& dir) {
  std::vector<std::string> files = jpgFiles(dir);
  std::string out;
  auto num = [](std::optional<double> v) { return v ? fmt::format("{:.10g}", *v) : std::string(); };
  for (const std::string& f : files) {
    exifDirs d = readExifDirs(f);
    unsigned orient = 0;
    if (d.primary)
      if (const ifdEntry* e = d.primary->find(274)) orient = d.primary->r.uint(*e);
    auto iso = d.intE(34855);
    out += fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\n", std::filesystem::path(f).filename().string(),
                       d.str0(271), d.str0(272), d.strE(36867), num(d.ratE(33434)), num(d.ratE(33437)),
                       iso ? std::to_string(*iso) : "", orient, num(d.gpsCoord(2, 1)), num(d.gpsCoord(4, 3)));
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return files.empty() ? 1 : 0;
}

// The rows the information panel shows for every file, as /api/exif builds
// them (the file's Meta, then the display rows), in one pass.
int rows(const std::string& dir) {
  std::vector<std::string> files = jpgFiles(dir);
  std::string out;
  for (const std::string& f : files) {
    out += std::filesystem::path(f).filename().string();
    for (const ExifField& r : photoExif(f, metaFor(f))) out += "\t" + r.Label + "=" + r.Value;
    out += "\n";
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return files.empty() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 6 && a[0] == "gen") return gen(a[1], std::atoi(a[2].c_str()), a[3], a[4], a[5]);
  if (a.size() == 2 && a[0] == "read") return read(a[1]);
  if (a.size() == 2 && a[0] == "facts") return facts(a[1]);
  if (a.size() == 2 && a[0] == "rows") return rows(a[1]);
  std::fprintf(stderr, "usage: exif_bench gen DIR N MAIN.jpg PREVIEW.jpg THUMB.jpg | exif_bench read DIR | exif_bench facts DIR | exif_bench rows DIR\n");
  return 2;
}
