/*
 * Checks the path from a TIFF block to a Meta, and the two text forms of Meta. captureTime and
 * rotateBox are run over tables of cases, finish on a hand-filled exifInfo, and parseExifTIFF on
 * blocks made by TiffBuilder. The expected times come from the C library instead of the code under
 * test. Box coordinates are compared within 1e-12 because sums such as 1 - 0.1 - 0.3 are not exact
 * in binary.
 */
#include "core/media/exif_info.h"

#include <gtest/gtest.h>

#include <ctime>

#include "core/media/media_test_util.h"
#include "internal/base/json.h"

namespace brindlex {
namespace {

using namespace testutil;

// timegm reads the fields as UTC whatever the machine's time zone, matching captureTime. A tm
// counts years from 1900 and months from 0.
int64_t utcMillis(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return int64_t(timegm(&tm)) * 1000;
}

// Values with NUL padding are built with an explicit length, since a plain literal would end at
// its first NUL. A bad sub-second such as "12a" loses only the fraction, while a bad date loses
// everything, even when the sub-second is good.
TEST(CaptureTime, ParsesAsUTCWithSubSeconds) {
  const int64_t base = utcMillis(2024, 5, 6, 10, 11, 12);
  struct {
    std::string dt, sub;
    int64_t ms;
    std::string text;
  } cases[] = {
      {"2024:05:06 10:11:12", "", base, "2024-05-06 10:11:12"},
      {"2024:05:06 10:11:12", "5", base + 500, "2024-05-06 10:11:12.5"},
      {"2024:05:06 10:11:12", "123456", base + 123, "2024-05-06 10:11:12.123"},
      {"2024:05:06 10:11:12", "0999", base + 100, "2024-05-06 10:11:12.099"},
      {"2024:05:06 10:11:12", "45", base + 450, "2024-05-06 10:11:12.45"},
      {"2024:05:06 10:11:12", "12a", base, "2024-05-06 10:11:12"},
      {"2024:05:06 10:11:12", "-5", base, "2024-05-06 10:11:12"},
      {"2024:05:06 10:11:12", std::string("7\0\0", 3), base + 700, "2024-05-06 10:11:12.7"},
      {"2024:05:06 10:11:12   ", "", base, "2024-05-06 10:11:12"},
      {std::string("2024:05:06 10:11:12\0", 20), "", base, "2024-05-06 10:11:12"},
      {"1969:12:31 23:59:59", "", -1000, "1969-12-31 23:59:59"},
      {"2024:02:29 00:00:00", "", utcMillis(2024, 2, 29, 0, 0, 0), "2024-02-29 00:00:00"},
      {"0000:00:00 00:00:00", "5", 0, ""},
      {"2023:02:29 00:00:00", "", 0, ""},
      {"2024:13:01 00:00:00", "", 0, ""},
      {"2024:05:06 24:00:00", "", 0, ""},
      {"2024:05:06 10:60:00", "", 0, ""},
      {"2024:05:06 10:11:60", "", 0, ""},
      {"2024:05:06 9:11:12", "", 0, ""},
      {"2024-05-06 10:11:12", "", 0, ""},
      {"2024:05:06T10:11:12", "", 0, ""},
      {" 2024:05:06 10:11:12", "", 0, ""},
      {"2024:05:06 10:11:12Z", "", 0, ""},
      {"", "", 0, ""},
  };
  for (const auto& c : cases) {
    auto [ms, text] = captureTime(c.dt, c.sub);
    // The inputs are streamed into the message because all rows share this one line.
    EXPECT_EQ(ms, c.ms) << c.dt << " / " << c.sub;
    EXPECT_EQ(text, c.text) << c.dt << " / " << c.sub;
  }
}

TEST(RotateBox, EveryOrientation) {
  // Four different numbers, so that a swapped axis or a wrong edge shows in the result.
  // Orientations 0 and 9 must return the box unchanged.
  AFBox b{0.1, 0.2, 0.3, 0.4};
  struct {
    int o;
    AFBox want;
  } cases[] = {
      {1, {0.1, 0.2, 0.3, 0.4}}, {2, {0.6, 0.2, 0.3, 0.4}}, {3, {0.6, 0.4, 0.3, 0.4}}, {4, {0.1, 0.4, 0.3, 0.4}},
      {5, {0.2, 0.1, 0.4, 0.3}}, {6, {0.4, 0.1, 0.4, 0.3}}, {7, {0.4, 0.6, 0.4, 0.3}}, {8, {0.2, 0.6, 0.4, 0.3}},
      {0, {0.1, 0.2, 0.3, 0.4}}, {9, {0.1, 0.2, 0.3, 0.4}},
  };
  for (const auto& c : cases) {
    AFBox r = rotateBox(c.o, b);
    EXPECT_NEAR(r.X, c.want.X, 1e-12) << c.o;
    EXPECT_NEAR(r.Y, c.want.Y, 1e-12) << c.o;
    EXPECT_NEAR(r.W, c.want.W, 1e-12) << c.o;
    EXPECT_NEAR(r.H, c.want.H, 1e-12) << c.o;
  }
}

TEST(Finish, SizeTimeCameraAndClippedBoxes) {
  exifInfo x;
  x.Make = "NIKON CORPORATION";
  x.Model = "NIKON Z 6_2";
  x.Serial = "301";
  x.DTO = "2024:05:06 10:11:12";
  x.SubSec = "45";
  // One box over the right edge, one wholly outside, and one over the top left corner, all in
  // stored orientation.
  x.AF = {{0.9, 0.1, 0.2, 0.1}, {1.2, 0.5, 0.1, 0.1}, {-0.05, -0.1, 0.2, 0.3}};

  // Orientation 6 is a quarter turn, so 6000 × 4000 is displayed as 4000 × 6000.
  Meta m = x.finish(6000, 4000, 6);
  EXPECT_EQ(m.W, 4000);
  EXPECT_EQ(m.H, 6000);
  // "45" is a decimal fraction, 0.45 s, and so 450 ms instead of 45.
  EXPECT_EQ(m.T, utcMillis(2024, 5, 6, 10, 11, 12) + 450);
  EXPECT_EQ(m.TS, "2024-05-06 10:11:12.45");
  EXPECT_EQ(m.Cam, "Z6ii");
  EXPECT_EQ(m.Shot, "Z6ii#301@2024:05:06 10:11:12.45");
  // Quarter turn: the first box is x 0.8, y 0.9, w 0.1, h 0.2, clipped to h
  // 0.1; the second lies wholly outside; the third is clipped at the origin.
  ASSERT_EQ(m.AF.size(), 2u) << m.String();
  EXPECT_NEAR(m.AF[0].X, 0.8, 1e-12);
  EXPECT_NEAR(m.AF[0].Y, 0.9, 1e-12);
  EXPECT_NEAR(m.AF[0].W, 0.1, 1e-12);
  EXPECT_NEAR(m.AF[0].H, 0.1, 1e-12);
  // Third box turned: x = 1 - (-0.1) - 0.3 = 0.8, y = -0.05, w 0.3, h 0.2.
  EXPECT_NEAR(m.AF[1].X, 0.8, 1e-12);
  // The top edge moves from -0.05 to 0 while the bottom stays at -0.05 + 0.2 = 0.15, which is then
  // the height.
  EXPECT_NEAR(m.AF[1].Y, 0.0, 1e-12);
  // The right edge, 0.8 + 0.3 = 1.1, is cut to 1, leaving 0.2.
  EXPECT_NEAR(m.AF[1].W, 0.2, 1e-12);
  EXPECT_NEAR(m.AF[1].H, 0.15, 1e-12);

  // finish is const and leaves the stored boxes alone, so the same x can be completed again with
  // another orientation.
  m = x.finish(6000, 4000, 1);
  EXPECT_EQ(m.W, 6000);
  EXPECT_EQ(m.H, 4000);
  ASSERT_EQ(m.AF.size(), 2u);
  EXPECT_NEAR(m.AF[0].X, 0.9, 1e-12);
  EXPECT_NEAR(m.AF[0].W, 0.1, 1e-12);  // clipped at the right edge
  EXPECT_NEAR(m.AF[1].X, 0, 1e-12);
  // Cut at the left: -0.05 + 0.2 = 0.15 remains of the width, and -0.1 + 0.3 = 0.2 of the height.
  EXPECT_NEAR(m.AF[1].W, 0.15, 1e-12);
  EXPECT_NEAR(m.AF[1].H, 0.2, 1e-12);

  // An unparsable time leaves T and TS empty; size and camera stay.
  x.DTO = "0000:00:00 00:00:00";
  m = x.finish(10, 20, 1);
  EXPECT_EQ(m.T, 0);
  EXPECT_EQ(m.TS, "");
  EXPECT_EQ(m.W, 10);
  EXPECT_EQ(m.Cam, "Z6ii");
}

TEST(ParseExifTIFF, PrimaryAndExifFacts) {
  // The same facts must come out of both byte orders. The first list goes into the primary
  // directory, the second into the Exif one. Width is stored as a short and height as a long, so
  // both integer sizes are read.
  for (bool big : {false, true}) {
    TiffBuilder t(big);
    std::string block = t.build({t.ascii(271, "  Canon  "), t.ascii(272, "Canon EOS R5 "), t.shortv(274, 8)},
                                {t.ascii(36867, "2024:05:06 10:11:12 "), t.ascii(37521, " 042 "),
                                 t.ascii(42033, " 0123 "), t.shortv(40962, 6000), t.longv(40963, 4000)});
    exifInfo x = parseExifTIFF(block);
    EXPECT_EQ(x.Orient, 8);
    EXPECT_EQ(x.Make, "Canon");
    EXPECT_EQ(x.Model, "Canon EOS R5");
    EXPECT_EQ(x.DTO, "2024:05:06 10:11:12 ");  // as stored
    EXPECT_EQ(x.SubSec, "042");
    EXPECT_EQ(x.Serial, "0123");
    EXPECT_EQ(x.pixW, 6000u);
    EXPECT_EQ(x.pixH, 4000u);
  }
  TiffBuilder t;
  // Orientation out of range, no Exif directory.
  exifInfo x = parseExifTIFF(t.build({t.shortv(274, 9), t.ascii(272, "X")}));
  // A refused orientation keeps the default and does not stop the tags after it from being read.
  EXPECT_EQ(x.Orient, 1);
  EXPECT_EQ(x.Model, "X");
  // Not TIFF, or a first directory that runs past the block.
  EXPECT_EQ(parseExifTIFF("JFIF").Orient, 1);
  // A TIFF header takes 8 bytes, the entry count 2 and each entry 12, so two entries need at least
  // 34. With 20 bytes the directory cannot be read, and not even the orientation is taken from it.
  std::string cut = t.build({t.shortv(274, 6), t.ascii(271, "Make")});
  EXPECT_EQ(parseExifTIFF(cut.substr(0, 20)).Orient, 1);
  EXPECT_EQ(parseExifTIFF(cut.substr(0, 20)).Make, "");
  // An Exif pointer to nowhere keeps the primary facts.
  std::string block = t.build({t.shortv(274, 3), t.longv(34665, 100000)});
  // Offset 100000 is far past the end of this block, so reading the second directory fails after
  // the orientation was stored.
  x = parseExifTIFF(block);
  EXPECT_EQ(x.Orient, 3);
  EXPECT_EQ(x.DTO, "");
}

TEST(MetaJSON, KeysInOrderEmptyOnesLeftOut) {
  EXPECT_EQ(jsonEncode(metaJson(Meta{})), "{}");
  Meta m;
  m.W = 4000;
  m.H = 6000;
  m.T = 1714990272500;
  m.TS = "2024-05-06 10:11:12.5";
  // Zeros inside a box are written, unlike zero fields of the Meta itself.
  m.AF = {{0, 0.25, 0.1, 1e-7}};
  m.Cam = "Z6ii";
  m.Shot = "Z6ii#301#10234";
  m.Video = true;
  m.Dur = 12.5;
  m.FPS = 29.97;
  m.Codec = "hevc";
  m.Mime = "video/mp4";
  m.Lat = -48.5;
  // Small numbers stay in plain decimals here, while 1e-7 above takes an exponent.
  m.Lon = 0.00001;
  m.Geo = "gps";
  m.Doc = true;
  m.Pages = 12;
  EXPECT_EQ(
      jsonEncode(metaJson(m)),
      R"({"w":4000,"h":6000,"t":1714990272500,"ts":"2024-05-06 10:11:12.5","af":[{"x":0,"y":0.25,"w":0.1,"h":1e-7}],)"
      R"("cam":"Z6ii","shot":"Z6ii#301#10234","video":true,"dur":12.5,"fps":29.97,"codec":"hevc",)"
      R"("mime":"video/mp4","lat":-48.5,"lon":0.00001,"geo":"gps","doc":true,"pages":12})");
  // Lat is still 0 and is left out even though Lon is set.
  Meta some;
  some.Lon = 2.5;
  some.Pages = 3;
  EXPECT_EQ(jsonEncode(metaJson(some)), R"({"lon":2.5,"pages":3})");
}

TEST(MetaString, GoVerbForm) {
  Meta m;
  // The two spaces surround the empty time text.
  EXPECT_EQ(m.String(), "0x0  af=[]");
  m.W = 4000;
  m.H = 6000;
  m.TS = "2024-05-06 10:11:12.5";
  // This form writes 1e-05 where the JSON form writes 0.00001.
  m.AF = {{0.8, 0.9, 0.1, 0.2}, {0, 1e-05, 0.5, 1}};
  EXPECT_EQ(m.String(), "4000x6000 2024-05-06 10:11:12.5 af=[{0.8 0.9 0.1 0.2} {0 1e-05 0.5 1}]");
}

}  // namespace
}  // namespace brindlex
