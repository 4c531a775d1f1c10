// The quality check through the real program, over JPEGs made with ImageMagick.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "core/media/maker_note_fixtures.h"
#include "internal/base/json.h"
#include "internal/base/runner.h"
#include "tests/harness.h"

namespace brindlex::e2e {
namespace {

const std::string kCode = "86420";

std::string tool(const std::vector<std::string>& argv) {
  auto r = runProgram(argv, std::chrono::seconds(120));
  EXPECT_TRUE(r.ok() && r->exitCode == 0) << argv[0] << ": " << (r.ok() ? r->err : r.error().message());
  return r.ok() ? r->out : "";
}

// A grey picture of w × h from a function of (x, y), through a PGM.
void grey(const std::string& out, int w, int h, const std::function<int(int, int)>& at) {
  std::string pgm = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) pgm.push_back(char(at(x, y)));
  spit(out + ".pgm", pgm);
  tool({"convert", out + ".pgm", "-quality", "95", "-sampling-factor", "2x2", "-colorspace", "sRGB", "-type",
        "TrueColor", out});
  std::filesystem::remove(out + ".pgm");
}

TEST(Quality, FlagsOverHTTP) {
#ifndef BRINDLEX_TEST_HOOKS
  GTEST_SKIP() << "counts renders and analyses through test headers; needs a test build (BRINDLEX_TEST_HOOKS)";
#endif
  setenv("BRINDLEX_TEST_QUALITY_STATS", "1", 1);
  TempDir d;
  std::string in = d.path() + "/in";
  std::filesystem::create_directories(in);
  // 98 % black, with a detailed strip.
  grey(in + "/black.jpg", 600, 400, [](int x, int y) { return x >= 588 ? ((x + y) % 2) * 255 : 0; });
  // A grey card whose samples deviate by 3 from 128.
  grey(in + "/card.jpg", 600, 400, [](int x, int y) { return ((x / 16 + y / 16) % 2) ? 131 : 125; });
  // Noise in blocks of 10 pixels: sharp edges, and detail that survives a blur.
  tool({"convert", "-size", "80x60", "xc:gray50", "+noise", "Random", "-colorspace", "Gray", "-scale", "1000%",
        "-quality", "92", in + "/noise.jpg"});
  tool({"convert", in + "/noise.jpg", "-blur", "0x8", "-quality", "92", in + "/blurred.jpg"});
  tool({"convert", "-size", "180x120", "xc:gray50", "+noise", "Random", in + "/small.jpg"});
  // A phone's 180 × 135 picture of sharp detail: tiles of 7 × 5 samples; and a small black one.
  tool({"convert", "-size", "180x135", "xc:gray50", "+noise", "Random", in + "/phone.jpg"});
  tool({"convert", "-size", "180x135", "xc:black", in + "/smalldark.jpg"});
  tool({"convert", "-size", "1x1", "xc:gray50", in + "/dot.jpg"});
  tool({"convert", "-size", "64x64", "xc:gray50", "+noise", "Random", in + "/noise.png"});
  spit(in + "/clip.mp4", "not really a video");
  spit(in + "/doc.pdf", "%PDF-1.4 not really");
  Served run({in}, kCode);
  ASSERT_FALSE(run.url.empty()) << run.err();

  struct Row {
    std::string f;
    std::string flag;  // "null" for no record
    std::string whyEnd;
  } rows[] = {
      {"black.jpg", "black", "black"},
      {"card.jpg", "blank", "no detail at all"},
      {"noise.jpg", "", ""},
      {"blurred.jpg", "blurry", "anywhere"},
      {"small.jpg", "", "too small to judge"},
      {"phone.jpg", "", "too small to judge"},
      {"smalldark.jpg", "black", "almost all black"},
      {"dot.jpg", "null", ""},
      {"noise.png", "null", ""},
      {"clip.mp4", "null", ""},
      {"doc.pdf", "null", ""},
      {"../in/noise.jpg", "null", ""},
      {"missing.jpg", "null", ""},
  };
  Json items = Json::array();
  for (const Row& r : rows) items.push_back({{"f", r.f}, {"r", 0}, {"d", ""}});
  auto reply = run.post("api/quality", {{"items", items}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  Json q = jsonOf(reply)["quality"];
  ASSERT_EQ(q.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); i++) {
    SCOPED_TRACE(rows[i].f + " " + q[i].dump());
    if (rows[i].flag == "null") {
      EXPECT_TRUE(q[i].is_null());
      continue;
    }
    ASSERT_TRUE(q[i].is_object());
    EXPECT_EQ(q[i]["flag"], rows[i].flag);
    std::string why = q[i].value("why", "");
    EXPECT_EQ(why.size() >= rows[i].whyEnd.size() ? why.substr(why.size() - rows[i].whyEnd.size()) : why,
              rows[i].whyEnd);
    EXPECT_EQ(q[i].contains("why"), !rows[i].whyEnd.empty());
  }
  EXPECT_EQ(q[4]["sharp"].get<double>(), 0);
  EXPECT_EQ(q[4]["sharpAF"].get<double>(), -1);

  // Mean and spread as ImageMagick measures the half-size grey picture.
  for (const char* f : {"black.jpg", "card.jpg", "noise.jpg", "blurred.jpg"}) {
    SCOPED_TRACE(f);
    std::string im = tool({"convert", in + "/" + f, "-colorspace", "Rec601Luma", "-scale", "50%", "-format",
                           "%[fx:mean*255] %[fx:standard_deviation*255]", "info:"});
    double mean = 0, sd = 0;
    ASSERT_EQ(sscanf(im.c_str(), "%lf %lf", &mean, &sd), 2) << im;
    size_t i = 0;
    while (rows[i].f != f) i++;
    EXPECT_NEAR(q[i]["mean"].get<double>(), mean, 1.0);
    EXPECT_NEAR(q[i]["spread"].get<double>(), sd, 1.0);
  }

  // A second check analyses nothing; a touched file is analysed again.
  // (Files without a record are tried again each time, so they stay out.)
  Json recorded = Json::array();
  for (size_t i = 0; i < std::size(rows); i++)
    if (rows[i].flag != "null") recorded.push_back(items[i]);
  items = recorded;
  auto once = run.post("api/quality", {{"items", items}});
  int64_t first = std::stoll(once.headers["x-brindlex-test-quality-analysed"]);
  auto again = run.post("api/quality", {{"items", items}});
  EXPECT_EQ(jsonOf(again)["quality"], jsonOf(once)["quality"]);
  EXPECT_EQ(std::stoll(again.headers["x-brindlex-test-quality-analysed"]), first);
  auto t = std::filesystem::last_write_time(in + "/noise.jpg");
  std::filesystem::last_write_time(in + "/noise.jpg", t + std::chrono::seconds(5));
  auto third = run.post("api/quality", {{"items", items}});
  EXPECT_EQ(std::stoll(third.headers["x-brindlex-test-quality-analysed"]), first + 1);

  EXPECT_EQ(run.get("api/quality").status, 405);
}

// The focus box comes from the camera's own maker note in the file: an OM
// System "AF point selected" area, which the metadata reader turns into a
// box, placed over a soft corner of an otherwise sharp picture.
TEST(Quality, FocusBoxOfTheFileDecidesOverHTTP) {
  using namespace testutil;
  TempDir d;
  std::string in = d.path() + "/in";
  std::filesystem::create_directories(in);
  // 480 × 480: a 240 × 240 half-size grid in tiles of 20; the smooth ramp
  // covers samples 0 to 99 of the top-left corner, noise the rest.
  std::mt19937 rng(11);
  grey(in + "/plain.jpg", 480, 480, [&](int x, int y) {
    int noise = int(rng() % 256);
    return (x < 200 && y < 200) ? 60 + x / 2 + y / 4 : noise;
  });
  std::string jpeg = readAll(in + "/plain.jpg");
  TiffBuilder le(false);
  // The area as fractions x1, y1, x2, y2 of the picture, each inside (0, 1).
  auto withArea = [&](std::pair<int32_t, int32_t> x1, std::pair<int32_t, int32_t> y1, std::pair<int32_t, int32_t> x2,
                      std::pair<int32_t, int32_t> y2) {
    std::string tiff =
        exifWithNote(false, {le.ascii(271, "OM Digital Solutions"), le.ascii(272, "OM-1")}, {}, [&](uint32_t) {
          return olympusNote(true, false, {olympusAFPoint(le, x1, y1, x2, y2)});
        });
    return jpeg.substr(0, 2) + exifSegment(tiff) + jpeg.substr(2);
  };
  spit(in + "/soft-af.jpg", withArea({1, 100}, {1, 100}, {3, 10}, {3, 10}));
  spit(in + "/sharp-af.jpg", withArea({6, 10}, {6, 10}, {9, 10}, {9, 10}));
  // exiftool reads the area from the file as the camera wrote it.
  std::string et = tool({"exiftool", "-s3", "-n", "-AFPointSelected", in + "/soft-af.jpg"});
  EXPECT_NE(et.find("0.3 0.3"), std::string::npos) << et;

  Served run({in}, kCode);
  ASSERT_FALSE(run.url.empty()) << run.err();
  Json items = Json::array();
  for (const char* f : {"plain.jpg", "soft-af.jpg", "sharp-af.jpg"}) items.push_back({{"f", f}, {"r", 0}, {"d", ""}});
  auto reply = run.post("api/quality", {{"items", items}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  Json q = jsonOf(reply)["quality"];
  ASSERT_EQ(q.size(), 3u) << reply.body;
  for (const Json& r : q) {
    ASSERT_TRUE(r.is_object()) << reply.body;
    EXPECT_GT(r["sharp"].get<double>(), 0.15) << r.dump();  // sharp somewhere in every copy
  }
  EXPECT_EQ(q[0]["flag"], "") << q[0].dump();  // without a box the sharpest tiles decide
  EXPECT_EQ(q[0]["sharpAF"].get<double>(), -1);
  EXPECT_EQ(q[1]["flag"], "blurry") << q[1].dump();
  EXPECT_EQ(q[1].value("why", ""), "nothing sharp at the focus point") << q[1].dump();
  EXPECT_GE(q[1]["sharpAF"].get<double>(), 0);
  EXPECT_LT(q[1]["sharpAF"].get<double>(), 0.15);
  EXPECT_EQ(q[2]["flag"], "") << q[2].dump();
  EXPECT_GE(q[2]["sharpAF"].get<double>(), 0.15);
}

}  // namespace
}  // namespace brindlex::e2e
