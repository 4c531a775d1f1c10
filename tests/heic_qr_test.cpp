// HEIC photos through /img/ under each tools mode, and the QR routes, over
// the real program.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "internal/base/json.h"
#include "internal/base/runner.h"
#include "tests/harness.h"

namespace brindlex::e2e {
namespace {

// Makes pictures with outside tools, starts the real program on a temporary photo folder and
// checks its HTTP replies. One test fetches a HEIC photo at three sizes under several mixes of the
// -tools option and PATH. The other has an independent reader decode the QR codes the program
// draws, then posts pictures to the scan route. Both fail, not skip, when a needed tool is
// missing, and each program run gets its own settings folder.
void tool(const std::vector<std::string>& argv) {
  auto r = runProgram(argv, std::chrono::seconds(60));
  ASSERT_TRUE(r.ok() && r->exitCode == 0) << argv[0] << ": " << (r ? r->err : r.error().message());
}

bool haveAll(std::initializer_list<const char*> tools) {
  for (const char* t : tools)
    if (lookPath(t).empty()) return false;
  return true;
}

TEST(HeicImg, ServedUnderEachMode) {
  if (!haveAll({"convert", "exiftool", "heif-enc", "heif-convert", "ffmpeg"}))
    GTEST_FAIL() << "imagemagick, exiftool, libheif-examples or ffmpeg missing (scripts/setup installs them)";
  TempDir photos, onlyFF, none;
  std::string jpg = photos.path() + "/src.jpg.tmp";
  // The file name ends in .tmp, so the jpg: prefix has to tell convert which format to write.
  tool({"convert", "-size", "640x480", "gradient:red-blue", "jpg:" + jpg});
  // With -n exiftool takes 6 as the raw tag value, not as a description to look up.
  tool({"exiftool", "-q", "-overwrite_original", "-n", "-Orientation=6", jpg});
  tool({"heif-enc", "-q", "90", "-o", photos.path() + "/IMG_0001.HEIC", jpg});
  std::filesystem::remove(jpg);
  // A PATH of this one folder offers ffmpeg and nothing else, so heif-convert can't be found there
  // even though the machine has it.
  std::filesystem::create_symlink(lookPath("ffmpeg"), onlyFF.path() + "/ffmpeg");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string path;
    int status;
    // Looked for in the reply only when status is not 200; the cases that succeed leave it empty.
    std::string body;
  } cases[] = {
      {"auto", {}, getenv("PATH"), 200, ""},
      {"builtin", {"-tools", "builtin"}, getenv("PATH"), 200, ""},
      {"auto, only ffmpeg", {}, onlyFF.path(), 200, ""},
      {"external, nothing", {"-tools", "external"}, none.path(), 415,
       "no HEIF decoder installed (brindlex deps: libheif's heif-convert or ffmpeg; -tools auto uses Brindlex's own)"},
  };
  for (auto& c : cases) {
    TempDir cfg;
    SignedIn s(photos.path(), c.args, {{"PATH", c.path}, {"XDG_CONFIG_HOME", cfg.path()}});
    ASSERT_FALSE(s.url.empty()) << c.name << ": " << s.p->err();
    for (const char* size : {"thumb", "preview", "full"}) {
      auto r = s.call("GET", std::string("img/IMG_0001.HEIC?s=") + size);
      EXPECT_EQ(r.status, c.status) << c.name << " " << size << ": " << r.body;
      if (c.status == 200) {
        EXPECT_EQ(r.headers["content-type"], "image/jpeg") << c.name << " " << size;
        // FF D8 is the marker that opens a JPEG, so the bytes are checked as well as the declared
        // type.
        EXPECT_EQ(r.body.substr(0, 2), "\xFF\xD8") << c.name << " " << size;
      } else {
        EXPECT_NE(r.body.find(c.body), std::string::npos) << c.name << " " << size << ": " << r.body;
      }
    }
  }
}

TEST(QRRoutes, DrawAndScan) {
  if (!haveAll({"qrencode", "zbarimg", "rsvg-convert"}))
    GTEST_FAIL() << "qrencode, zbar-tools or librsvg2-bin missing (scripts/setup installs them)";
  TempDir photos, d;
  TempDir cfg;
  SignedIn s(photos.path(), {}, {{"XDG_CONFIG_HOME", cfg.path()}});
  ASSERT_FALSE(s.url.empty()) << s.p->err();
  // Each pair is the percent-encoded query and the text the drawn code must hold. %40app arrives
  // as @app, a short form the route expands to a full address; %C3%A8 is the UTF-8 form of è, so
  // the last pair covers text beyond ASCII.
  for (auto [t, want] : {std::pair{"K7PX-3MQ9", "K7PX-3MQ9"}, {"%40app", "https://brindlex.app/get"},
                         {"Cr%C3%A8me%20br%C3%BBl%C3%A9e", "Crème brûlée"}}) {
    auto r = s.call("GET", std::string("api/qr?t=") + t);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.headers["content-type"], "image/svg+xml");
    EXPECT_EQ(r.headers["cache-control"], "private, max-age=3600");
    std::string svg = d.path() + "/c.svg", png = d.path() + "/c.png";
    std::ofstream(svg) << r.body;
    tool({"rsvg-convert", "-o", png, svg});
    // --raw drops the symbology prefix; the whole output must equal want, with no newline after
    // it.
    auto z = runProgram({"zbarimg", "--raw", "-q", "-Sbinary", png}, std::chrono::seconds(60));
    ASSERT_TRUE(z.ok());
    EXPECT_EQ(z->out, want);
  }
  auto small = s.call("GET", "api/qr?t=K7PX-3MQ9&s=1"), big = s.call("GET", "api/qr?t=K7PX-3MQ9&s=100"),
       plain = s.call("GET", "api/qr?t=K7PX-3MQ9&s=x");
  // Skips the 7 characters of the attribute's opening, so atoi starts at the first digit and stops
  // at whatever follows the number.
  auto width = [](const std::string& svg) { return std::atoi(svg.c_str() + svg.find("width=\"") + 7); };
  // Measured against s=1, s=100 comes out 40 times as wide, so large values are capped; s=x, not a
  // number, gives 8 times.
  EXPECT_EQ(width(big.body), width(small.body) * 40);
  EXPECT_EQ(width(plain.body), width(small.body) * 8);
  // Just outside both ends of the allowed length: no text at all, and 1001 characters.
  for (std::string q : {std::string("api/qr"), "api/qr?t=" + std::string(1001, 'a')}) {
    auto r = s.call("GET", q);
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.body.find("text: 1 to 1000 characters"), std::string::npos) << r.body;
  }
  auto get = s.call("GET", "api/qr/scan");
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(get.body, "POST a picture\n");
  std::string png = d.path() + "/scan.png";
  tool({"qrencode", "-s", "5", "-o", png, "Come to k7pxmq39"});
  std::ifstream in(png, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto scan = s.call("POST", "api/qr/scan", bytes);
  ASSERT_EQ(scan.status, 200);
  auto j = jsonDecode(scan.body);
  ASSERT_TRUE(j.ok());
  EXPECT_EQ((*j)["found"], true);
  EXPECT_EQ((*j)["text"], "Come to k7pxmq39");
  // A successful scan does not by itself fill code: this text comes back whole while code stays
  // empty.
  EXPECT_EQ((*j)["code"], "");
  // A PNG signature and a header chunk declaring 60000 × 60000 pixels (0xEA60 each way), with no
  // image data behind it. The length 25 is 4 for the size, 4 for the name, 13 of data and 4 of
  // checksum; it must be given because the literal holds zero bytes.
  std::string huge = "\x89PNG\r\n\x1A\n" + std::string("\0\0\0\x0dIHDR\0\0\xEA\x60\0\0\xEA\x60\x08\x02\0\0\0\0\0\0\0", 25);
  for (const std::string& body : {huge, std::string("garbage")}) {
    auto r = s.call("POST", "api/qr/scan", body);
    EXPECT_EQ(r.status, 200);
    // Position 1 is right after the opening brace, so found must be the first key.
    EXPECT_EQ(r.body.find("\"found\":false"), 1u) << r.body;
  }
}

}  // namespace
}  // namespace brindlex::e2e
