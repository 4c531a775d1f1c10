/*
 * Runs the parsers of the video options over tables of accepted and refused texts, comparing error
 * messages word for word, and checks the offered frame sizes. The frame tests lay one-coloured
 * pictures into a 320×240 frame and read single pixels back, so the colour at a point tells
 * whether a bar or the picture lies there.
 */
#include "core/export/video_opts.h"

#include <gtest/gtest.h>

#include "core/imaging/framing.h"

namespace brindlex {
namespace {

struct timesCase {
  int n;
  int dwell;
  std::string changes;
  std::vector<int64_t> want;  // empty when err is set
  std::string err;
};

TEST(SlideTimes, Table) {
  // Picture numbers count from 1, so "3:400ms" changes the third value. A time without a unit is
  // in milliseconds, and the bounds 40 and 3600000 are themselves allowed. In "2:30, abc" both
  // entries are bad, and the error names the first.
  const std::vector<timesCase> cases = {
      {10, 3000, "3:400ms, 7:2s", {3000, 3000, 400, 3000, 3000, 3000, 2000, 3000, 3000, 3000}, ""},
      {5, 0, "", {3000, 3000, 3000, 3000, 3000}, ""},
      {3, -5, "", {3000, 3000, 3000}, ""},
      {6, 1000, "5 = 1.5 s", {1000, 1000, 1000, 1000, 1500, 1000}, ""},
      {3, 1000, " 2 =1.5s ;\n\n3:40", {1000, 1500, 40}, ""},
      {2, 1000, "1:500; 1:700", {700, 1000}, ""},
      {2, 1000, ",,; ,", {1000, 1000}, ""},
      {1, 1000, "1:3600000ms", {3600000}, ""},
      {1, 1000, "1:40.9", {40}, ""},
      {3, 1000, "2:30", {}, "\"2:30\": from 40 ms to an hour"},
      {3, 1000, "2:3600001", {}, "\"2:3600001\": from 40 ms to an hour"},
      {3, 1000, "2:1.2.3s", {}, "\"2:1.2.3s\": from 40 ms to an hour"},
      {10, 1000, "0:1s", {}, "\"0:1s\": there are 10 pictures"},
      {10, 1000, "11:1s", {}, "\"11:1s\": there are 10 pictures"},
      {10, 1000, "abc", {}, "\"abc\": write picture:time, like 3:400ms or 7:2s"},
      {10, 1000, " 3:2h ", {}, "\"3:2h\": write picture:time, like 3:400ms or 7:2s"},
      {10, 1000, "-1:2s", {}, "\"-1:2s\": write picture:time, like 3:400ms or 7:2s"},
      {10, 1000, "2:30, abc", {}, "\"2:30\": from 40 ms to an hour"},
  };
  for (const auto& c : cases) {
    VideoOpts o;
    o.Dwell = c.dwell;
    o.Changes = c.changes;
    auto r = slideTimes(c.n, o);
    if (c.err.empty()) {
      ASSERT_TRUE(r.ok()) << c.changes << ": " << r.error().message();
      EXPECT_EQ(*r, c.want) << c.changes;
    } else {
      ASSERT_FALSE(r.ok()) << c.changes;
      EXPECT_EQ(r.error().message(), c.err);
    }
  }
}

TEST(ParseRes, Table) {
  struct resCase {
    std::string text;
    int w, h;  // 0 when refused
  };
  const std::vector<resCase> cases = {
      {"1920x1080", 1920, 1080}, {"1920X1080", 1920, 1080}, {"64x8192", 64, 8192},
      {"8192x64", 8192, 64},     {"1921x1080", 0, 0},       {"62x1080", 0, 0},
      {"8194x1080", 0, 0},       {"1920x1081", 0, 0},       {"1920", 0, 0},
      {"", 0, 0},                {"big", 0, 0},             {"+1920x1080", 0, 0},
      {"1920x1080x2", 0, 0},     {" 1920x1080", 0, 0},      {"0x0", 0, 0},
  };
  for (const auto& c : cases) {
    auto r = parseRes(c.text);
    // A width of 0 marks a text that must be refused, which works because no accepted size is
    // below 64.
    if (c.w) {
      ASSERT_TRUE(r.ok()) << c.text;
      EXPECT_EQ(*r, std::pair(c.w, c.h));
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error().message(), "resolution \"" + c.text + "\": WIDTHxHEIGHT, even numbers, 64 to 8192");
    }
  }
}

TEST(Resolutions, OfferedInOrderWithTheirKeys) {
  const auto& list = resolutions();
  ASSERT_EQ(list.size(), 14u);
  EXPECT_EQ(list.front().Res, "3840x2160");
  EXPECT_EQ(list[2].Label, "Full HD 1920×1080 (16:9)");
  EXPECT_EQ(list.back().Res, "7680x4320");
  EXPECT_EQ(list.back().Use, "8K TVs (large files; not every player)");
  // Each offered size has to pass the same parser as a typed one, so an odd or too large entry in
  // the list fails here.
  for (const auto& r : list) EXPECT_TRUE(parseRes(r.Res).ok()) << r.Res;
  // The comparison is on the JSON text, so the order of the keys counts as well as their values.
  EXPECT_EQ(jsonCompact(resolutionJSON(list[3])),
            R"x({"Res":"1280x720","Label":"HD 1280×720 (16:9)","Use":"small files: email, messaging"})x");
}

// Fills a raster with one colour, four bytes to a pixel in the order red, green, blue, alpha; at
// reads them back in that order.
Picture flat(int w, int h, Color8 c) {
  auto p = newRaster(w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint8_t* px = (*p)->row(y) + x * 4;
      px[0] = c.r, px[1] = c.g, px[2] = c.b, px[3] = c.a;
    }
  return Picture(*p);
}

Color8 at(const Picture& p, int x, int y) {
  const uint8_t* px = p->row(y) + x * 4;
  return {px[0], px[1], px[2], px[3]};
}

TEST(VideoFrame, PadsWithBlackForTransparentOrNoFillAndCropsForFill) {
  // At 4:1 the picture is wider than the 4:3 frame. Fitted, it shrinks to 320×80 and leaves bars
  // of 80 rows above and below, so (5, 5) lies in a bar and (160, 120) in the picture.
  Picture wide = flat(400, 100, {200, 50, 50, 255});
  for (std::string kind : {"", "transparent"}) {
    VideoOpts o;
    o.fill.Kind = kind;
    auto f = videoFrame(wide, 320, 240, {}, o);
    ASSERT_TRUE(f.ok()) << f.error().message();
    EXPECT_EQ((*f)->width, 320);
    EXPECT_EQ((*f)->height, 240);
    EXPECT_EQ(at(*f, 5, 5), (Color8{0, 0, 0, 255})) << kind;      // a bar
    EXPECT_EQ(at(*f, 160, 120), (Color8{200, 50, 50, 255})) << kind;  // the picture
  }
  // A small picture is enlarged to the frame.
  VideoOpts o;
  // 80×60 has the frame's own shape, so once enlarged four times it leaves no bars; without
  // enlarging, the corner at (2, 2) would be black.
  auto f = videoFrame(flat(80, 60, {10, 200, 10, 255}), 320, 240, {}, o);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(at(*f, 2, 2), (Color8{10, 200, 10, 255}));
  // With place "fill" the frame is covered by the picture.
  o.Place = "fill";
  // To cover the height of 240 the picture grows to 960×240 and loses its sides, so the corner
  // that was a bar before now shows its colour.
  f = videoFrame(wide, 320, 240, {}, o);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(at(*f, 2, 2), (Color8{200, 50, 50, 255}));
  EXPECT_EQ((*f)->width, 320);
}

}  // namespace
}  // namespace brindlex
