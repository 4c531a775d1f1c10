/*
 * Draws codes with qrSVG and reads them back through outside tools, reads codes made by other
 * tools with qrRead, and picks show codes out of texts with codeIn. The first test rasterises the
 * SVG and samples its modules, so it judges the picture and not the path text. Tests that need the
 * tools fail, rather than skip, when one is absent. The huge-picture test needs the decode counter
 * of the test hooks.
 */
#include "core/media/qr.h"

#include <gtest/gtest.h>

#include "core/imaging/png_codec.h"
#include "core/media/media_test_util.h"
#include "internal/base/runner.h"

namespace brindlex {
namespace {

using testutil::TempDir;

bool haveTools() {
  for (const char* t : {"qrencode", "zbarimg", "rsvg-convert", "cjpeg", "heif-enc", "convert"})
    if (!testutil::haveTool(t)) return false;
  return true;
}

// A tool that cannot run or exits with an error gives "<unread>", so the comparison with the
// expected text fails with a value that explains itself. Just one trailing newline, the one
// zbarimg adds, is dropped.
std::string zbarRead(const std::string& png) {
  auto r = runProgram({"zbarimg", "--raw", "-q", "-Sbinary", png}, std::chrono::seconds(60));
  if (!r || r->exitCode != 0) return "<unread>";
  std::string out = r->out;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Modules across of the symbol Debian's qrencode makes at a level, with the
// smallest version the text allows from minVersion on.
int qrencodeModules(const TempDir& d, const std::string& text, char level, int minVersion = 0) {
  std::string png = d.file(std::string("ref-") + level + ".png");
  // No margin and one pixel a module, so the width of the PNG is the module count itself.
  std::vector<std::string> argv = {"qrencode", "-l", std::string(1, level), "-m", "0", "-s", "1", "-o", png};
  if (minVersion) argv.insert(argv.end(), {"-v", std::to_string(minVersion)});
  argv.push_back(text);
  testutil::runTool(argv);
  auto p = decodePNG(testutil::readAll(png));
  return p ? (*p)->width : 0;
}

// The row buffer holds 4096 RGBA pixels, so the picture must be no wider than that. Red alone is
// compared, which is enough for black on white.
bool darkAt(const Image& p, int x, int y) {
  uint8_t px[4 * 4096];
  rowToRGBA(p, y, px);
  return px[4 * x] < 128;
}

// The error-correction level in the two top bits of the format information
// beside the upper left finder (row 8, columns 0 and 1), unmasked.
char levelAt(const Image& p, int scale, int margin) {
  // Samples the middle of a module, away from edges that rendering may blur; at scale 1 the offset
  // is 0.
  auto bit = [&](int mx, int my) { return darkAt(p, (margin + mx) * scale + scale / 2, (margin + my) * scale + scale / 2); };
  // The mask has 1 and then 0 in these two bits, so only the first is flipped. A light module at
  // column 0 and a dark one at column 1 give 1 and 1, index 3, which is Q.
  int b14 = bit(0, 8) ^ 1, b13 = bit(1, 8);
  return "MLHQ"[b14 << 1 | b13];
}

TEST(QR, DrawnCodesReadBackAndPickTheHighestLevelOfTheirVersion) {
  if (!haveTools()) GTEST_FAIL() << "qrencode, zbar-tools, librsvg2-bin, cjpeg, heif-enc or imagemagick missing";
  std::string thousand;
  // The running number keeps the text from repeating exactly; the cut below then makes it 1000
  // bytes, the longest text qrSVG takes.
  for (int i = 0; thousand.size() < 1000; i++) thousand += "Zeile " + std::to_string(i) + "; ";
  thousand.resize(1000);
  const std::string texts[] = {"K7PX-3MQ9", "https://brindlex.app/get", "0123456789012345", "HELLO WORLD 42",
                               "Crème brûlée à Noël", thousand};
  for (const std::string& text : texts) {
    TempDir d;
    auto svg = qrSVG(text, 4);
    ASSERT_TRUE(svg.ok()) << svg.error().message();
    std::string png = d.file("code.png");
    testutil::runTool({"rsvg-convert", "-o", png, d.write("code.svg", *svg)});
    EXPECT_EQ(zbarRead(png), text);
    auto pic = decodePNG(testutil::readAll(png));
    ASSERT_TRUE(pic.ok());
    // The SVG has 4 pixels a module and 4 light modules on each side: a symbol of 21 modules is
    // (21 + 8) × 4 = 116 pixels wide. The check after it catches a width that is not a multiple of
    // 4, which the division would hide.
    int modules = (*pic)->width / 4 - 8;
    ASSERT_EQ((modules + 8) * 4, (*pic)->width);
    EXPECT_EQ(modules, qrencodeModules(d, text, 'M')) << text;
    char want = 'M';
    // H is tried before Q, so the first level whose symbol is no larger than M's is the highest
    // that fits; if neither does, M stands.
    for (char level : {'H', 'Q'})
      if (qrencodeModules(d, text, level) == modules) {
        want = level;
        break;
      }
    EXPECT_EQ(levelAt(**pic, 4, 4), want) << text;
    // The reading of the level itself, on qrencode's own symbols.
    for (char level : {'L', 'M', 'Q', 'H'}) {
      // Version 40 has room for even the 1000 bytes at level H, so no reference fails for want of
      // space. The pictures made above are overwritten, and have no margin and one pixel a module,
      // hence the 1 and 0 given to levelAt.
      qrencodeModules(d, text, level, 40);
      auto ref = decodePNG(testutil::readAll(d.file(std::string("ref-") + level + ".png")));
      ASSERT_TRUE(ref.ok());
      EXPECT_EQ(levelAt(**ref, 1, 0), level);
    }
  }
}

TEST(QR, ModuleSizeAndTextLimits) {
  auto one = qrSVG("K7PX-3MQ9", 1);
  ASSERT_TRUE(one.ok());
  int modules = 0;
  // The 7 skips the length of the search string itself. At scale 1 the width is the modules plus 8
  // for the margins, so the sizes below need no fixed module count.
  sscanf(one->c_str() + one->find("width=\"") + 7, "%d", &modules);
  modules -= 8;
  // Each pair is the scale asked for and the scale drawn: 100 is capped at 40, -5 becomes 1, and 2
  // is kept.
  for (auto [s, px] : {std::pair{8, 8}, {1, 1}, {100, 40}, {-5, 1}, {2, 2}}) {
    auto svg = qrSVG("K7PX-3MQ9", s);
    ASSERT_TRUE(svg.ok());
    EXPECT_NE(svg->find("width=\"" + std::to_string((modules + 8) * px) + "\""), std::string::npos) << s;
  }
  for (std::string bad : {std::string(), std::string(1001, 'a')}) {
    auto r = qrSVG(bad, 8);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "text: 1 to 1000 characters");
  }
  EXPECT_TRUE(qrSVG(std::string(1000, 'a'), 8).ok());
}

TEST(QR, ReadsPNGJPEGAndHEIF) {
  if (!haveTools()) GTEST_FAIL() << "qrencode, zbar-tools, librsvg2-bin, cjpeg, heif-enc or imagemagick missing";
  TempDir d;
  const std::string text = "join the show: k7px-3mq9 now";
  std::string png = d.file("c.png"), ppm = d.file("c.ppm"), jpg = d.file("c.jpg"), heic = d.file("c.heic");
  testutil::runTool({"qrencode", "-s", "6", "-o", png, text});
  testutil::runTool({"convert", png, ppm});
  testutil::runTool({"cjpeg", "-quality", "90", "-outfile", jpg, ppm});
  testutil::runTool({"heif-enc", "-q", "90", "-o", heic, jpg});
  for (const std::string& f : {png, jpg, heic}) {
    auto r = qrRead(testutil::readAll(f));
    ASSERT_TRUE(r.ok()) << f << ": " << r.error().message();
    EXPECT_EQ(*r, text) << f;
    EXPECT_EQ(codeIn(*r), "K7PX-3MQ9");
  }
  EXPECT_FALSE(qrRead("not a picture").ok());
}

// A PNG that declares 60000 × 60000 pixels never reaches the decoder.
TEST(QR, HugeDeclaredPictureIsRefusedBeforeDecoding) {
  std::string png = "\x89PNG\r\n\x1A\n";
  // The explicit lengths keep the zero bytes, at which a plain literal would end. Width and
  // height, 0xEA60 = 60000 each, land at bytes 16 and 20, where the decoder choice reads them, and
  // the 33 bytes in all are enough to count as a PNG.
  png += std::string("\0\0\0\x0dIHDR", 8);
  for (int k = 0; k < 2; k++) png += std::string("\0\0\xEA\x60", 4);
  png += std::string("\x08\x02\0\0\0", 5) + std::string(4, '\0');
  testQRReset();
  EXPECT_FALSE(qrRead(png).ok());
  EXPECT_EQ(testQRDecodes(), 0);
}

// A text that is nothing but the code may lack the hyphen; inside a longer text the hyphen is
// required, with a word boundary on both sides. So an extra letter at either end gives "", as do
// the digits 0 and 1, which the pattern leaves out.
TEST(QR, CodeIn) {
  struct Case {
    const char* text;
    const char* code;
  } cases[] = {
      {"K7PX-3MQ9", "K7PX-3MQ9"},
      {"  k7px3mq9\n", "K7PX-3MQ9"},
      {"Join at K7PX-3MQ9 tonight", "K7PX-3MQ9"},
      {"see https://x.test/k7px-3mq9.", "K7PX-3MQ9"},
      {"K7PX 3MQ9", ""},
      {"K7PX-3MQ0", ""},
      {"K1PX-3MQ9", ""},
      {"AK7PX-3MQ9", ""},
      {"K7PX-3MQ9B", ""},
      {"", ""},
  };
  for (auto& c : cases) EXPECT_EQ(codeIn(c.text), c.code) << c.text;
}

}  // namespace
}  // namespace brindlex
