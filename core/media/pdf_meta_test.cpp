/*
 * Checks the PDF byte scan against small hand-written documents, a file larger than the scan
 * limit, failing reads, compressed object streams and the output of real PDF tools. Most tests
 * write a file, run pdfMeta on it and compare the result with expected values. Since a document
 * without a creation date falls back on the file's modification time, the tests that compare that
 * date fix both the time zone, through LocalZone, and the file time, through setMtime. The last
 * test takes pdfinfo's answers as a second opinion.
 */
#include "core/media/pdf_meta.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <regex>

#include <zlib.h>

#include "core/media/formats.h"
#include "core/media/media_test_util.h"
#include "internal/vfs/memfs_testing.h"
#include "internal/vfs/mount.h"

namespace brindlex {
namespace {

using testutil::TempDir;

// The modification-time rows run off UTC, so a wall clock read as UTC shows.
class LocalZone {
 public:
  // Sets TZ for the whole process and calls tzset, so that later localtime_r calls use the zone.
  // The old value is copied because setenv may invalidate the pointer that getenv returned.
  explicit LocalZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old, had_ = true;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  // Puts the old zone back, so tests that run later are not affected.
  ~LocalZone() {
    if (had_) ::setenv("TZ", old_.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::string old_;
  // Tells a TZ that was unset from one set to an empty string; the two are restored differently.
  bool had_ = false;
};

// 2023-11-14 22:13:20.123 UTC, 2023-11-15 03:43:20 in Kolkata.
constexpr int64_t kMtimeSec = 1700000000;
// Nanoseconds are cut, not rounded, to milliseconds: 123456789 ns becomes 123.
constexpr int64_t kMtimeMs = 1700000000123;
constexpr const char* kMtimeKolkata = "2023-11-15 03:43:20";

// Must run after the last write to the file, as writing moves the modification time. Access time,
// the first entry, gets the same value.
void setMtime(const std::string& path) {
  struct timespec ts[2] = {{kMtimeSec, 123456789}, {kMtimeSec, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, 0), 0);
}

// Zeros stand for facts the scan does not find. When t is -1, ts is ignored and the fixed Kolkata
// stamp is expected in its place.
struct Want {
  int pages = 0, w = 0, h = 0;
  int64_t t = 0;  // -1: the file's modification time
  std::string ts;
};

void expectMeta(const Meta& m, const Want& w, const std::string& name) {
  EXPECT_TRUE(m.Doc) << name;
  EXPECT_EQ(m.Pages, w.pages) << name;
  EXPECT_EQ(m.W, w.w) << name;
  EXPECT_EQ(m.H, w.h) << name;
  if (w.t == -1) {
    EXPECT_EQ(m.T, kMtimeMs) << name;
    EXPECT_EQ(m.TS, kMtimeKolkata) << name;
  } else {
    EXPECT_EQ(m.T, w.t) << name;
    EXPECT_EQ(m.TS, w.ts) << name;
  }
  // Fields that belong to photos and videos must stay untouched for a document.
  EXPECT_TRUE(m.Cam.empty() && !m.Video && m.AF.empty()) << name;
}

TEST(PdfMeta, HandWrittenDocuments) {
  LocalZone zone("Asia/Kolkata");
  TempDir dir;
  // As a number this is far above the largest double, about 1.8e308, so it cannot be converted and
  // counts as 0.
  std::string huge(400, '9');
  struct Case {
    std::string name, body;
    Want want;
  };
  // Of several /Count values the largest wins, so the order of the tree nodes does not matter. The
  // longer side of the first MediaBox becomes 1600 and the other is cut to an integer: 612 x 792
  // gives 1600 * 612 / 792 = 1236. A corner that is no valid number becomes 0, which leaves no
  // width and so no shape. Dates ignore the zone suffix and carry over: month 13 is January 2025,
  // and hour 99 adds four days and three hours.
  std::vector<Case> cases = {
      {"tree.pdf",
       "%PDF-1.4\n1 0 obj\n<< /Type /Pages /Kids [2 0 R] /Count 12 >>\nendobj\n"
       "2 0 obj\n<< /Type /Pages /Parent 1 0 R /Kids [] /Count 5 >>\nendobj\n"
       "3 0 obj\n<< /Type /Page /Parent 2 0 R >>\nendobj\n",
       {12, 0, 0, -1, ""}},
      {"kids first.pdf",
       "%PDF-1.4\n2 0 obj\n<< /Type /Pages /Parent 1 0 R /Kids [] /Count 5 >>\nendobj\n"
       "1 0 obj\n<< /Type /Pages /Kids [2 0 R] /Count 12 >>\nendobj\n",
       {12, 0, 0, -1, ""}},
      {"lines.pdf", "%PDF-1.4\n<< /Type /Pages\n/Kids [ 4 0 R\n5 0 R ]\n/Count 7\n>>\n", {7, 0, 0, -1, ""}},
      {"letter.pdf", "%PDF-1.7\n<< /Type /Page /MediaBox [0 0 612 792] >>\n<< /Type/Page/MediaBox[0 0 1 1] >>",
       {2, 1236, 1600, -1, ""}},
      {"a4land.pdf", "%PDF-1.4\n<</Type /Page /MediaBox [ 0 0 842 595 ] >>", {1, 1600, 1130, -1, ""}},
      {"flat.pdf", "%PDF-1.4\n<</Type /Page /MediaBox [0 0 0 792]>>", {1, 0, 0, -1, ""}},
      {"offset.pdf", "%PDF-1.4\n<</Type /Page /MediaBox [-10.5 -20 601.5 772]>>", {1, 1236, 1600, -1, ""}},
      {"badnum.pdf", "%PDF-1.4\n<</Type /Page /MediaBox [0 0 1.2.3 792]>>", {1, 0, 0, -1, ""}},
      {"hugenum.pdf", "%PDF-1.4\n<</Type /Page /MediaBox [0 0 " + huge + " 792]>>", {1, 0, 0, -1, ""}},
      {"hugecount.pdf",
       "%PDF-1.4\n<< /Type /Pages /Count 99999999999999999999 >>\n<< /Type /Page >>\n<< /Type /Page >>\n",
       {2, 0, 0, -1, ""}},
      {"zone.pdf", "%PDF-1.4\n<< /CreationDate (D:20240506101112+02'00') >>\n",
       {0, 0, 0, 1714990272000, "2024-05-06 10:11:12"}},
      {"year.pdf", "%PDF-1.4\n<< /CreationDate (D:2024) >>\n", {0, 0, 0, 1704067200000, "2024-01-01 00:00:00"}},
      {"month13.pdf", "%PDF-1.4\n<< /CreationDate(D:20241301990000Z) >>\n",
       {0, 0, 0, 1736046000000, "2025-01-05 03:00:00"}},
      {"month0.pdf", "%PDF-1.4\n<< /CreationDate (D:20240015) >>\n",
       {0, 0, 0, 1702598400000, "2023-12-15 00:00:00"}},
      {"binary.pdf", std::string("%PDF-1.5\n%\xE2\xE3\xCF\xD3\n\xFF\xFE<< /Type /Page\xA0/MediaBox [0 0 10 20] >>"),
       {1, 800, 1600, -1, ""}},
  };
  for (const Case& c : cases) {
    std::string p = dir.write(c.name, c.body);
    // After the write, so the rows without a creation date get the fixed time.
    setMtime(p);
    auto m = pdfMeta(p);
    ASSERT_TRUE(m.ok()) << c.name << ": " << m.error().message();
    expectMeta(*m, c.want, c.name);
  }

  // Not a PDF at all: a document and nothing more, not even a date.
  for (std::string body : {"hello, this is text\n", "%PDF", ""}) {
    std::string p = dir.write("notes.pdf", body);
    // "%PDF" lacks the dash of the five-byte signature, so it is turned away like plain text. The
    // scan returns before it looks at the modification time, which is why T stays 0.
    auto m = pdfMeta(p);
    ASSERT_TRUE(m.ok());
    EXPECT_TRUE(m->Doc);
    EXPECT_EQ(m->Pages, 0);
    EXPECT_EQ(m->T, 0);
    EXPECT_EQ(m->TS, "");
    EXPECT_EQ(m->W, 0);
  }

  // The row of the registry is this reader.
  const Format* f = formatOf(dir.file("tree.pdf"));
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(f->Meta);
  // tree.pdf is still in the directory from the table above, so the registry's function must give
  // the same 12 pages.
  auto m = f->Meta(dir.file("tree.pdf"));
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->Pages, 12);
}

TEST(PdfMeta, OnlyTheFirst32MiBAreSeen) {
  LocalZone zone("Asia/Kolkata");
  TempDir dir;
  std::string p = dir.write("big.pdf",
                            "%PDF-1.4\n<< /Type /Page /MediaBox [0 0 612 792] >>\n<< /Type /Page >>\n<< /Type /Page >>\n");
  // Extends the file to 100 MiB with zero bytes, which file systems with sparse files store as a
  // hole.
  ASSERT_EQ(::truncate(p.c_str(), 100LL << 20), 0);
  {
    int fd = ::open(p.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // At 40 MiB, past the limit: if it were read, the result would be 50 pages and a date in 2020.
    std::string tail = "<< /Type /Pages /Count 50 >> << /CreationDate (D:20200101) >>";
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), 40LL << 20), ssize_t(tail.size()));
    // Ten bytes before the limit, so only "<< /Type /" is seen and neither page pattern matches.
    // The three page objects at the start are counted, and the date comes from the file.
    std::string edge = "<< /Type /Pages /Count 70 >>";
    // Straddling the limit: its last bytes lie beyond it.
    ASSERT_EQ(::pwrite(fd, edge.data(), edge.size(), (32LL << 20) - 10), ssize_t(edge.size()));
    ::close(fd);
  }
  setMtime(p);
  auto m = pdfMeta(p);
  ASSERT_TRUE(m.ok());
  expectMeta(*m, {3, 1236, 1600, -1, ""}, "big.pdf");
}

TEST(PdfMeta, ReadFailureGivesTheError) {
  auto mem = std::make_shared<vfs::testing::MemBackend>();
  mem->put("/doc.pdf", "%PDF-1.4\n<< /Type /Page >>\n");
  vfs::Mount("/pdfmeta-mem", "mem", mem);
  // A good read first shows that the mount and the document work, so the failure below can only
  // come from the injected error.
  auto ok = pdfMeta("/pdfmeta-mem/doc.pdf");
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(ok->Pages, 1);
  mem->failOn("Read", Error("connection reset"));
  auto bad = pdfMeta("/pdfmeta-mem/doc.pdf");
  // Unmounted before the assertions on the failed read, so that one of them ending the test does
  // not leave the mount behind.
  vfs::Unmount("/pdfmeta-mem");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message().find("connection reset"), std::string::npos) << bad.error().message();
  EXPECT_FALSE(pdfMeta("/nonexistent/dir/x.pdf").ok());
}

