/*
 * Tests the panel's texts from the number formats up to the JSON reply. Most cases build a small
 * JPEG with chosen tags, run photoExif on it and look at the rows through rowsOf, so the directory
 * reader is exercised as well. Facts that come from Meta are set by hand, apart from the reply
 * test, which lets exifReply find them. The last test repeats the check on a file tagged by
 * exiftool.
 */
#include "core/media/exif_facts.h"

#include <gtest/gtest.h>

#include "core/media/media_test_util.h"
#include "internal/base/json.h"

namespace brindlex {
namespace {

using namespace testutil;

const TiffBuilder T(true);

TEST(ExifFacts, NumberTexts) {
  // The trim and shutter texts are checked on the same value. 1.25 lies exactly between two
  // decimals and goes to the even one, "1.2". 1/250 = 0.004 prints as "0.0" and loses its ending,
  // while the shutter text turns it into a fraction. Below 1 the fraction form applies, from 1 up
  // the seconds form.
  struct {
    double v;
    std::string trim, shutter;
  } cases[] = {
      {2.8, "2.8", "2.8 s"},
      {4.0, "4", "4 s"},
      {1.0 / 250, "0", "1/250 s"},
      {0.4, "0.4", "1/3 s"},
      {1, "1", "1 s"},
      {2.5, "2.5", "2.5 s"},
      {0, "0", ""},
      {-1, "-1", ""},
      {0.5, "0.5", "1/2 s"},
      {1.0 / 3, "0.3", "1/3 s"},
      {30, "30", "30 s"},
      {1.25, "1.2", "1.2 s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trimFloat(c.v), c.trim) << c.v;
    EXPECT_EQ(shutterText(c.v), c.shutter) << c.v;
  }
}

struct rowsOf {
  std::vector<ExifField> rows;
  // Gives the value of the first row with this label. The marker for a missing row differs from an
  // empty string, so a row with an empty value cannot pass for an absent one.
  std::string get(const std::string& label) const {
    for (const ExifField& f : rows)
      if (f.Label == label) return f.Value;
    return "<none>";
  }
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (const ExifField& f : rows) out.push_back(f.Label);
    return out;
  }
};

// Writes a JPEG with the given directories and returns its rows. Repeated calls reuse the name
// p.jpg, which is harmless because the rows hold finished texts and no longer depend on the file.
rowsOf photo(const TempDir& dir, std::vector<Tag> ifd0, std::vector<Tag> exif, std::vector<Tag> gps = {},
             const Meta& m = {}) {
  std::string path = dir.write("p.jpg", fakeJPEG(100, 100, exifSegment(T.build(ifd0, exif, gps))));
  return {photoExif(path, m)};
}

TEST(ExifFacts, EveryRowInOrder) {
  TempDir dir;
  Meta m;
  m.TS = "2024-05-06 10:11:12.5";
  // The Meta says 6000 by 4000 while the JPEG is requested as 100 by 100, so the "Size" row shows
  // which of the two it follows.
  m.W = 6000;
  m.H = 4000;
  m.AF = {{0.1, 0.1, 0.1, 0.1}};
  // The exposure compensation of -7/10 passes through an unsigned parameter, where -7 wraps to
  // 4294967289. The final true marks the rational as signed, so it reads back as -0.7.
  rowsOf r = photo(dir,
                   {T.ascii(271, "NIKON CORPORATION"), T.ascii(272, "NIKON Z 6"), T.ascii(305, " Ver.01.10 "),
                    T.ascii(315, "Jane Doe"), T.ascii(33432, "(c) Jane")},
                   {T.rationals(33434, {{1, 250}}), T.rationals(33437, {{28, 10}}), T.shortv(34850, 3),
                    T.shortv(34855, 400), T.ascii(36881, "+02:00"), T.rationals(37380, {{uint32_t(-7), 10}}, true),
                    T.shortv(37383, 5), T.shortv(37385, 25), T.rationals(37386, {{50, 1}}), T.shortv(41987, 1),
                    T.shortv(41989, 75), T.ascii(42036, "NIKKOR Z 50mm f/1.8 S")},
                   {T.ascii(1, "N"), T.rationals(2, {{48, 1}, {30, 1}, {0, 1}}), T.ascii(3, "W"),
                    T.rationals(4, {{2, 1}, {15, 1}, {0, 1}})},
                   m);
  // Some values are derived: 28/10 is f/2.8, flash 25 is odd and so fired, 48 degrees 30 minutes
  // is 48.5, and 2 degrees 15 minutes west is -2.25. 6000 * 4000 / 1000000 gives 24.0 MP. The
  // spaces around the firmware text are gone.
  std::vector<std::pair<std::string, std::string>> want = {
      {"Camera", "NIKON Z 6"},
      {"Lens", "NIKKOR Z 50mm f/1.8 S"},
      {"Shutter", "1/250 s"},
      {"Aperture", "f/2.8"},
      {"ISO", "400"},
      {"Focal length", "50 mm (75 mm full-frame equiv.)"},
      {"Exposure comp.", "-0.7 EV"},
      {"Mode", "Aperture priority"},
      {"Metering", "Matrix / evaluative"},
      {"White balance", "Manual"},
      {"Flash", "Fired"},
      {"Taken", "2024-05-06 10:11:12.5 (UTC+02:00)"},
      {"Size", "6000 \u00d7 4000 (24.0 MP)"},
      {"Focus point", "recorded (F shows it)"},
      {"GPS", "48.50000, -2.25000"},
      {"Firmware", "Ver.01.10"},
      {"Artist", "Jane Doe"},
      {"Copyright", "(c) Jane"},
  };
  // Stops the test on a wrong count, since the loop below would otherwise index past the shorter
  // list. The rows are printed as JSON to show which one is extra or lacking.
  ASSERT_EQ(r.rows.size(), want.size()) << jsonEncode(Json(r.rows));
  for (size_t i = 0; i < want.size(); i++) {
    EXPECT_EQ(r.rows[i].Label, want[i].first);
    EXPECT_EQ(r.rows[i].Value, want[i].second) << want[i].first;
  }
}

TEST(ExifFacts, RowConditions) {
  TempDir dir;
  // Each case names one row, the tags that should or should not produce it, and its text. Many sit
  // at a limit: 0 and 1/0 as exposure times give no row, 245/10 against 24 is just within the half
  // millimetre, 1/25 EV counts as zero, and an ISO of 0 with no second tag is left out. A latitude
  // alone, or one without its reference, gives no position.
  struct {
    std::string label;
    std::vector<Tag> ifd0, exif, gps;
    std::string want;  // "<none>": no row
  } cases[] = {
      {"Shutter", {}, {T.rationals(33434, {{2, 5}})}, {}, "1/3 s"},
      {"Shutter", {}, {T.rationals(33434, {{1, 1}})}, {}, "1 s"},
      {"Shutter", {}, {T.rationals(33434, {{5, 2}})}, {}, "2.5 s"},
      {"Shutter", {}, {T.rationals(33434, {{0, 1}})}, {}, "<none>"},
      {"Shutter", {}, {T.rationals(33434, {{1, 0}})}, {}, "<none>"},
      {"Aperture", {}, {T.rationals(33437, {{8, 1}})}, {}, "f/8"},
      {"Aperture", {}, {T.rationals(33437, {{0, 1}})}, {}, "<none>"},
      {"Focal length", {}, {T.rationals(37386, {{50, 1}}), T.shortv(41989, 50)}, {}, "50 mm"},
      {"Focal length", {}, {T.rationals(37386, {{50, 1}})}, {}, "50 mm"},
      {"Focal length", {}, {T.rationals(37386, {{245, 10}}), T.shortv(41989, 24)}, {}, "24.5 mm"},
      {"Exposure comp.", {}, {T.rationals(37380, {{1, 25}}, true)}, {}, "0 EV"},
      {"Exposure comp.", {}, {T.rationals(37380, {{1, 3}}, true)}, {}, "+0.3 EV"},
      {"Exposure comp.", {}, {T.rationals(37380, {{0, 1}}, true)}, {}, "0 EV"},
      {"ISO", {}, {T.shortv(34855, 65535), T.longv(34866, 12800)}, {}, "12800"},
      {"ISO", {}, {T.shortv(34855, 0), T.longv(34866, 3200)}, {}, "3200"},
      {"ISO", {}, {T.shortv(34855, 0)}, {}, "<none>"},
      {"ISO", {}, {T.shortv(34855, 800), T.longv(34866, 3200)}, {}, "800"},
      {"Camera", {T.ascii(271, "Canon"), T.ascii(272, "Canon EOS R5")}, {}, {}, "Canon EOS R5"},
      {"Camera", {T.ascii(271, "SONY"), T.ascii(272, "ILCE-7M3")}, {}, {}, "SONY ILCE-7M3"},
      {"Camera", {T.ascii(271, "NIKON CORPORATION"), T.ascii(272, "NIKON Z 6")}, {}, {}, "NIKON Z 6"},
      {"Camera", {T.ascii(271, "Sony"), T.ascii(272, "SONY ILCE-1")}, {}, {}, "SONY ILCE-1"},
      {"Camera", {T.ascii(272, "Xperia 1")}, {}, {}, "Xperia 1"},
      {"Camera", {T.ascii(272, "Pixel 8")}, {}, {}, " Pixel 8"},
      {"Camera", {T.ascii(271, "Canon")}, {}, {}, "<none>"},
      {"Metering", {}, {T.shortv(37383, 255)}, {}, "<none>"},
      {"Mode", {}, {T.shortv(34850, 0)}, {}, "<none>"},
      {"White balance", {}, {T.shortv(41987, 0)}, {}, "Auto"},
      {"White balance", {}, {T.shortv(41987, 2)}, {}, "<none>"},
      {"Flash", {}, {T.shortv(37385, 16)}, {}, "Did not fire"},
      {"Flash", {}, {T.shortv(37385, 0)}, {}, "Did not fire"},
      {"GPS", {}, {}, {T.ascii(1, "N"), T.rationals(2, {{48, 1}, {30, 1}, {0, 1}})}, "<none>"},
      {"GPS",
       {},
       {},
       {T.rationals(2, {{0, 1}, {0, 1}, {0, 1}}), T.ascii(3, "E"), T.rationals(4, {{2, 1}, {0, 1}, {0, 1}})},
       "<none>"},
      {"Lens", {}, {T.ascii(42036, "   ")}, {}, "<none>"},
  };
  for (const auto& c : cases) {
    std::vector<Tag> ifd0 = c.ifd0;
    // A case without tags for a directory gets a filler, so both directories have an entry. This
    // one adds a "Firmware" row, a label that no case looks up.
    if (ifd0.empty()) ifd0.push_back(T.ascii(305, "fw"));
    std::vector<Tag> exif = c.exif;
    // An empty lens name adds no row, so this filler cannot show up in the result.
    if (exif.empty()) exif.push_back(T.ascii(42036, ""));
    rowsOf r = photo(dir, ifd0, exif, c.gps);
    // Looks at the named row alone; rows that come from the fillers or from other tags do not
    // matter.
    EXPECT_EQ(r.get(c.label), c.want) << c.label << " " << jsonEncode(Json(r.rows));
  }
}

TEST(ExifFacts, FilesWithoutEXIFAndOtherKinds) {
  TempDir dir;
  Meta m;
  m.TS = "2024-05-06 10:11:12";
  m.W = 1000;
  m.H = 500;
  // A png extension is read as TIFF, which finds no directory in these bytes, so the only rows
  // left are those fed by Meta.
  rowsOf png{photoExif(dir.write("a.png", "\x89PNG\r\n\x1a\n"), m)};
  EXPECT_EQ(png.labels(), (std::vector<std::string>{"Taken", "Size"}));
  EXPECT_EQ(png.get("Size"), "1000 \u00d7 500 (0.5 MP)");
  EXPECT_TRUE(photoExif(dir.write("b.png", "x"), Meta{}).empty());

  Meta doc;
  doc.Doc = true;
  doc.Pages = 12;
  // The content is just spaces, since the document rows need the page count, the time and the
  // file's size but never its bytes. 2500000 / 1000000 gives "2.5 MB".
  rowsOf pdf{photoExif(dir.write("a.pdf", std::string(2500000, ' ')), doc)};
  EXPECT_EQ(jsonEncode(Json(pdf.rows)),
            R"([{"label":"Document","value":"PDF"},{"label":"Pages","value":"12"},{"label":"Size","value":"2.5 MB"}])");
  doc.Pages = 0;
  doc.TS = "2020-01-02 03:04:05";
  // The path was never written, so there is no size to show, and a page count of 0 drops that row
  // as well. The time now set brings in "Created".
  rowsOf gone{photoExif(dir.file("gone.pdf"), doc)};
  EXPECT_EQ(gone.labels(), (std::vector<std::string>{"Document", "Created"}));

  // A clip whose facts cannot be read has no rows, never the photo reader's.
  rowsOf video{photoExif(dir.write("a.mov", "x"), Meta{})};
  EXPECT_TRUE(video.rows.empty());
}

TEST(ExifFacts, ReplyEndsWithTheFileRow) {
  TempDir dir;
  std::string path = dir.write("DSC_0001.jpg", fakeJPEG(640, 480));
  // The size is passed in and not measured: 1048576 bytes show as 1.0 MB although the file on disk
  // has its own length. The "Size" row comes from the Meta that exifReply looks up itself, 640 *
  // 480 = 307200 pixels or 0.3 MP.
  Json reply = exifReply(path, 1048576);
  const std::string want =
      "{\"fields\":[{\"label\":\"Size\",\"value\":\"640 \u00d7 480 (0.3 MP)\"},"
      "{\"label\":\"File\",\"value\":\"DSC_0001.jpg (1.0 MB)\"}]}";
  EXPECT_EQ(jsonEncode(reply), want);
  // 47500000 / 1048576 is about 45.299, hence 45.3. Taking the last element also checks that the
  // file row ends the list.
  EXPECT_EQ(exifReply(path, 47500000)["fields"].back()["value"], "DSC_0001.jpg (45.3 MB)");
}

// A photo tagged by exiftool reads as the panel should show it.
TEST(ExifFacts, FileTaggedByExiftool) {
  if (!haveTool("exiftool") || !haveTool("convert")) GTEST_SKIP() << "needs exiftool and ImageMagick's convert";
  TempDir dir;
  std::string path = dir.file("real.jpg");
  runTool({"convert", "-size", "60x40", "xc:gray", path});
  // A # after a tag name makes exiftool store the number as given and not look it up as display
  // text, so the program, metering, flash and white balance codes arrive unchanged.
  runTool({"exiftool",
           "-q",
           "-overwrite_original",
           "-Make=FUJIFILM",
           "-Model=X-T4",
           "-ExposureTime=0.4",
           "-FNumber=5.6",
           "-ISO=160",
           "-FocalLength=23",
           "-FocalLengthIn35mmFormat=35",
           "-ExposureCompensation=+0.33",
           "-ExposureProgram#=2",
           "-MeteringMode#=3",
           "-EXIF:Flash#=16",
           "-WhiteBalance#=0",
           "-LensModel=XF23mmF2 R WR",
           "-OffsetTimeOriginal=-05:00",
           "-GPSLatitude=40.6892",
           "-GPSLatitudeRef=N",
           "-GPSLongitude=74.0445",
           "-GPSLongitudeRef=W",
           "-Copyright=Jane",
           path});
  Meta m;
  // Only the time is set, so no "Size" or "Focus point" row is expected although the file is a
  // real 60 by 40 image.
  m.TS = "2024-01-02 03:04:05";
  rowsOf r{photoExif(path, m)};
  // 0.4 s rounds to 1/3, +0.33 to one decimal, 35 differs enough from 23 to be named, and the
  // western longitude turns negative. Make and model share no first word, so both are shown.
  std::vector<std::pair<std::string, std::string>> want = {
      {"Camera", "FUJIFILM X-T4"},
      {"Lens", "XF23mmF2 R WR"},
      {"Shutter", "1/3 s"},
      {"Aperture", "f/5.6"},
      {"ISO", "160"},
      {"Focal length", "23 mm (35 mm full-frame equiv.)"},
      {"Exposure comp.", "+0.3 EV"},
      {"Mode", "Program"},
      {"Metering", "Spot"},
      {"White balance", "Auto"},
      {"Flash", "Did not fire"},
      {"Taken", "2024-01-02 03:04:05 (UTC-05:00)"},
      {"GPS", "40.68920, -74.04450"},
      {"Copyright", "Jane"},
  };
  // The exact count also catches rows made from tags that exiftool may have added on its own.
  ASSERT_EQ(r.rows.size(), want.size()) << jsonEncode(Json(r.rows));
  for (size_t i = 0; i < want.size(); i++) {
    EXPECT_EQ(r.rows[i].Label, want[i].first);
    EXPECT_EQ(r.rows[i].Value, want[i].second) << want[i].first;
  }
}

}  // namespace
}  // namespace brindlex
