/*
 * Writes documents through newPDF, AddPage and Close into temporary directories, then checks them
 * as raw bytes, with external PDF tools and with pdfMeta. Small helpers build the test picture,
 * the options and the whole document, and run the tools; tests whose tools are missing are
 * skipped. The error tests provoke failed writes and oversized offsets and check that the failure
 * is reported. The version text is shared by the process and shows up in the output, so tests that
 * depend on it set it themselves.
 */
#include "core/media/pdf_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "core/frame/version.h"
#include "core/media/media_test_util.h"
#include "core/media/pdf_meta.h"

namespace brindlex {
namespace {

using testutil::TempDir;

// A picture in four coloured quarters, so placement and cropping show.
Picture quarters(int w, int h) {
  auto img = newRaster(w, h, false);
  if (!img) return nullptr;
  for (int y = 0; y < h; y++) {
    uint8_t* row = (*img)->row(y);
    for (int x = 0; x < w; x++) {
      bool right = x >= w / 2, bottom = y >= h / 2;
      uint8_t* p = row + 4 * x;
      p[0] = right ? 230 : 20;
      p[1] = bottom ? 200 : 30;
      // Blue is high in the top left and bottom right quarters only, which together with red and
      // green gives each quarter a colour of its own.
      p[2] = right == bottom ? 220 : 40;
      p[3] = 255;
    }
  }
  return *img;
}

struct Page {
  Picture pic;
  std::string caption;
  std::vector<double> focus;
};

// Returns the message of the first failure, or an empty string on success, so that comparing with
// "" prints the reason when a test fails. An early return destroys the writer, which closes the
// file.
std::string writeDoc(const std::string& path, const PDFOpts& opts, const std::vector<Page>& pages,
                     const std::string& title) {
  auto w = newPDF(path, opts);
  if (!w) return w.error().message();
  for (const Page& p : pages)
    if (Status s = (*w)->AddPage(p.pic, p.caption, p.focus); !s) return s.error().message();
  if (Status s = (*w)->Close(title); !s) return s.error().message();
  return "";
}

// The first content stream (object 5 of a one-page document).
std::string contentOf(const std::string& bytes) {
  // The two spaces after << come from the empty entries that AddPage passes for a content stream.
  // The stated length, not a search for endstream, decides where the content stops, so a wrong
  // Length shows up as a mismatch.
  std::smatch m;
  if (!std::regex_search(bytes, m, std::regex("5 0 obj\n<<  /Length (\\d+) >>\nstream\n"))) return "";
  return bytes.substr(size_t(m.position(0) + m.length(0)), std::stoul(m[1]));
}

PDFOpts opts(std::string page, std::string orient, std::string place, double margin, bool captions, int dpi) {
  PDFOpts o;
  // The writer itself does not read On; it is set to make the options complete.
  o.On = true;
  o.Page = std::move(page);
  o.Orient = std::move(orient);
  o.Place = std::move(place);
  o.Margin = margin;
  o.Captions = captions;
  o.DPI = dpi;
  return o;
}

TEST(PdfWriter, PageGeometry) {
  TempDir dir;
  Picture land = quarters(6000, 4000);
  Picture tall = quarters(4000, 6000);
  Picture small = quarters(800, 600);
  // Empty content or a zero iw means that this part is not compared for the case.
  struct Case {
    std::string name;
    PDFOpts o;
    Picture pic;
    std::string caption;
    std::string mediaBox, content;
    int iw, ih;
  };
  // In the first case the 6000×4000 picture turns a4 to landscape. Half-inch margins leave 770×523
  // points, the width limits the scale to 770 / 6000, and the height becomes 513.33. The spare
  // 9.67 points are split, so y is 36 + 4.83 = 40.83. With a caption, 18 points go to its strip:
  // the height falls to 505, the width to 757.50, and y is 36 + 18 = 54.
  std::vector<Case> cases = {
      {"a4 fit", opts("a4", "", "", 0.5, false, 300), land, "", "[0 0 842.00 595.00]",
       "q 770.00 0 0 513.33 36.00 40.83 cm /Im0 Do Q\n", 3207, 2138},
      {"a4 fill", opts("a4", "", "fill", 0.5, false, 0), land, "", "[0 0 842.00 595.00]",
       "q 770.00 0 0 523.00 36.00 36.00 cm /Im0 Do Q\n", 3208, 2178},
      {"image", opts("image", "landscape", "", 2, false, 300), tall, "", "[0 0 528.00 792.00]",
       "q 528.00 0 0 792.00 0.00 0.00 cm /Im0 Do Q\n", 2200, 3300},
      {"portrait", opts("letter", "portrait", "", 0.5, false, 300), land, "", "[0 0 612.00 792.00]",
       "q 540.00 0 0 360.00 36.00 216.00 cm /Im0 Do Q\n", 2250, 1500},
      {"unknown key", opts("b5", "landscape", "", 0.5, false, 300), land, "", "[0 0 792.00 612.00]", "", 0, 0},
      {"small", opts("a4", "", "", 0.5, false, 300), small, "", "[0 0 842.00 595.00]",
       "q 697.33 0 0 523.00 72.33 36.00 cm /Im0 Do Q\n", 800, 600},
      {"caption", opts("a4", "", "", 0.5, true, 300), land, "Café (1)", "[0 0 842.00 595.00]",
       "q 757.50 0 0 505.00 42.25 54.00 cm /Im0 Do Q\nBT /F1 9 Tf 0.35 g 36.00 41.00 Td (Caf\\351 \\(1\\)) Tj ET\n",
       0, 0},
      {"captions on, none given", opts("a4", "", "", 0.5, true, 300), land, "", "[0 0 842.00 595.00]",
       "q 770.00 0 0 513.33 36.00 40.83 cm /Im0 Do Q\n", 0, 0},
  };
  for (const Case& c : cases) {
    std::string path = dir.file("geom.pdf");
    ASSERT_EQ(writeDoc(path, c.o, {{c.pic, c.caption, {}}}, "t"), "") << c.name;
    std::string bytes = testutil::readAll(path);
    EXPECT_NE(bytes.find("/MediaBox " + c.mediaBox), std::string::npos) << c.name;
    if (!c.content.empty()) {
      EXPECT_EQ(contentOf(bytes), c.content) << c.name;
    }
    // The small case keeps 800×600 pixels although its area has room for more at 300 dpi: the
    // picture is enlarged on the page, not in the file.
    if (c.iw) {
      EXPECT_NE(bytes.find(fmt::format("/Width {} /Height {} ", c.iw, c.ih)), std::string::npos) << c.name;
    }
  }

  // No room: an error naming the page, and the writer goes on.
  auto w = newPDF(dir.file("room.pdf"), opts("letter", "", "", 5, false, 300));
  // Five inches are 360 points on each side, so letter in landscape keeps 792 - 720 = 72 points of
  // width but has no height left.
  ASSERT_TRUE(w.ok());
  Status s = (*w)->AddPage(land, "", {});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "the margins leave no room on a letter page");
  // The refused page reserved no objects, so the document still closes properly, with no pages.
  ASSERT_TRUE((*w)->Close("t").ok());
  EXPECT_NE(testutil::readAll(dir.file("room.pdf")).find("/Count 0"), std::string::npos);
}

TEST(PdfWriter, TextForWinAnsi) {
  struct Case {
    std::string in, out;
  };
  // In the bad bytes case FF can start no sequence and C3 has nothing after it, so each becomes a
  // question mark. C0 AF is overlong and also gives two, one per byte. EF BF BD is valid UTF-8 for
  // U+FFFD and gives one, being above 255.
  std::vector<Case> cases = {
      {"Café (1)", "Caf\\351 \\(1\\)"},
      {"a\\b", "a\\\\b"},
      {"smile \xF0\x9F\x98\x80!", "smile ?!"},
      {"\xC2\xA0\xC3\xBF", "\\240\\377"},
      {"tab\tdel\x7F\xC2\x80", "tab?del??"},
      {"bad \xFF\xC3", "bad ??"},
      {"\xC0\xAF over", "?? over"},
      {"\xEF\xBF\xBD", "?"},
  };
  for (const Case& c : cases) EXPECT_EQ(pdfText(c.in), c.out) << c.in;
}

TEST(PdfWriter, OptionsAndPageTables) {
  // The capitals in On and Orient check that the reader matches these keys without regard to case;
  // the output below has them in lower case.
  auto j = jsonDecode(R"({"On":true,"page":"a4","Orient":"portrait","place":"fill","margin":0.25,"captions":true,"dpi":150})");
  ASSERT_TRUE(j.ok());
  PDFOpts o;
  ASSERT_TRUE(pdfOptsFrom(*j, &o).ok());
  EXPECT_TRUE(o.On && o.Captions);
  EXPECT_EQ(o.Page, "a4");
  EXPECT_EQ(o.Orient, "portrait");
  EXPECT_EQ(o.Place, "fill");
  EXPECT_EQ(o.Margin, 0.25);
  EXPECT_EQ(o.DPI, 150);
  // Comparing the whole text also pins the order of the keys.
  EXPECT_EQ(jsonCompact(Json(o)),
            R"({"on":true,"page":"a4","orient":"portrait","place":"fill","margin":0.25,"captions":true,"dpi":150})");
  EXPECT_FALSE(pdfOptsFrom(*jsonDecode(R"({"dpi":"x"})"), &o).ok());
  ASSERT_EQ(pageSizes().size(), 9u);
  EXPECT_EQ(pageSizes()[5].key, "a3");
  EXPECT_EQ(pageSizes()[5].h, 1191);
  // One more than the sizes, because "image" has a label but no fixed size.
  ASSERT_EQ(pageSizeLabels().size(), 10u);
  EXPECT_EQ(pageSizeLabels()[0].second, "Letter 8.5×11 in");
  EXPECT_EQ(pageSizeLabels()[9].second, "The picture's own shape");
}

// Output and error text are joined, in that order. If the program cannot be run, the message is
// returned and code stays untouched, which is why callers start it at -1.
std::string run(const std::vector<std::string>& argv, int* code = nullptr) {
  auto r = runProgram(argv, std::chrono::seconds(60));
  if (!r) return r.error().message();
  if (code) *code = r->exitCode;
  return r->out + r->err;
}

TEST(PdfWriter, ReadersAcceptEveryDocument) {
  // The skip comes before the version text is changed, so a skipped run leaves it as it was.
  for (const char* t : {"qpdf", "pdfinfo", "pdfimages", "pdftotext"})
    if (!testutil::haveTool(t)) GTEST_SKIP() << t << " is not installed";
  setVersionText("1.4.2", "abc123");
  TempDir dir;
  Picture land = quarters(1200, 800);
  Picture tall = quarters(600, 900);
  struct Case {
    std::string name;
    PDFOpts o;
    std::vector<Page> pages;
    std::vector<std::string> sizes;  // pdfinfo's "W x H" per page
  };
  // The image case has a margin of 1 and still expects full pages, since that page kind ignores
  // the margin: 1200×800 gives 792 by 792 × 800 / 1200 = 528 points. In the fill case the fixed
  // landscape holds for the tall picture too.
  std::vector<Case> cases = {
      {"none", opts("a4", "", "", 0.5, false, 300), {}, {}},
      {"one", opts("a4", "", "", 0.5, false, 300), {{land, "", {}}}, {"842 x 595"}},
      {"two", opts("letter", "", "", 0.5, false, 72), {{land, "", {}}, {tall, "", {}}}, {"792 x 612", "612 x 792"}},
      {"captions", opts("a5", "", "", 0.25, true, 300), {{land, "Café (1)", {}}, {tall, "x\xF0\x9F\x98\x80y", {}}},
       {"595 x 420", "420 x 595"}},
      {"fill", opts("4x6", "landscape", "fill", 0.2, false, 200), {{tall, "", {0.2, 0.9}}, {land, "", {}}},
       {"432 x 288", "432 x 288"}},
      {"image", opts("image", "", "", 1, true, 300), {{land, "a", {}}, {tall, "b", {}}},
       {"792 x 528", "528 x 792"}},
  };
  for (const Case& c : cases) {
    std::string path = dir.file(c.name + ".pdf");
    ASSERT_EQ(writeDoc(path, c.o, c.pages, "Holiday (Café)"), "") << c.name;
    int code = -1;
    std::string check = run({"qpdf", "--check", path}, &code);
    EXPECT_EQ(code, 0) << c.name << ": " << check;
    EXPECT_EQ(check.find("WARNING"), std::string::npos) << c.name << ": " << check;
    EXPECT_NE(check.find("No syntax or stream encoding errors"), std::string::npos) << c.name << ": " << check;
    // The document without pages is only checked for its syntax; the checks below look at pages
    // and pictures.
    if (c.pages.empty()) continue;

    std::string info = run({"pdfinfo", "-f", "1", "-l", "99", path});
    EXPECT_NE(info.find("Title:           Holiday (Café)"), std::string::npos) << info;
    EXPECT_NE(info.find("Producer:        Brindlex 1.4.2+abc123"), std::string::npos) << info;
    EXPECT_NE(info.find(fmt::format("Pages:           {}\n", c.pages.size())), std::string::npos) << info;
    for (size_t i = 0; i < c.sizes.size(); i++)
      EXPECT_TRUE(std::regex_search(info, std::regex(fmt::format("Page +{} size: +{} pts", i + 1, c.sizes[i]))))
          << c.name << " page " << i + 1 << "\n"
          << info;
    std::string images = run({"pdfimages", "-list", path});
    // pdfimages prints two heading lines before its rows, one row per picture.
    EXPECT_EQ(std::count(images.begin(), images.end(), '\n') - 2, long(c.pages.size())) << images;
    EXPECT_EQ(images.find("image ") == std::string::npos, false);

    // The scanner finds our own documents' facts.
    auto m = pdfMeta(path);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m->Pages, int(c.pages.size())) << c.name;
    EXPECT_GT(m->W, 0);
    EXPECT_GT(m->T, 0);
  }
  std::string text = run({"pdftotext", dir.file("captions.pdf"), "-"});
  EXPECT_NE(text.find("Café (1)"), std::string::npos) << text;
  // The caption passes through pdfText, which has no code for the emoji and puts a question mark
  // there.
  EXPECT_NE(text.find("x?y"), std::string::npos) << text;
  // Put back so that later tests in this process do not see the fixed version.
  setVersionText("dev", "");