// What pdfinfo says of a file: pages, the first page's size scaled as ours,
// and the creation date's digits before the zone.
struct InfoFacts {
  int pages = 0, w = 0, h = 0;
  std::string date;
};

// A line that pdfinfo does not print leaves its field at 0 or empty. The size is scaled and cut
// exactly as pdfMetaOf does it, so the integers can be compared without a tolerance.
InfoFacts pdfinfoFacts(const std::string& path) {
  std::string out = testutil::runTool({"pdfinfo", "-isodates", path});
  InfoFacts f;
  std::smatch mt;
  if (std::regex_search(out, mt, std::regex(R"(Pages:\s+(\d+))"))) f.pages = std::stoi(mt[1]);
  if (std::regex_search(out, mt, std::regex(R"(Page size:\s+([\d.]+) x ([\d.]+) pts)"))) {
    double w = std::stod(mt[1]), h = std::stod(mt[2]);
    if (h > w) f.w = int(1600 * w / h), f.h = 1600;
    else f.w = 1600, f.h = int(1600 * h / w);
  }
  if (std::regex_search(out, mt, std::regex(R"(CreationDate:\s+(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d))")))
    f.date = mt[1].str() + "-" + mt[2].str() + "-" + mt[3].str() + " " + mt[4].str() + ":" + mt[5].str() + ":" +
             mt[6].str();
  return f;
}

