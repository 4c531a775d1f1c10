/*
 * Checks the reading of focus boxes, serials and shutter counts, from whole EXIF blocks down to
 * single tags. makerCases builds one block per note layout together with the expected result; the
 * first tests parse these blocks, and another writes them into JPEGs and compares our boxes with
 * those computed from exiftool's raw values. The later tests call the readers directly on one
 * tag's bytes to reach their limits, and vary make, signature and length to see which notes are
 * read at all. Boxes are fractions of the picture, compared in order by expectBoxes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <sstream>

#include "core/media/exif_info.h"
#include "core/media/maker_note_fixtures.h"
#include "core/media/meta.h"
#include "internal/base/gofmt.h"
#include "internal/base/json.h"

namespace brindlex {
namespace {

using namespace testutil;

void expectBoxes(const std::vector<AFBox>& got, const std::vector<AFBox>& want, const std::string& what) {
  // The size check must be fatal, because the loop indexes want by got's size. It leaves only this
  // function, so the calling test goes on to its next case.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); i++) {
    EXPECT_NEAR(got[i].X, want[i].X, 1e-12) << what << " box " << i << " x";
    EXPECT_NEAR(got[i].Y, want[i].Y, 1e-12) << what << " box " << i << " y";
    EXPECT_NEAR(got[i].W, want[i].W, 1e-12) << what << " box " << i << " w";
    EXPECT_NEAR(got[i].H, want[i].H, 1e-12) << what << " box " << i << " h";
  }
}

// These live at namespace scope, so the captureless lambdas below can use them.
const TiffBuilder BE(true), LE(false);
// A TIFF header whose first directory offset, 8, is the end of the data. Tests that pass raw tag
// bytes need a reader only for its byte order. The explicit length keeps the zero bytes.
constexpr std::string_view kBigHeader("MM\0*\0\0\0\x08", 8);
constexpr std::string_view kLittleHeader("II*\0\x08\0\0\0", 8);

// Tags 271 and 272 are Make and Model. The make matters to the reader where the note has no
// signature of its own.
std::vector<Tag> camera(const TiffBuilder& t, const std::string& make, const std::string& model) {
  return {t.ascii(271, make), t.ascii(272, model)};
}

// The Part's marker for a focus pixel.
AFBox marker(double x, double y, double w, double h) {
  // The reader's formula is restated here because pointMarker is local to its own file. Pixel
  // (4000, 1000) of 6240 x 4160 gives a height of 0.05 * 1.5 = 0.075, a left edge of about 0.616
  // and a top of about 0.203.
  return {x / w - 0.025, y / h - 0.05 * w / h / 2, 0.05, 0.05 * w / h};
}

// One EXIF block and what parsing it must give. The order of want counts. An empty serial means it
// isn't checked, while shutter is compared in each case, with 0 for a note that has none.
struct noteCase {
  std::string name;
  std::string tiff;
  std::vector<AFBox> want;
  std::string serial;
  uint32_t shutter = 0;
};

std::vector<noteCase> makerCases() {
  std::vector<noteCase> cs;
  // Nikon Z: AFInfo2 version 0300, the block at 42.
  cs.push_back({"nikon-0300",
                exifWithNote(true, camera(BE, "NIKON CORPORATION", "NIKON Z 6_2"), {BE.ascii(42033, "999")},
                             [](uint32_t) {
                               // The block fills bytes 42 to 53 of 60. The Exif serial 999 is
                               // there to be replaced by the note's, and the spaces around 3012345
                               // to be trimmed.
                               return nikonNote(
                                   {BE.undefined(0x0001, "0211"),
                                    BE.undefined(0x00B7, nikonAFInfo2(BE, "0300", 42,
                                                                      {6048, 4024, 1512, 1006, 302, 402}, 60, 2)),
                                    BE.ascii(0x001D, " 3012345 "), BE.longv(0x00A7, 10234)});
                             }),
                {{(1512 - 151.0) / 6048, (1006 - 201.0) / 4024, 302.0 / 6048, 402.0 / 4024}},
                "3012345",
                10234});
  // Nikon DSLR: version 0100, found by the scan at 16; little-endian note.
  cs.push_back({"nikon-0100",
                exifWithNote(false, camera(LE, "NIKON CORPORATION", "NIKON D90"), {},
                             [](uint32_t) {
                               // Positions 8 to 14 are tried first and fail, because the picture
                               // width reads as 0 there. The last argument makes the note's own
                               // TIFF block little-endian, apart from the order of the enclosing
                               // block.
                               return nikonNote(
                                   {LE.undefined(0x00B7, nikonAFInfo2(LE, "0100", 16,
                                                                      {4288, 2848, 2144, 1424, 352, 288}, 30, 1))},
                                   false);
                             }),
                {{(2144 - 176.0) / 4288, (1424 - 144.0) / 2848, 352.0 / 4288, 288.0 / 2848}},
                "",
                0});
  // Nikon contrast-detect: version 0101, the block at 70.
  cs.push_back({"nikon-0101",
                exifWithNote(true, camera(BE, "NIKON CORPORATION", "NIKON D500"), {},
                             [](uint32_t) {
                               // The scan passes over 31 positions of zeros, 8 to 68, before it
                               // reaches 70. The block ends at 82, inside the 84 bytes.
                               return nikonNote({BE.undefined(
                                   0x00B7, nikonAFInfo2(BE, "0101", 70, {5568, 3712, 1000, 3000, 500, 300}, 84, 1))});
                             }),
                {{(1000 - 250.0) / 5568, (3000 - 150.0) / 3712, 500.0 / 5568, 300.0 / 3712}},
                "",
                0});
  // Sony with its "SONY DSC " header; the Part's own example.
  cs.push_back({"sony",
                exifWithNote(false, camera(LE, "SONY", "ILCE-7M3"), {},
                             [](uint32_t at) {
                               // The four SHORTs take 8 bytes, too many for an entry's value
                               // field, so they are stored by offset. That offset counts from the
                               // enclosing block, which is why the note needs to know its own
                               // place.
                               return sonyNote(
                                   LE, at,
                                   {LE.shortv(0x0102, 1),
                                    Tag{0x2027, 3, 4, LE.u16(6000) + LE.u16(4000) + LE.u16(3000) + LE.u16(2000)}});
                             }),
                {{0.475, 0.4625, 0.05, 0.075}},
                "",
                0});
  // Sony without the header: found by the make, directory at the note's start.
  cs.push_back({"sony-bare",
                exifWithNote(true, camera(BE, "SONY", "ILCE-7RM5"), {},
                             [](uint32_t at) {
                               // With no header the reader has only the make to go by. The
                               // marker's left edge is 1200 / 9504 - 0.025, about 0.101.
                               return sonyNote(
                                   BE, at,
                                   {BE.shortv(0x0102, 1),
                                    Tag{0x2027, 3, 4, BE.u16(9504) + BE.u16(6336) + BE.u16(1200) + BE.u16(5000)}},
                                   false);
                             }),
                {marker(1200, 5000, 9504, 6336)},
                "",
                0});
  // Fujifilm: focus pixel against the Exif pixel size.
  cs.push_back(
      {"fujifilm",
       exifWithNote(false, camera(LE, "FUJIFILM", "X-T4"), {LE.longv(40962, 6240), LE.longv(40963, 4160)},
                    [](uint32_t) {
                      // Position and size come from different places: the pixel from the note, the
                      // 6240 x 4160 it is divided by from Exif tags 40962 and 40963.
                      return fujiNote({LE.undefined(0x0000, "0130"), Tag{0x1023, 3, 2, LE.u16(4000) + LE.u16(1000)}});
                    }),
       {marker(4000, 1000, 6240, 4160)},
       "",
       0});
  // Olympus: a point (the box gets its minimum size around it).
  cs.push_back({"olympus",
                exifWithNote(true, camera(BE, "OLYMPUS IMAGING CORP.", "E-M1MarkII"), {},
                             [](uint32_t) {
                               // All corners at 1/2 make an area of zero size, which grows to 0.05
                               // by 1/15 around the middle.
                               return olympusNote(false, true, {olympusAFPoint(BE, {1, 2}, {1, 2}, {1, 2}, {1, 2})});
                             }),
                {{0.475, 0.5 - 1.0 / 30, 0.05, 1.0 / 15}},
                "",
                0});
  // OM System, little-endian, an area larger than the minimum.
  cs.push_back({"om-system",
                exifWithNote(false, camera(LE, "OM Digital Solutions", "OM-1"), {},
                             [](uint32_t) {
                               // The x corners are given right to left, 3/5 then 1/5, so this also
                               // needs the reader to sort them: left 0.2, width 0.4.
                               return olympusNote(true, false, {olympusAFPoint(LE, {3, 5}, {1, 5}, {1, 5}, {3, 5})});
                             }),
                {{0.2, 0.2, 0.4, 0.4}},
                "",
                0});
  // Canon: two points in focus of three; the third is only selected.
  cs.push_back({"canon",
                exifWithNote(false, camera(LE, "Canon", "Canon EOS R5"), {},
                             [](uint32_t at) {
                               // The focus word is binary 011 and the selected word 101. Since
                               // some point is in focus, the selected word isn't used and the
                               // third point must not appear. The second point's y of 500 lies
                               // above the centre, so it moves the box up.
                               return canonNote(
                                   LE, at,
                                   {LE.shortv(0x0001, 0), canonAFInfo2(LE,
                                                                       {{100, 80, 0, 0, true, true},
                                                                        {200, 100, -1000, 500, true, false},
                                                                        {50, 50, 2000, -1000, false, true}},
                                                                       3, 6000, 4000)});
                             }),
                {{(3000 - 50.0) / 6000, (2000 - 40.0) / 4000, 100.0 / 6000, 80.0 / 4000},
                 {(3000 - 1000 - 100.0) / 6000, (2000 - 500 - 50.0) / 4000, 200.0 / 6000, 100.0 / 4000}},
                "",
                0});
  // The order matters: NikonShotIdentityFromTheNote takes the first case by index. The names
  // matter too, since the exiftool test looks cases up by them.
  return cs;
}

TEST(MakerNotes, FocusBoxesSerialAndShutterOfEachMaker) {
  for (const noteCase& c : makerCases()) {
    exifInfo x = parseExifTIFF(c.tiff);
    expectBoxes(x.AF, c.want, c.name);
    if (!c.serial.empty()) {
      EXPECT_EQ(x.Serial, c.serial) << c.name;  // replaces the Exif body serial
    }
    // Checked for each maker, so a count that turns up where the note holds none fails here.
    EXPECT_EQ(x.Shutter, c.shutter) << c.name;
  }
}

TEST(MakerNotes, NikonShotIdentityFromTheNote) {
  // Shot joins the camera name, serial and shutter count with "#", so the test fails if finish
  // loses either value read from the note.
  Meta m = parseExifTIFF(makerCases()[0].tiff).finish(6048, 4024, 1);
  EXPECT_EQ(m.Cam, "Z6ii");
  EXPECT_EQ(m.Shot, "Z6ii#3012345#10234");
}

// Reads the focus tags of a fixture JPEG with exiftool -n.
Json exiftoolTags(const std::string& path, const std::vector<std::string>& tags) {
  // -n asks for raw numbers instead of readable text, and -a keeps tags that occur twice. -j
  // prints an array with one object per file, hence the first element below.
  std::vector<std::string> argv{"exiftool", "-j", "-n", "-a"};
  for (const std::string& t : tags) argv.push_back("-" + t);
  argv.push_back(path);
  auto j = jsonDecode(runTool(argv));
  if (!j || !j->is_array() || j->empty()) throw std::runtime_error("exiftool gave no JSON for " + path);
  return (*j)[0];
}

// exiftool gives one value as a JSON number and several as one text with spaces between them; both
// become a list. Reading stops at the first word that is no number.
std::vector<double> numbers(const Json& v) {
  std::vector<double> out;
  if (v.is_number()) return {v.get<double>()};
  std::istringstream in(v.get<std::string>());
  for (double d; in >> d;) out.push_back(d);
  return out;
}

// The boxes, computed from exiftool's raw values with the makers' rules,
// equal ours: our reader and exiftool agree on where each layout keeps them.
TEST(MakerNotes, RawValuesAgreeWithExiftool) {
  // The skip leaves the test, so a machine without exiftool reports it as skipped and not as
  // failed.
  if (!haveTool("exiftool")) GTEST_SKIP() << "needs exiftool";
  TempDir dir;
  std::map<std::string, noteCase> byName;
  // Lookups below use at(), which throws on a misspelt name where operator[] would quietly add an
  // empty case.
  for (noteCase c : makerCases()) byName[c.name] = c;
  auto file = [&](const std::string& name) {
    // The JPEG's 640 x 480 has no part in the comparison: the boxes are divided by the sizes held
    // in the note or the Exif directory.
    return dir.write(name + ".jpg", fakeJPEG(640, 480, exifSegment(byName.at(name).tiff)));
  };
  auto ours = [&](const std::string& name) { return parseExifTIFF(byName.at(name).tiff).AF; };
  int checked = 0;

  for (std::string name : {"nikon-0300", "nikon-0100", "nikon-0101"}) {
    Json j = exiftoolTags(file(name), {"AFImageWidth", "AFImageHeight", "AFAreaXPosition", "AFAreaYPosition",
                                       "AFAreaWidth", "AFAreaHeight", "MakerNotes:SerialNumber", "ShutterCount"});
    // Fatal, so that a tag exiftool didn't report ends the test with its whole output shown,
    // before the values are used.
    ASSERT_TRUE(j.contains("AFAreaXPosition")) << name << ": " << jsonEncode(j);
    double pw = j["AFImageWidth"], ph = j["AFImageHeight"], cx = j["AFAreaXPosition"], cy = j["AFAreaYPosition"];
    double aw = j["AFAreaWidth"], ah = j["AFAreaHeight"];
    // exiftool reports the area's centre, so half the area's size is taken off, as our reader
    // does.
    expectBoxes(ours(name), {{(cx - aw / 2) / pw, (cy - ah / 2) / ph, aw / pw, ah / ph}}, name + " vs exiftool");
    // Only this case carries a serial and a shutter count.
    if (name == "nikon-0300") {
      exifInfo x = parseExifTIFF(byName.at(name).tiff);
      // The serial may come as JSON text or as a number, since exiftool can print digits without
      // quotes. Both are brought to text before comparing.
      EXPECT_EQ(x.Serial, std::string(trimSpace(j["SerialNumber"].is_string() ? j["SerialNumber"].get<std::string>()
                                                                              : jsonEncode(j["SerialNumber"]))));
      EXPECT_EQ(double(x.Shutter), j["ShutterCount"].get<double>());
    }
    checked++;
  }
  for (std::string name : {"sony", "sony-bare"}) {
    Json j = exiftoolTags(file(name), {"FocusLocation"});
    ASSERT_TRUE(j.contains("FocusLocation")) << name << ": " << jsonEncode(j);
    auto v = numbers(j["FocusLocation"]);
    ASSERT_EQ(v.size(), 4u);
    // FocusLocation lists width, height, x, y, while marker takes the pixel first, so the pairs
    // change places.
    expectBoxes(ours(name), {marker(v[2], v[3], v[0], v[1])}, name + " vs exiftool");
    checked++;
  }
  {
    Json j = exiftoolTags(file("fujifilm"), {"FocusPixel", "ExifImageWidth", "ExifImageHeight"});
    ASSERT_TRUE(j.contains("FocusPixel")) << jsonEncode(j);
    auto v = numbers(j["FocusPixel"]);
    ASSERT_EQ(v.size(), 2u);
    expectBoxes(ours("fujifilm"), {marker(v[0], v[1], j["ExifImageWidth"], j["ExifImageHeight"])},
                "fujifilm vs exiftool");
    checked++;
  }
  for (std::string name : {"olympus", "om-system"}) {
    Json j = exiftoolTags(file(name), {"AFPointSelected"});
    ASSERT_TRUE(j.contains("AFPointSelected")) << name << ": " << jsonEncode(j);
    auto v = numbers(j["AFPointSelected"]);  // x1 y1 x2 y2 (exiftool leaves out the first value)
    ASSERT_EQ(v.size(), 4u) << name;
    double l = std::min(v[0], v[2]), r = std::max(v[0], v[2]), t = std::min(v[1], v[3]), b = std::max(v[1], v[3]);
    // l must move first, because r is then set from the new l. Corners both at 0.5 give 0.475 and
    // 0.525.
    if (r - l < 0.05) l = (l + r) / 2 - 0.025, r = l + 0.05;
    if (b - t < 1.0 / 15) t = (t + b) / 2 - 1.0 / 30, b = t + 1.0 / 15;
    expectBoxes(ours(name), {{l, t, r - l, b - t}}, name + " vs exiftool");
    checked++;
  }
  {
    Json j = exiftoolTags(file("canon"), {"NumAFPoints", "ValidAFPoints", "AFImageWidth", "AFImageHeight",
                                          "AFAreaWidths", "AFAreaHeights", "AFAreaXPositions", "AFAreaYPositions",
                                          "AFPointsInFocus", "AFPointsSelected"});
    ASSERT_TRUE(j.contains("AFAreaXPositions")) << jsonEncode(j);
    EXPECT_EQ(j["NumAFPoints"].get<int>(), 3);
    EXPECT_EQ(j["ValidAFPoints"].get<int>(), 3);
    double W = j["AFImageWidth"], H = j["AFImageHeight"];
    auto ws = numbers(j["AFAreaWidths"]), hs = numbers(j["AFAreaHeights"]);
    auto xs = numbers(j["AFAreaXPositions"]), ys = numbers(j["AFAreaYPositions"]);
    // The mask is a number whose bit i stands for point i: 3 means points 0 and 1. The selected
    // mask is 5, points 0 and 2.
    int focus = int(numbers(j["AFPointsInFocus"])[0]);
    EXPECT_EQ(int(numbers(j["AFPointsSelected"])[0]), 5);
    std::vector<AFBox> want;
    // The shift binds tighter than the &, so this tests bit i. The loop keeps the points' order,
    // which expectBoxes relies on.
    for (size_t i = 0; i < 3; i++)
      if (focus >> i & 1)
        want.push_back({(W / 2 + xs[i] - ws[i] / 2) / W, (H / 2 - ys[i] - hs[i] / 2) / H, ws[i] / W, hs[i] / H});
    expectBoxes(ours("canon"), want, "canon vs exiftool");
    checked++;
  }
  // Three Nikon, two Sony, one Fujifilm, two Olympus layouts and one Canon: a case dropped from
  // the lists above shows up here.
  EXPECT_EQ(checked, 9);
}

// The edge cases of each reader, on the data of its tag alone.
TEST(MakerNotes, ReaderChecks) {
  // Each call starts with a fresh exifInfo, so an empty result means the reader set nothing. The
  // reader is big-endian to match the data built with BE.
  auto nikon = [](const std::string& data) {
    exifInfo x;
    x.nikonAFInfo2(*newTIFFReader(kBigHeader), data);
    return x.AF;
  };
  std::vector<uint16_t> good = {6000, 4000, 1500, 1000, 600, 400};
  // (1500 - 300) / 6000 = 0.2 and (1000 - 200) / 4000 = 0.2; the sizes are 600 / 6000 and 400 /
  // 4000.
  AFBox goodBox{0.2, 0.2, 0.1, 0.1};
  // 0300 reads only position 42, even when a valid block lies elsewhere.
  expectBoxes(nikon(nikonAFInfo2(BE, "0300", 42, good)), {goodBox}, "0300 at 42");
  // Position 42 holds zeros here, so its picture width of 0 is refused and the good block at 16 is
  // not looked for.
  expectBoxes(nikon(nikonAFInfo2(BE, "0300", 16, good, 60)), {}, "0300 at 16");
  // Other versions scan from 8 in steps of 2; an invalid block is passed over.
  expectBoxes(nikon(nikonAFInfo2(BE, "0101", 8, good)), {goodBox}, "0101 at 8");
  {
    // 999 is one below the smallest width. The good block goes in at 26, and the positions between
    // must fail as well: at 10 the numbers shift by one and the area height reads as the 0 behind
    // the bad block.
    std::string d = nikonAFInfo2(BE, "0101", 8, {999, 4000, 1500, 1000, 600, 400}, 40);
    d.replace(26, 12, nikonAFInfo2(BE, "", 0, good));
    expectBoxes(nikon(d), {goodBox}, "width 999 skipped");
    d = nikonAFInfo2(BE, "0101", 8, {6000, 4000, 0, 1000, 600, 400}, 40);
    d.replace(26, 12, nikonAFInfo2(BE, "", 0, good));
    expectBoxes(nikon(d), {goodBox}, "centre 0 skipped");
  }
  // The even positions see halves of neighbouring numbers. At 8 the width reads as 0x0017, 23, and
  // at 10 as 0x700F, 28687, both out of range.
  expectBoxes(nikon(nikonAFInfo2(BE, "0101", 9, good, 30)), {}, "odd position is never tried");
  expectBoxes(nikon("030"), {}, "shorter than its version");
  // The block at 42 needs 54 bytes, so 53 is one too few.
  expectBoxes(nikon(nikonAFInfo2(BE, "0300", 42, good).substr(0, 53)), {}, "block cut short");
  // Each block breaks one rule: width above 20000, height below 600, centre on the right edge,
  // area as wide as the picture, area height 0.
  for (auto bad : std::vector<std::vector<uint16_t>>{{20001, 4000, 1500, 1000, 600, 400},
                                                     {6000, 599, 300, 300, 600, 100},
                                                     {6000, 4000, 6000, 1000, 600, 400},
                                                     {6000, 4000, 1500, 1000, 6000, 400},
                                                     {6000, 4000, 1500, 1000, 600, 0}})
    expectBoxes(nikon(nikonAFInfo2(BE, "0300", 42, bad)), {}, "invalid block");

  auto sony = [](uint16_t w, uint16_t h, uint16_t x, uint16_t y) {
    exifInfo e;
    e.sonyFocusLocation(*newTIFFReader(kLittleHeader), LE.u16(w) + LE.u16(h) + LE.u16(x) + LE.u16(y));
    return e.AF;
  };
  expectBoxes(sony(6000, 4000, 3000, 2000), {{0.475, 0.4625, 0.05, 0.075}}, "sony");
  // 99 is one below the smallest width. The next two lines show that a focus pixel must lie
  // strictly inside: 0 and the full height are both refused.
  expectBoxes(sony(99, 4000, 50, 2000), {}, "sony narrow");
  expectBoxes(sony(6000, 4000, 0, 2000), {}, "sony x 0");
  expectBoxes(sony(6000, 4000, 3000, 4000), {}, "sony y at the edge");

  // The picture size is set by hand, as no Exif directory is parsed here. The reader passed in is
  // big-endian while the data is little-endian, so a right answer shows the reader's order isn't
  // used.
  auto fuji = [](uint32_t pw, uint32_t ph, uint16_t x, uint16_t y) {
    exifInfo e;
    e.pixW = pw;
    e.pixH = ph;
    e.fujiFocusPixel(*newTIFFReader(kBigHeader), LE.u16(x) + LE.u16(y));  // always little-endian
    return e.AF;
  };
  expectBoxes(fuji(6000, 4000, 3000, 2000), {{0.475, 0.4625, 0.05, 0.075}}, "fuji");
  expectBoxes(fuji(0, 0, 3000, 2000), {}, "fuji without Exif pixel size");
  expectBoxes(fuji(6000, 4000, 6000, 2000), {}, "fuji x at the edge");

  // This reader takes a directory entry instead of raw bytes, so a block with that one tag is
  // built and its first entry passed on.
  auto olympus = [](std::pair<int32_t, int32_t> x1, std::pair<int32_t, int32_t> y1, std::pair<int32_t, int32_t> x2,
                    std::pair<int32_t, int32_t> y2) {
    std::string block = TiffBuilder(true).build({olympusAFPoint(BE, x1, y1, x2, y2)});
    tiffReader r = *newTIFFReader(block);
    auto dir = r.readIFD(r.firstIFD());
    exifInfo e;
    e.olympusAFPoint(r, dir->entries[0]);
    return e.AF;
  };
  expectBoxes(olympus({1, 2}, {1, 2}, {1, 2}, {1, 2}), {{0.475, 0.5 - 1.0 / 30, 0.05, 1.0 / 15}}, "olympus point");
  // Only the first x is bad in these four cases, yet no box may come out: 0 and 1 themselves are
  // outside the range, 1/0 has no usable value, and -1/2 must be read as signed.
  expectBoxes(olympus({0, 1}, {1, 2}, {1, 2}, {1, 2}), {}, "olympus 0");
  expectBoxes(olympus({1, 1}, {1, 2}, {1, 2}, {1, 2}), {}, "olympus 1");
  expectBoxes(olympus({1, 0}, {1, 2}, {1, 2}, {1, 2}), {}, "olympus invalid rational");
  expectBoxes(olympus({-1, 2}, {1, 2}, {1, 2}, {1, 2}), {}, "olympus negative");
  // Sorting gives left 0.1, right 0.9, top 0.25 and bottom 0.75. Both sides exceed the minimum, so
  // the box keeps its size.
  expectBoxes(olympus({9, 10}, {3, 4}, {1, 10}, {1, 4}), {{0.1, 0.25, 0.8, 0.5}}, "olympus corners swapped");

  auto canon = [](const Tag& t) {
    exifInfo e;
    // If the reader replaced AF instead, the erase below would remove the wanted box and the
    // comparison would fail.
    e.AF = {{0.1, 0.1, 0.1, 0.1}};  // the Canon reader appends
    e.canonAFInfo2(*newTIFFReader(kLittleHeader), t.data);
    e.AF.erase(e.AF.begin());
    return e.AF;
  };
  // A point at 0, 0 lies in the picture's middle: left 2950 / 6000, top 1960 / 4000.
  AFBox centre{(3000 - 50.0) / 6000, (2000 - 40.0) / 4000, 100.0 / 6000, 80.0 / 4000};
  expectBoxes(canon(canonAFInfo2(LE, {{100, 80, 0, 0, false, true}, {100, 80, 500, 0, false, false}}, 2, 6000, 4000)),
              {centre}, "none in focus: the selected");
  expectBoxes(canon(canonAFInfo2(LE, {{50, 50, 0, 0, true, false}, {100, 80, 0, 0, true, false}}, 0, 6000, 4000)),
              {{(3000 - 25.0) / 6000, (2000 - 25.0) / 4000, 50.0 / 6000, 50.0 / 4000}, centre}, "valid 0: all points");
  // Only the first point is looked at, but the arrays still hold two values each. Stepping by the
  // valid count of 1 would take the second width, 100, for the height.
  expectBoxes(canon(canonAFInfo2(LE, {{50, 50, 0, 0, true, false}, {100, 80, 0, 0, true, false}}, 1, 6000, 4000)),
              {{(3000 - 25.0) / 6000, (2000 - 25.0) / 4000, 50.0 / 6000, 50.0 / 4000}}, "valid 1: the first");
  expectBoxes(canon(canonAFInfo2(LE, {{0, 80, 0, 0, true, false}, {100, 80, 0, 0, true, false}}, 2, 6000, 4000)),
              {centre}, "zero width dropped");
  {
    // Point 17 is bit 1 of the second word, since 17 / 16 = 1 with 1 left over. Twenty points make
    // both masks two words long.
    std::vector<canonPoint> many(20, canonPoint{100, 80, 0, 0, false, false});
    many[17].inFocus = true;  // in the second bit word
    expectBoxes(canon(canonAFInfo2(LE, many, 20, 6000, 4000)), {centre}, "second word");
  }
  // 40 claimed points would need 8 + 160 + 6 = 174 words, and the record has 15.
  expectBoxes(canon(canonAFInfo2(LE, {{100, 80, 0, 0, true, true}}, 1, 6000, 4000, 40)), {}, "count beyond the data");
  expectBoxes(canon(canonAFInfo2(LE, {{100, 80, 0, 0, true, true}}, 1, 0, 4000)), {}, "no AF picture width");
}

// Which note is read, by signature and make, and which are ignored.
TEST(MakerNotes, Recognition) {
  Tag sonyFocus{0x2027, 3, 4, LE.u16(6000) + LE.u16(4000) + LE.u16(3000) + LE.u16(2000)};
  AFBox sonyBox{0.475, 0.4625, 0.05, 0.075};
  // The note takes its offset because a Canon directory's offsets count from the enclosing block.
  auto canonNoteOf = [](uint32_t at) {
    return canonNote(LE, at, {canonAFInfo2(LE, {{100, 80, 0, 0, true, true}}, 1, 6000, 4000)});
  };
  AFBox canonBox{(3000 - 50.0) / 6000, (2000 - 40.0) / 4000, 100.0 / 6000, 80.0 / 4000};
  struct rc {
    std::string name;
    std::string make;
    std::function<std::string(uint32_t)> note;
    std::vector<AFBox> want;
  };
  // A Sony signature wins over a foreign make, and a Sony make is matched in any case. Canon is
  // matched exactly, by its five letters as written, so capitals or a shorter text leave the note
  // unread.
  std::vector<rc> cases = {
      {"sony header, other make", "Hasselblad", [&](uint32_t at) { return sonyNote(LE, at, {sonyFocus}); }, {sonyBox}},
      {"sony make in lower case", "Sony", [&](uint32_t at) { return sonyNote(LE, at, {sonyFocus}, false); }, {sonyBox}},
      {"canon", "Canon", canonNoteOf, {canonBox}},
      {"CANON in capitals", "CANON", canonNoteOf, {}},
      {"Canon make too short", "Cano", canonNoteOf, {}},
      {"unknown make", "Leica", canonNoteOf, {}},
  };
  for (const rc& c : cases) {
    std::string tiff = exifWithNote(false, camera(LE, c.make, "X"), {}, c.note);
    expectBoxes(parseExifTIFF(tiff).AF, c.want, c.name);
  }

  // The note must be at least 16 bytes and lie wholly inside the block;
  // its count alone decides (the Canon directory is read from the block).
  {
    std::string tiff = exifWithNote(false, camera(LE, "Canon", "Canon EOS R5"), {}, canonNoteOf);
    // 37500 is 0x927C, stored low byte first, and type 7 follows. In the entry the count then sits
    // 4 bytes on and the offset 8 bytes on.
    size_t at = tiff.find(std::string("\x7c\x92\x07\x00", 4));  // MakerNote, UNDEFINED
    ASSERT_NE(at, std::string::npos);
    // Only the count changes, while the note's bytes stay in place, so a different result can come
    // only from the length checks.
    auto withCount = [&](uint32_t n) {
      std::string t = tiff;
      t.replace(at + 4, 4, LE.u32(n));
      return parseExifTIFF(t).AF.size();
    };
    EXPECT_EQ(withCount(16), 1u);
    EXPECT_EQ(withCount(15), 0u);
    // The two low bytes of the offset are enough, as this small block is far shorter than 64 KiB.
    uint32_t offset = uint32_t(uint8_t(tiff[at + 8])) | uint32_t(uint8_t(tiff[at + 9])) << 8;
    // This count makes the note end exactly where the block ends, which is allowed; one more byte
    // is not.
    EXPECT_EQ(withCount(uint32_t(tiff.size()) - offset), 1u);
    EXPECT_EQ(withCount(uint32_t(tiff.size()) - offset + 1), 0u);
  }

  // A Nikon signature on a note of 18 bytes is no Nikon note; with a Sony
  // make the same bytes are then tried as a Sony directory (and fail).
  {
    // The 10-byte signature and a bare 8-byte TIFF header make 18, and the reader wants more.
    // Taken as a little-endian Sony directory, the leading "Ni" would be a count of 26958 entries.
    std::string tiff = exifWithNote(false, camera(LE, "SONY", "ILCE-7M3"), {BE.ascii(42033, "77")},
                                    [](uint32_t) { return std::string("Nikon\0\x02\x10\0\0MM\0*\0\0\0\x08", 18); });
    exifInfo x = parseExifTIFF(tiff);
    // The Exif serial must survive, which shows that no Nikon serial was taken from the note.
    EXPECT_EQ(x.Serial, "77");
    EXPECT_TRUE(x.AF.empty());
  }

  // The Fujifilm reader needs the Exif pixel size, which the Exif
  // directory gives before the note is read.
  {
    // The note has the same focus pixel as the fujifilm case above, so the missing Exif size alone
    // accounts for the empty result.
    auto note = [](uint32_t) { return fujiNote({Tag{0x1023, 3, 2, LE.u16(4000) + LE.u16(1000)}}); };
    EXPECT_TRUE(parseExifTIFF(exifWithNote(false, camera(LE, "FUJIFILM", "X-T4"), {}, note)).AF.empty());
  }
}

}  // namespace
}  // namespace brindlex