  // Two pages: objects 1 to 10, the information object last.
  std::string two = testutil::readAll(dir.file("two.pdf"));
  // Each page takes three numbers after the fixed 1 to 3: 4 to 6, then 7 to 9, with the page
  // object last in each group. The information object is 10, and the free entry 0 makes the
  // table's count 11.
  EXPECT_NE(two.find("/Kids [6 0 R 9 0 R ] /Count 2"), std::string::npos);
  EXPECT_NE(two.find("xref\n0 11\n0000000000 65535 f \n"), std::string::npos);
  EXPECT_NE(two.find("/Size 11 /Root 1 0 R /Info 10 0 R"), std::string::npos);
  // One é turns the whole title into hex, where parentheses appear as 0028 and 0029 and need no
  // escape. The producer is plain ASCII and stays a literal string.
  EXPECT_NE(two.find("10 0 obj\n<< /Title <FEFF0048006F006C00690064006100790020002800430061006600E90029> "
                     "/Producer (Brindlex 1.4.2+abc123) >>"),
            std::string::npos);
  EXPECT_EQ(two.substr(0, 15), "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  EXPECT_EQ(two.substr(two.size() - 7), "\n%%EOF\n");
  EXPECT_NE(testutil::readAll(dir.file("none.pdf")).find("/Kids [] /Count 0"), std::string::npos);
}

// The literal with FF is split in two because a hex escape takes in every hex digit that follows,
// and the b would become part of it.
TEST(PdfWriter, TextStrings) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", "()"},
      {"Holiday (1) \\ x", "(Holiday \\(1\\) \\\\ x)"},
      {"Caf\u00e9", "<FEFF00430061006600E9>"},
      {"a\u2014b", "<FEFF006120140062>"},
      {"x\xF0\x9F\x98\x80", "<FEFF0078D83DDE00>"},  // outside the first plane: a surrogate pair
      {"a\xFF" "b", "<FEFF0061FFFD0062>"},               // a byte that is no UTF-8
      {"tab\there", "<FEFF00740061006200090068006500720065>"},
  };
  for (const Case& c : cases) EXPECT_EQ(pdfTextString(c.in), c.out) << c.in;
}