// compressBound gives the worst-case size, so the buffer cannot be too small. compress2 then
// stores the real length in n, and the string is cut to it.
std::string deflated(const std::string& in) {
  uLongf n = compressBound(uLong(in.size()));
  std::string out(n, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(in.data()),
                      uLong(in.size()), 9),
            Z_OK);
  out.resize(n);
  return out;
}

// Wraps body as a compressed object stream. With indirectLength the length is a reference to
// another object, which the scan does not follow; it has to find the end by looking for endstream.
// /N and /First are filler, as the scan reads the content as text and uses neither.
std::string objStm(int num, const std::string& body, bool indirectLength = false) {
  std::string z = deflated(body);
  std::string len = indirectLength ? "99 0 R" : std::to_string(z.size());
  return std::to_string(num) + " 0 obj\n<< /Type /ObjStm /N 1 /First 0 /Length " + len +
         " /Filter /FlateDecode >>\nstream\n" + z + "\nendstream\nendobj\n";
}

// What object streams hold is seen as far as the size limit of the scan
// reaches: their inflated bytes count toward one 32 MiB budget together.
TEST(PdfMeta, ObjectStreamsWithinTheLimit) {
  TempDir dir;
  // Holds both a page count and a date, so a row shows by either whether the stream was read.
  const std::string tree = "<< /Type /Pages /Kids [] /Count 7 >> << /CreationDate (D:20240506101112) >>";
  struct Case {
    std::string name, body;
    int pages;
    std::string ts;
  } cases[] = {
      {"one.pdf", "%PDF-1.5\n" + objStm(1, tree), 7, "2024-05-06 10:11:12"},
      {"indirect length.pdf", "%PDF-1.5\n" + objStm(1, tree, true), 7, "2024-05-06 10:11:12"},
      {"plain first.pdf", "%PDF-1.5\n<< /CreationDate (D:2020) >>\n" + objStm(1, tree), 7, "2020-01-01 00:00:00"},
      {"bomb first.pdf", "%PDF-1.5\n" + objStm(1, std::string(33'554'432, ' ')) + objStm(2, tree), 0, ""},
      {"damaged.pdf", "%PDF-1.5\n1 0 obj\n<< /Type /ObjStm /Filter /FlateDecode >>\nstream\nnot zlib\nendstream\n",
       0, ""},
      {"other filter.pdf",
       "%PDF-1.5\n1 0 obj\n<< /Type /ObjStm /Filter /LZWDecode >>\nstream\n" + deflated(tree) + "\nendstream\n", 0,
       ""},
  };
  // An empty ts means that the date inside the stream must not appear. The 32 MiB of spaces use up
  // the whole budget, so the stream after them is never inflated. The LZWDecode row really holds
  // deflate data, which shows that the filter's name decides. In the plain-first row the date
  // outside the stream wins, yet the 7 pages still come from inside.
  for (const Case& c : cases) {
    std::string p = dir.write(c.name, c.body);
    auto m = pdfMeta(p);
    ASSERT_TRUE(m.ok()) << c.name;
    EXPECT_EQ(m->Pages, c.pages) << c.name;
    if (!c.ts.empty()) EXPECT_EQ(m->TS, c.ts) << c.name;
    else EXPECT_NE(m->TS.substr(0, 4), "2024") << c.name;
  }
}

