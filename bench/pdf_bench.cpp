// Scans PDF documents for their facts; pdf_bench.sh runs it beside pdfinfo
// on the same files.
//   pdf_bench gen DIR N       writes N documents of a few pages with the PDF writer
//   pdf_bench big FILE MIB    writes one document of at least MIB MiB
//   pdf_bench read PATH...    scans every .pdf named or in the named folders;
//                             prints the file count and the seconds taken
//   pdf_bench facts PATH...   prints "name pages w h" for each, for checking
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/media/pdf_meta.h"
#include "core/media/pdf_writer.h"

using namespace brindlex;

namespace {

Picture picture(int w, int h, uint32_t seed, bool noise) {
  auto img = newRaster(w, h, false);
  if (!img) return nullptr;
  std::mt19937 rng(seed);
  for (int y = 0; y < h; y++) {
    uint8_t* row = (*img)->row(y);
    for (int x = 0; x < w; x++) {
      uint8_t* p = row + 4 * x;
      if (noise) {
        uint32_t v = rng();
        p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16);
      } else {
        p[0] = uint8_t(x * 255 / w), p[1] = uint8_t(y * 255 / h), p[2] = uint8_t(seed * 37);
      }
      p[3] = 255;
    }
  }
  return *img;
}

int fail(const std::string& msg) {
  std::fprintf(stderr, "pdf_bench: %s\n", msg.c_str());
  return 1;
}

std::vector<std::string> pdfsIn(int argc, char** argv) {
  std::vector<std::string> out;
  for (int i = 2; i < argc; i++) {
    std::filesystem::path p(argv[i]);
    if (std::filesystem::is_directory(p)) {
      for (auto& e : std::filesystem::directory_iterator(p))
        if (e.path().extension() == ".pdf") out.push_back(e.path().string());
    } else {
      out.push_back(p.string());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "gen" && argc == 4) {
    std::filesystem::create_directories(argv[2]);
    int n = std::stoi(argv[3]);
    PDFOpts o;
    o.Page = "a4";
    o.Margin = 0.5;
    o.Captions = true;
    o.DPI = 20;
    for (int i = 0; i < n; i++) {
      auto w = newPDF(fmt::format("{}/doc{:04d}.pdf", argv[2], i), o);
      if (!w) return fail(w.error().message());
      for (int p = 0; p < 2 + i % 4; p++)
        if (Status s = (*w)->AddPage(picture(160 + 40 * p, 120, uint32_t(i + p), false), fmt::format("page {}", p), {});
            !s)
          return fail(s.error().message());
      if (Status s = (*w)->Close(fmt::format("Document {}", i)); !s) return fail(s.error().message());
    }
    return 0;
  }
  if (mode == "big" && argc == 4) {
    int64_t want = int64_t(std::stoi(argv[3])) << 20;
    PDFOpts o;
    o.Page = "image";
    o.DPI = 2000;
    auto w = newPDF(argv[2], o);
    if (!w) return fail(w.error().message());
    for (uint32_t p = 0; std::filesystem::file_size(argv[2]) < uint64_t(want); p++)
      if (Status s = (*w)->AddPage(picture(2400, 1600, p, true), "", {}); !s) return fail(s.error().message());
    if (Status s = (*w)->Close("Big"); !s) return fail(s.error().message());
    return 0;
  }
  if ((mode == "read" || mode == "facts") && argc >= 3) {
    std::vector<std::string> files = pdfsIn(argc, argv);
    auto start = std::chrono::steady_clock::now();
    int pages = 0;
    for (const std::string& f : files) {
      auto m = pdfMeta(f);
      if (!m) return fail(f + ": " + m.error().message());
      pages += m->Pages;
      if (mode == "facts")
        std::printf("%s %d %d %d\n", std::filesystem::path(f).filename().c_str(), m->Pages, m->W, m->H);
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (mode == "read") std::printf("%zu %.6f %d\n", files.size(), secs, pages);
    return 0;
  }
  return fail("usage: pdf_bench gen DIR N | big FILE MIB | read PATH... | facts PATH...");
}
