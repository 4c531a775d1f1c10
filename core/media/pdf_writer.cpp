/*
 * Turns pictures into a PDF by appending objects to a buffer that is flushed to one file
 * descriptor. newPDF opens the file and buffers the header and font, AddPage lays out and encodes
 * one picture and writes it as three objects, and Close adds the page tree, information object,
 * catalog, cross-reference table and trailer. A running byte count supplies each object's offset
 * for that table. The first write error is kept and returned by later flushes. Pages have to be
 * added before Close, which ends the document.
 */
#include "core/media/pdf_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "core/frame/version.h"
#include "core/imaging/framing.h"
#include "core/imaging/jpeg_codec.h"
#include "core/imaging/resize.h"

namespace brindlex {

namespace {

constexpr size_t kBufferSize = 1 << 20;
// A cross-reference entry holds an offset in exactly ten digits.
constexpr int64_t kMaxXrefOffset = 9'999'999'999;

Error sysError(const char* what, int err) { return Error(fmt::format("{}: {}", what, std::strerror(err))); }

std::string f2(double v) { return fmt::format("{:.2f}", v); }

// One code point from s at i, or -1 for a byte that starts no valid UTF-8
// sequence (which then counts as one character).
int32_t nextRune(std::string_view s, size_t& i) {
  unsigned char c = s[i];
  if (c < 0x80) {
    i++;
    return c;
  }
  int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (len == 0 || c > 0xF4 || i + len > s.size()) {
    i++;
    return -1;
  }
  // The shift leaves just the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3
  // and 4. For C3 A9 that gives 3, then 3 << 6 | 0x29 = 0xE9.
  int32_t cp = c & (0x7F >> len);
  for (int k = 1; k < len; k++) {
    unsigned char d = s[i + k];
    if ((d & 0xC0) != 0x80) {
      // Only the lead byte is consumed, so the bytes after it are read afresh and a valid
      // character among them survives.
      i++;
      return -1;
    }
    cp = cp << 6 | (d & 0x3F);
  }
  // The smallest code point each length may carry. C0 AF decodes to 0x2F, below 0x80, and is
  // refused as overlong.
  static const int32_t minFor[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < minFor[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    i++;
    return -1;
  }
  i += len;
  return cp;
}

}  // namespace

Status pdfOptsFrom(const Json& j, PDFOpts* out) {
  JsonReader r(j);
  r.boolean("on", &out->On)
      .str("page", &out->Page)
      .str("orient", &out->Orient)
      .str("place", &out->Place)
      .f64("margin", &out->Margin)
      .boolean("captions", &out->Captions)
      .integer("dpi", &out->DPI);
  return r.status();
}

void to_json(Json& j, const PDFOpts& o) {
  j = Json{{"on", o.On},         {"page", o.Page},         {"orient", o.Orient}, {"place", o.Place},
           {"margin", o.Margin}, {"captions", o.Captions}, {"dpi", o.DPI}};
}

const std::vector<PageSize>& pageSizes() {
  // pageFor falls back to the first entry for an unknown key, so letter has to stay first.
  static const std::vector<PageSize> sizes = {
      {"letter", 612, 792}, {"legal", 612, 1008}, {"tabloid", 792, 1224}, {"a5", 420, 595}, {"a4", 595, 842},
      {"a3", 842, 1191},    {"4x6", 288, 432},    {"5x7", 360, 504},      {"8x10", 576, 720},
  };
  return sizes;
}

const std::vector<std::pair<std::string_view, std::string_view>>& pageSizeLabels() {
  static const std::vector<std::pair<std::string_view, std::string_view>> labels = {
      {"letter", "Letter 8.5×11 in"}, {"legal", "Legal 8.5×14 in"}, {"tabloid", "Tabloid 11×17 in"},
      {"a5", "A5"},                   {"a4", "A4"},                 {"a3", "A3"},
      {"4x6", "Photo 4×6 in"},        {"5x7", "Photo 5×7 in"},      {"8x10", "Photo 8×10 in"},
      {"image", "The picture's own shape"},
  };
  return labels;
}

std::string pdfTextString(std::string_view text) {
  bool plain = true;
  for (unsigned char c : text) plain = plain && c >= 32 && c <= 126;
  if (plain) return "(" + pdfText(text) + ")";
  // The information dictionary's strings are text strings, not font text:
  // UTF-16BE behind its byte-order mark keeps every character.
  std::string out = "<FEFF";
  auto unit = [&out](uint32_t u) { out += fmt::format("{:04X}", u); };
  for (size_t i = 0; i < text.size();) {
    int32_t c = nextRune(text, i);
    if (c < 0) c = 0xFFFD;
    // U+1F600 less 0x10000 is 0xF600; its top ten bits give D83D and its low ten bits DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      unit(0xD800 + (uint32_t(c) >> 10));
      unit(0xDC00 + (uint32_t(c) & 0x3FF));
    } else {
      unit(uint32_t(c));
    }
  }
  return out + ">";
}

std::string pdfText(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    int32_t c = nextRune(text, i);
    if (c == '(' || c == ')' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c >= 32 && c <= 126) {
      // WinAnsi agrees with Unicode from 160 to 255, so the code point is the font code: é is 233,
      // written \351. Codes 128 to 159 differ and become a question mark.
      out += char(c);
    } else if (c >= 160 && c <= 255) {
      out += fmt::format("\\{:03o}", c);
    } else {
      out += '?';
    }
  }
  return out;
}