// Readers of document information see the title as it was given, and the
// file ends where its trailer says.
TEST(PdfWriter, TitleKeepsItsCharactersForExiftool) {
  if (!testutil::haveTool("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  TempDir dir;
  // (exiftool reads UTF-16 as UCS-2, so characters beyond the first plane are pdfinfo's.)
  const std::vector<std::string> titles = {"Paris & Lyon \u2014 client", "Holiday (Caf\u00e9)", "plain (1)",
                                           "\u65c5\u884c"};
  for (size_t i = 0; i < titles.size(); i++) {
    std::string path = dir.file("t" + std::to_string(i) + ".pdf");
    ASSERT_EQ(writeDoc(path, opts("a5", "", "", 0.25, false, 72), {{quarters(300, 200), "", {}}}, titles[i]), "");
    std::string bytes = testutil::readAll(path);
    EXPECT_EQ(bytes.substr(bytes.size() - 6), "%%EOF\n");
    int code = -1;
    std::string got = run({"exiftool", "-q", "-m", "-s3", "-Title", path}, &code);
    EXPECT_EQ(code, 0);
    // The tool ends its value with a newline, hence the one added here.
    EXPECT_EQ(got, titles[i] + "\n");
    std::string warn = run({"exiftool", "-s3", "-Warning", path});
    EXPECT_EQ(warn, "") << titles[i];
  }
  if (!testutil::haveTool("pdfinfo")) return;
  std::string path = dir.file("emoji.pdf");
  ASSERT_EQ(writeDoc(path, opts("a5", "", "", 0.25, false, 72), {{quarters(300, 200), "", {}}}, "x \xF0\x9F\x98\x80 y"),
            "");
  EXPECT_NE(run({"pdfinfo", path}).find("Title:           x \xF0\x9F\x98\x80 y\n"), std::string::npos);
}

TEST(PdfWriter, StoredPictureOfTheA4Example) {
  if (!testutil::haveTool("pdfimages")) GTEST_SKIP() << "pdfimages is not installed";
  TempDir dir;
  std::string path = dir.file("a4.pdf");
  ASSERT_EQ(writeDoc(path, opts("a4", "", "", 0.5, false, 300), {{quarters(6000, 4000), "", {}}}, "A4"), "");
  std::string list = run({"pdfimages", "-list", path});
  // The fitted area of 770×513.33 points allows 3208×2138 pixels at 300 dpi. Keeping the 3:2
  // shape, 2138 rows go with 3207 columns.
  EXPECT_TRUE(std::regex_search(list, std::regex(R"(\n\s+1\s+0\s+image\s+3207\s+2138\s+rgb\s+3\s+8\s+jpeg)"))) << list;
}

// The count includes the descriptor that the directory iteration itself holds. It is the same in
// each call, so only differences between counts mean something.
size_t openFiles() {
  size_t n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd")) n++;
  return n;
}

TEST(PdfWriter, WriteErrorsStay) {
  size_t before = openFiles();
  // Opening /dev/full works but writing to it fails for lack of space. newPDF still succeeds
  // because the header and font only reach the buffer; the flush at the end of AddPage is the
  // first to fail.
  auto w = newPDF("/dev/full", opts("a4", "", "", 0.5, false, 72));
  ASSERT_TRUE(w.ok());
  Picture pic = quarters(200, 100);
  Status first = (*w)->AddPage(pic, "", {});
  ASSERT_FALSE(first.ok());
  EXPECT_FALSE((*w)->AddPage(pic, "", {}).ok());
  Status close = (*w)->Close("t");
  ASSERT_FALSE(close.ok());
  // Close returns the stored first error, not one of its own.
  EXPECT_EQ(close.error().message(), first.error().message());
  // The writer is still alive here, so this shows that Close itself released the descriptor after
  // the error.
  EXPECT_EQ(openFiles(), before);
  EXPECT_FALSE(newPDF("/nonexistent-dir/x.pdf", {}).ok());
}

// A flush that failed once keeps failing, even when the disk would take the
// bytes again: the document has a hole and must not look complete.
TEST(PdfWriter, FailedFlushIsSticky) {
  TempDir dir;
  std::string path = dir.file("cut.pdf");
  // The size limit and the signal setting apply to a whole process, so a child takes them and the
  // test process keeps its own.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // Ignoring SIGXFSZ lets a write beyond the limit fail with an error instead of ending the child.
  // The child leaves through _exit, which skips the exit handlers inherited from the test program,
  // and its codes 10 to 15 tell which step went wrong.
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit low = old;
    // Only the soft limit is lowered; with the hard limit unchanged the child may raise it again
    // below.
    low.rlim_cur = 4096;
    auto w = newPDF(path, opts("a4", "", "", 0.5, false, 300));
    if (!w) ::_exit(10);
    if (::setrlimit(RLIMIT_FSIZE, &low) != 0) ::_exit(11);
    if ((*w)->AddPage(quarters(1200, 800), "", {}).ok()) ::_exit(12);
    if (::setrlimit(RLIMIT_FSIZE, &old) != 0) ::_exit(13);
    // The limit is lifted by now and the small page would fit, so a failure here can only come
    // from the stored error.
    if ((*w)->AddPage(quarters(120, 80), "", {}).ok()) ::_exit(14);
    if ((*w)->Close("t").ok()) ::_exit(15);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Tells a normal exit from death by a signal, for which the exit status would mean nothing.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

#ifdef BRINDLEX_TEST_HOOKS
TEST(PdfWriter, OffsetsBeyondTenDigitsFail) {
  TempDir dir;
  size_t before = openFiles();
  auto w = newPDF(dir.file("huge.pdf"), opts("a4", "", "", 0.5, false, 72));
  ASSERT_TRUE(w.ok());
  // This page goes out with its true offsets; after the skip, the objects that Close writes lie
  // beyond the limit.
  ASSERT_TRUE((*w)->AddPage(quarters(200, 100), "", {}).ok());
  (*w)->testSkipBytes(9'999'999'999);
  Status s = (*w)->Close("t");
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().message().find("too large for a PDF 1.4 cross-reference table"), std::string::npos);
  EXPECT_EQ(openFiles(), before);

  // The catalog, the last object, exactly at the largest ten-digit offset:
  // written as always; one byte further fails.
  setVersionText("dev", "");
  // The bytes that precede the catalog in a document without pages: the 15-byte header, the font,
  // the page tree and the information object, which is number 4 here. The texts must match the
  // writer's output byte for byte, including the producer, or the catalog misses the intended
  // offset.
  const int64_t before2 = 15 + int64_t(std::string("3 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                                                   "/Encoding /WinAnsiEncoding >>\nendobj\n")
                                           .size()) +
                          int64_t(std::string("2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n").size()) +
                          int64_t(std::string("4 0 obj\n<< /Title (t) /Producer (Brindlex dev) >>\nendobj\n").size());
  // Only the counted position moves, so the file on disk stays small. With extra at 0 the catalog
  // starts at 9,999,999,999, with 1 it needs eleven digits.
  for (int64_t extra : {0, 1}) {
    auto v = newPDF(dir.file("edge.pdf"), opts("a4", "", "", 0.5, false, 72));
    ASSERT_TRUE(v.ok());
    (*v)->testSkipBytes(9'999'999'999 - before2 + extra);
    Status c = (*v)->Close("t");
    EXPECT_EQ(c.ok(), extra == 0) << extra;
    if (extra == 0) {
      std::string edge = testutil::readAll(dir.file("edge.pdf"));
      // Four objects and the free entry make 5. The table goes by object number, so the catalog
      // comes first after the free entry although it was written last.
      EXPECT_NE(edge.find("xref\n0 5\n0000000000 65535 f \n9999999999 00000 n \n"), std::string::npos) << edge;
    }
  }
}

#endif

}  // namespace
}  // namespace brindlex
