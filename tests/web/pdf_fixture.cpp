// Writes the two-page document of the document view's browser test with the
// program's own PDF writer: page 1 a 1200x800 picture, red left and blue
// right; page 2 a 600x900 picture, green above and yellow below; A4, half-inch
// margins, captions.
//   web_pdf_fixture OUT.pdf
#include <cstdio>

#include "core/media/pdf_writer.h"

using namespace brindlex;

namespace {

Picture halves(int w, int h, bool across, const uint8_t a[3], const uint8_t b[3]) {
  auto img = newRaster(w, h, false);
  if (!img) return nullptr;
  for (int y = 0; y < h; y++) {
    uint8_t* row = (*img)->row(y);
    for (int x = 0; x < w; x++) {
      const uint8_t* c = (across ? x < w / 2 : y < h / 2) ? a : b;
      row[4 * x] = c[0], row[4 * x + 1] = c[1], row[4 * x + 2] = c[2], row[4 * x + 3] = 255;
    }
  }
  return *img;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: web_pdf_fixture OUT.pdf\n");
    return 2;
  }
  const uint8_t red[3] = {220, 30, 30}, blue[3] = {30, 60, 220}, green[3] = {30, 200, 60}, yellow[3] = {240, 220, 40};
  PDFOpts o;
  o.Page = "a4";
  o.Margin = 0.5;
  o.Captions = true;
  o.DPI = 100;
  auto w = newPDF(argv[1], o);
  Status s = w ? (*w)->AddPage(halves(1200, 800, true, red, blue), "ours-1.jpg", {}) : Status(w.error());
  if (s) s = (*w)->AddPage(halves(600, 900, false, green, yellow), "ours-2.jpg", {});
  if (s) s = (*w)->Close("Ours");
  if (!s) {
    std::fprintf(stderr, "web_pdf_fixture: %s\n", s.error().message().c_str());
    return 1;
  }
  return 0;
}