Result<std::unique_ptr<pdfWriter>> newPDF(const std::string& path, const PDFOpts& opts) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Error(fmt::format("Could not create {}: {}", path, std::strerror(errno)));
  std::unique_ptr<pdfWriter> p(new pdfWriter());
  p->fd_ = fd;
  p->opts_ = opts;
  p->buf_.reserve(kBufferSize);
  // Numbers 1 to 3 are taken at once for the catalog, page tree and font. Pages can then name
  // object 2 as their parent although Close writes it only after the last page.
  p->offsets_.assign(3, 0);
  p->write("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  p->obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  return p;
}

// Closes without flushing, so bytes still buffered are dropped if Close never ran.
pdfWriter::~pdfWriter() { (void)closeFile(); }

void pdfWriter::write(std::string_view s) {
  off_ += int64_t(s.size());
  // After an error the bytes are dropped, which keeps the buffer from growing; the caller learns
  // of it at the next flush.
  if (!err_) return;
  buf_ += s;
  if (buf_.size() >= kBufferSize) (void)flush();
}

Status pdfWriter::flush() {
  if (!err_) return err_;
  if (fd_ < 0) {
    err_ = Error("the PDF file is already closed");
    return err_;
  }
  size_t done = 0;
  while (done < buf_.size()) {
    ssize_t n = ::write(fd_, buf_.data() + done, buf_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 counts as an error too, since retrying it could loop forever.
    if (n <= 0) {
      err_ = n < 0 ? sysError("Could not write the PDF file", errno)
                   : Error("Could not write the PDF file: nothing was written");
      buf_.clear();
      return err_;
    }
    done += size_t(n);
  }
  buf_.clear();
  return {};
}

Status pdfWriter::closeFile() {
  if (fd_ < 0) return {};
  int r = ::close(fd_);
  // Cleared before the result is checked, so a failed close is not repeated on a number the system
  // may have given to another file.
  fd_ = -1;
  if (r != 0) return sysError("Could not close the PDF file", errno);
  return {};
}

void pdfWriter::obj(int n, std::string_view body) {
  offsets_[size_t(n - 1)] = off_;
  write(fmt::format("{} 0 obj\n{}\nendobj\n", n, body));
}

// Length covers the bytes alone, not the newline before endstream.
void pdfWriter::stream(int n, std::string_view entries, std::string_view bytes) {
  offsets_[size_t(n - 1)] = off_;
  write(fmt::format("{} 0 obj\n<< {} /Length {} >>\nstream\n", n, entries, bytes.size()));
  write(bytes);
  write("\nendstream\nendobj\n");
}

// Numbers start at 1, so the new size is the new object's number. The slot stays 0 until obj or
// stream fills it, which must happen before Close lists it.
int pdfWriter::reserve() {
  offsets_.push_back(0);
  return int(offsets_.size());
}

std::pair<double, double> pdfWriter::pageFor(int iw, int ih) const {
  if (opts_.Page == "image") {
    if (iw < ih) return {792.0 * iw / ih, 792};
    return {792, 792.0 * ih / iw};
  }
  const PageSize* size = &pageSizes()[0];
  for (const PageSize& s : pageSizes())
    if (s.key == opts_.Page) size = &s;
  double longSide = std::max(size->w, size->h), shortSide = std::min(size->w, size->h);
  // A square picture counts as upright.
  bool upright = opts_.Orient == "portrait" || (opts_.Orient != "landscape" && ih >= iw);
  if (upright) return {shortSide, longSide};
  return {longSide, shortSide};
}

Status pdfWriter::AddPage(const Picture& pic, const std::string& caption, const std::vector<double>& focus) {
  BD_TRY(checkPicture(pic.get()));
  const int iw = pic->width, ih = pic->height;
  auto [pw, ph] = pageFor(iw, ih);
  double m = opts_.Page == "image" ? 0 : 72 * opts_.Margin;
  double b = opts_.Captions && !caption.empty() ? 18 : 0;
  double c = pw - 2 * m, d = ph - 2 * m - b;
  // Returning before any number is reserved leaves the document intact for further pages.
  if (c < 10 || d < 10) return Error(fmt::format("the margins leave no room on a {} page", opts_.Page));
  double r = opts_.DPI > 0 ? opts_.DPI : 300;

  Picture img = pic;
  double g = 0, h = 0;
  if (opts_.Place == "fill") {
    // k is pixels per point, the smaller of both axes so that the crop needs no enlarging. For
    // 6000×4000 on a4 with half-inch margins, 770×523 points at 300 dpi allow 3208×2179 pixels; k
    // = 3208 / 770 then gives 3208×2178.
    double k = std::min(std::trunc(std::min(double(iw), r * c / 72)) / c,
                        std::trunc(std::min(double(ih), r * d / 72)) / d);
    int tw = std::max(1, int(std::trunc(c * k))), th = std::max(1, int(std::trunc(d * k)));
    auto cropped = cropFocus(pic, tw, th, focus, focus.size() == 2);
    if (!cropped) return cropped.error();
    img = *cropped;
    g = c;
    h = d;
  } else {
    double s = std::min(c / iw, d / ih);
    g = s * iw;
    h = s * ih;
    auto [fw, fh] = fitSize(iw, ih, int(std::trunc(r * g / 72)), int(std::trunc(r * h / 72)));
    if (fw != iw || fh != ih) {
      auto resized = resizeImage(pic, fw, fh);
      if (!resized) return resized.error();
      img = *resized;
    }
  }
  // JPEG has no alpha channel, hence flatten. Encoding comes before reserve so that a failure
  // leaves no unwritten object behind.
  auto jpeg = encodeJPEGBytes(flatten(img), 88);
  if (!jpeg) return jpeg.error();

  // Three consecutive numbers: image, content, page. The first page gets 4, 5 and 6.
  int i = reserve();
  reserve();
  reserve();
  // PDF measures from the bottom left, so adding b lifts the picture above the caption strip.
  double x = m + (c - g) / 2, y = m + b + (d - h) / 2;
  stream(i,
         fmt::format("/Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceRGB "
                     "/BitsPerComponent 8 /Filter /DCTDecode",
                     img->width, img->height),
         *jpeg);
  // cm stretches the unit-square image to g by h points; q and Q confine that scaling so the
  // caption keeps its own size.
  std::string content = fmt::format("q {} 0 0 {} {} {} cm /Im0 Do Q\n", f2(g), f2(h), f2(x), f2(y));
  if (b > 0) content += fmt::format("BT /F1 9 Tf 0.35 g {} {} Td ({}) Tj ET\n", f2(m), f2(m + 5), pdfText(caption));
  stream(i + 1, "", content);
  obj(i + 2, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Resources << /XObject << /Im0 {} 0 R "
                         ">> /Font << /F1 {} 0 R >> >> /Contents {} 0 R >>",
                         f2(pw), f2(ph), i, font_, i + 1));
  pages_.push_back(i + 2);
  return flush();
}

