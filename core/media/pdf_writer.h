// A PDF 1.4 document of pictures, one per page, written object by object:
// each picture a JPEG image object stored as it is, each page a small content
// stream that places it and draws its caption in Helvetica.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/imaging/image.h"
#include "internal/base/json.h"

namespace brindlex {

// The PDF settings of an export request (its "pdf" object).
struct PDFOpts {
  bool On = false;
  std::string Page;    // a pageSizes key or "image"; unknown or empty means letter
  std::string Orient;  // "landscape", "portrait" or anything else: each picture's own
  std::string Place;   // "fill" crops to the printable area; anything else fits
  double Margin = 0;   // inches, on every side
  bool Captions = false;
  int DPI = 0;  // pixels per inch of the stored pictures; 0 or less means 300
};
Status pdfOptsFrom(const Json& j, PDFOpts* out);
void to_json(Json& j, const PDFOpts& o);

struct PageSize {
  std::string_view key;
  int w = 0, h = 0;  // points, short side first
};
// The page sizes in the order the export dialog lists them.
const std::vector<PageSize>& pageSizes();
// Key and label of each page size, "image" last.
const std::vector<std::pair<std::string_view, std::string_view>>& pageSizeLabels();

// The text as the body of a PDF literal string in WinAnsi encoding.
std::string pdfText(std::string_view text);
// The text as a PDF text string with its delimiters: a literal string when it
// is printable ASCII, else UTF-16BE with its byte-order mark, in hex.
std::string pdfTextString(std::string_view text);

class pdfWriter {
 public:
  ~pdfWriter();
  pdfWriter(const pdfWriter&) = delete;
  pdfWriter& operator=(const pdfWriter&) = delete;

  // One page for the picture; focus is (x, y) as fractions from the top left
  // or empty, used only when the picture fills the page. A page without room
  // or a picture that cannot be encoded writes nothing.
  Status AddPage(const Picture& pic, const std::string& caption, const std::vector<double>& focus);
  // Writes the page tree, the information object, the cross-reference table
  // and the trailer, and closes the file in every case.
  Status Close(const std::string& title);

  // The page size in points for a picture of iw × ih pixels.
  std::pair<double, double> pageFor(int iw, int ih) const;

#ifdef BRINDLEX_TEST_HOOKS
  // Counts n more bytes as written without writing them, so that later
  // offsets are as large as in a huge document.
  void testSkipBytes(int64_t n) { off_ += n; }
#endif

 private:
  friend Result<std::unique_ptr<pdfWriter>> newPDF(const std::string& path, const PDFOpts& opts);
  pdfWriter() = default;
  void write(std::string_view s);
  Status flush();
  Status closeFile();
  void obj(int n, std::string_view body);
  void stream(int n, std::string_view entries, std::string_view bytes);
  int reserve();

  int fd_ = -1;
  std::string buf_;
  Status err_;  // the first write error; every later flush gives it again
  int64_t off_ = 0;
  std::vector<int64_t> offsets_;
  std::vector<int> pages_;
  PDFOpts opts_;
  int font_ = 3;
};

// Creates or truncates the file and writes the header and the font object.
Result<std::unique_ptr<pdfWriter>> newPDF(const std::string& path, const PDFOpts& opts);

}  // namespace brindlex