TEST(PdfMeta, DocumentsOfOtherProducersAgreeWithPdfinfo) {
  for (const char* tool : {"gs", "qpdf", "pdfinfo", "pdftocairo"})
    if (!testutil::haveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  LocalZone zone("Asia/Kolkata");
  TempDir dir;
  // Three Letter pages with a date in zone +01'00'. The expected 1672628645000 is 03:04:05 taken
  // as UTC, since the scan drops the zone.
  std::string ps = dir.write("three.ps",
                             "%!PS\n[ /CreationDate (D:20230102030405+01'00') /Title (Three) /DOCINFO pdfmark\n"
                             "<< /PageSize [612 792] >> setpagedevice\n"
                             "1 1 3 { newpath 100 100 moveto 300 400 lineto stroke showpage } for\n");
  std::string gsPdf = dir.file("gs.pdf");
  testutil::runTool({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-sOutputFile=" + gsPdf, ps});
  std::string qpdfPdf = dir.file("qpdf.pdf"), streams = dir.file("streams.pdf"), cairo = dir.file("cairo.pdf");
  testutil::runTool({"qpdf", gsPdf, qpdfPdf});
  // Moves objects into compressed object streams, so this row passes only if they are inflated.
  testutil::runTool({"qpdf", "--object-streams=generate", gsPdf, streams});
  testutil::runTool({"pdftocairo", "-pdf", gsPdf, cairo});
  // Sets the file time on all four outputs: a scan that misses the creation date would then show
  // the Kolkata stamp of 2023-11-15, which differs from the expected 2023-01-02.
  for (const std::string& p : {gsPdf, qpdfPdf, streams, cairo}) setMtime(p);

  struct Case {
    std::string path;
    Want want;
    bool agrees;  // whether the patterns can see what pdfinfo sees
  };
  std::vector<Case> cases = {
      {gsPdf, {3, 1236, 1600, 1672628645000, "2023-01-02 03:04:05"}, true},
      // Sorted keys put /Count before /Type: the page objects are counted.
      {qpdfPdf, {3, 1236, 1600, 1672628645000, "2023-01-02 03:04:05"}, true},
      // The page tree, the pages and the information in object streams.
      {streams, {3, 1236, 1600, 1672628645000, "2023-01-02 03:04:05"}, true},
  };
  for (const Case& c : cases) {
    auto m = pdfMeta(c.path);
    ASSERT_TRUE(m.ok()) << c.path;
    expectMeta(*m, c.want, c.path);
    // The fixed values were checked just above; this second comparison ties them to an independent
    // reader of the same file.
    InfoFacts f = pdfinfoFacts(c.path);
    if (c.agrees) {
      EXPECT_EQ(m->Pages, f.pages) << c.path;
      EXPECT_EQ(m->W, f.w) << c.path;
      EXPECT_EQ(m->H, f.h) << c.path;
      EXPECT_EQ(m->TS, f.date) << c.path;
    }
  }
  // Cairo writes its own date; whatever it is, ours reads it as pdfinfo does.
  auto m = pdfMeta(cairo);
  ASSERT_TRUE(m.ok());
  InfoFacts f = pdfinfoFacts(cairo);
  EXPECT_EQ(m->Pages, 3);
  EXPECT_EQ(m->Pages, f.pages);
  EXPECT_EQ(m->W, f.w);
  EXPECT_EQ(m->H, f.h);
  // Without a date from pdfinfo there is nothing to compare, since ours would then be the file's
  // modification time.
  if (!f.date.empty()) {
    EXPECT_EQ(m->TS, f.date);
  }
}

}  // namespace
}  // namespace brindlex