Status pdfWriter::Close(const std::string& title) {
  std::string kids;
  for (int p : pages_) kids += fmt::format("{} 0 R ", p);
  obj(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages_.size()));
  int n = reserve();
  obj(n, fmt::format("<< /Title {} /Producer {} >>", pdfTextString(title), pdfTextString("Brindlex " + versionText())));
  obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  // An eleventh digit would break the fixed 20-byte entries, so this is checked before the table
  // is built.
  for (int64_t o : offsets_) {
    if (o > kMaxXrefOffset) {
      (void)closeFile();
      return Error(
          "The document is too large for a PDF 1.4 cross-reference table: an object lies beyond 9,999,999,999 "
          "bytes.");
    }
  }
  int64_t xref = off_;
  std::string table = fmt::format("xref\n0 {}\n0000000000 65535 f \n", offsets_.size() + 1);
  for (int64_t o : offsets_) table += fmt::format("{:010d} 00000 n \n", o);
  write(table);
  write(fmt::format("trailer\n<< /Size {} /Root 1 0 R /Info {} 0 R >>\nstartxref\n{}\n%%EOF\n", offsets_.size() + 1,
                    n, xref));
  if (Status s = flush(); !s) {
    (void)closeFile();
    return s;
  }
  return closeFile();
}

}  // namespace brindlex
