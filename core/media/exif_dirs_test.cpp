/*
 * Checks the directory reader in two ways. Where the tools are installed, real JPEG, TIFF and HEIC
 * files are tagged by exiftool and each lookup is compared with exiftool's own reading. Elsewhere
 * the tests assemble RAF, CR3 and JPEG bytes by hand, which lets them damage a single field and
 * see that nothing is read from it. The last test cuts and corrupts a tagged JPEG to show that
 * reading it never fails.
 */
#include "core/media/exif_dirs.h"

#include <chrono>
#include <cmath>

#include <gtest/gtest.h>

#include "core/media/heif_exif.h"
#include "core/media/media_test_util.h"
#include "internal/base/gofmt.h"
#include "internal/base/json.h"

namespace brindlex {
namespace {

using namespace testutil;

// Tags written by exiftool, read back by exiftool and by us.
const std::vector<std::string> kCameraTags = {
    "-Make=NIKON CORPORATION", "-Model=NIKON Z 6_2", "-Orientation#=6", "-Software=Ver.01.10 ",
    "-DateTimeOriginal=2024:05:06 10:11:12", "-CreateDate=2024:05:06 10:11:12", "-SubSecTimeOriginal=45",
    "-ExposureTime=0.004", "-FNumber=2.8", "-ISO=400", "-FocalLength=50", "-ExposureCompensation=-0.7",
    "-LensModel=NIKKOR Z 50mm f/1.8 S", "-SerialNumber=3012345", "-GPSLatitude=48.8583", "-GPSLatitudeRef=S",
    "-GPSLongitude=2.2945", "-GPSLongitudeRef=W", "-Artist=  Jane Doe  "};

// The tests that need outside programs skip themselves when this is false, so a machine without
// them still passes.
bool haveTools(std::initializer_list<const char*> tools) {
  for (const char* t : tools)
    if (!haveTool(t)) return false;
  return true;
}

std::string tagWithExiftool(const std::string& path, const std::vector<std::string>& tags) {
  // Without -overwrite_original exiftool would leave a second copy of the file in the directory.
  std::vector<std::string> argv{"exiftool", "-q", "-overwrite_original"};
  argv.insert(argv.end(), tags.begin(), tags.end());
  argv.push_back(path);
  runTool(argv);
  return path;
}

Json exiftoolJSON(const std::string& path) {
  // The -n option gives plain numbers in place of display text, and -G1 puts the group before each
  // name, which is why the keys below read like "IFD0:Make".
  auto j = jsonDecode(runTool({"exiftool", "-j", "-n", "-G1", path}));
  if (!j || !j->is_array() || j->empty()) throw std::runtime_error("exiftool gave no JSON for " + path);
  // The JSON is an array with one object per file, and one path was passed. The check above keeps
  // the index valid.
  return (*j)[0];
}

// Compares every tag our lookups can answer with exiftool's reading of it.
void expectSameAsExiftool(const std::string& path, const exifDirs& d, int* compared) {
  // A tag counts in compared only when exiftool reports it. One that exiftool lacks must be absent
  // in our reading too, but adds nothing, so callers also demand a minimum count; otherwise a file
  // that lost its tags would pass.
  Json want = exiftoolJSON(path);
  auto text = [&](const char* key, const std::string& got) {
    if (!want.contains(key)) {
      EXPECT_EQ(got, "") << key;
      return;
    }
    const Json& w = want[key];
    // exiftool writes a text that looks like a number without quotes, so the serial number 3012345
    // or the sub-seconds 45 can arrive as a JSON number and must be compared by value.
    if (w.is_number()) {
      // std::stod throws on an empty string, so this has to stop the lambda first. A failed ASSERT
      // leaves only the lambda, and the remaining tags are still compared.
      ASSERT_FALSE(got.empty()) << key;
      EXPECT_DOUBLE_EQ(std::stod(got), w.get<double>()) << key;
    } else {
      // Our texts are trimmed at both ends; exiftool trims only the end.
      EXPECT_EQ(got, trimSpace(w.get<std::string>())) << key;
    }
    ++*compared;
  };
  auto number = [&](const char* key, std::optional<double> got, double tolerance = 1e-9) {
    if (!want.contains(key)) {
      EXPECT_FALSE(got.has_value()) << key;
      return;
    }
    // Returns from the lambda before the empty optional would be dereferenced.
    ASSERT_TRUE(got.has_value()) << key;
    EXPECT_NEAR(*got, want[key].get<double>(), tolerance) << key;
    ++*compared;
  };
  // Reads an unsigned value of the primary directory as a double for number(). A missing directory
  // and a missing tag both give nothing.
  auto primaryUint = [&](uint16_t tag) -> std::optional<double> {
    if (!d.primary) return std::nullopt;
    const ifdEntry* e = d.primary->find(tag);
    if (!e) return std::nullopt;
    return double(d.primary->r.uint(*e));
  };
  text("IFD0:Make", d.str0(271));
  text("IFD0:Model", d.str0(272));
  text("IFD0:Software", d.str0(305));
  text("IFD0:Artist", d.str0(315));
  number("IFD0:Orientation", primaryUint(274));
  number("IFD0:ImageWidth", primaryUint(256));
  text("ExifIFD:DateTimeOriginal", d.strE(36867));
  text("ExifIFD:CreateDate", d.strE(36868));
  text("ExifIFD:SubSecTimeOriginal", d.strE(37521));
  text("ExifIFD:LensModel", d.strE(42036));
  text("ExifIFD:SerialNumber", d.strE(42033));
  number("ExifIFD:ExposureTime", d.ratE(33434));
  number("ExifIFD:FNumber", d.ratE(33437));
  number("ExifIFD:FocalLength", d.ratE(37386));
  number("ExifIFD:ExposureCompensation", d.ratE(37380));
  auto iso = d.intE(34855);
  // The ISO is an integer, so it is widened by hand while keeping "absent" distinct from 0.
  number("ExifIFD:ISO", iso ? std::optional<double>(*iso) : std::nullopt);
  // exiftool prints GPS positions rounded to about 1e-10 degrees.
  number("Composite:GPSLatitude", d.gpsCoord(2, 1), 1e-8);
  number("Composite:GPSLongitude", d.gpsCoord(4, 3), 1e-8);
}

TEST(ReadExifDirs, JPEGMatchesExiftool) {
  if (!haveTools({"exiftool", "convert"})) GTEST_SKIP() << "needs exiftool and ImageMagick's convert";
  TempDir dir;
  std::string path = dir.file("DSC_0001.JPG");
  runTool({"convert", "-size", "96x64", "xc:#808080", path});
  tagWithExiftool(path, kCameraTags);
  exifDirs d = readExifDirs(path);
  ASSERT_TRUE(d.primary && d.exif && d.gps);
  int compared = 0;
  expectSameAsExiftool(path, d, &compared);
  // kCameraTags has 19 entries, and the two GPS reference tags merge into the coordinates, which
  // leaves 17 comparisons. ImageWidth is not among the written tags and makes an eighteenth where
  // the file has it.
  EXPECT_GE(compared, 17);
  EXPECT_EQ(d.str0(305), "Ver.01.10");  // trimmed
  // The references S and W make the positive numbers that were written negative: about -48.8583
  // here and -2.2945 below.
  EXPECT_LT(*d.gpsCoord(2, 1), 0);
  EXPECT_LT(*d.gpsCoord(4, 3), 0);
}

TEST(ReadExifDirs, TIFFMatchesExiftool) {
  if (!haveTools({"exiftool", "convert"})) GTEST_SKIP() << "needs exiftool and ImageMagick's convert";
  TempDir dir;
  // A little-endian TIFF under a RAW extension: every unlisted extension is read as TIFF.
  std::string tif = dir.file("a.tif");
  runTool({"convert", "-size", "64x48", "xc:gray", tif});
  tagWithExiftool(tif, kCameraTags);
  // The same bytes under another name, so a difference between the two rounds could come only from
  // the extension. The upper-case NEF also passes through the lower-casing in readExifDirs.
  std::string nef = dir.write("DSC_0002.NEF", readAll(tif));
  for (const std::string& path : {tif, nef}) {
    exifDirs d = readExifDirs(path);
    ASSERT_TRUE(d.primary && d.exif && d.gps) << path;
    EXPECT_EQ(d.primary->r.bo, tiffReader::Order::Little);
    int compared = 0;
    expectSameAsExiftool(path, d, &compared);
    EXPECT_GE(compared, 17);
  }
}

TEST(ReadExifDirs, HEICMatchesExiftool) {
  if (!haveTools({"exiftool", "convert", "heif-enc"})) GTEST_SKIP() << "needs exiftool, convert and heif-enc";
  TempDir dir;
  std::string jpg = dir.file("src.jpg");
  runTool({"convert", "-size", "120x80", "xc:#406080", jpg});
  std::string heic = dir.file("IMG_0001.HEIC");
  runTool({"heif-enc", "-q", "40", jpg, "-o", heic});
  tagWithExiftool(heic, kCameraTags);
  // A second pass replaces just the make and model; the other tags stay, so the count of 17 still
  // holds.
  tagWithExiftool(heic, {"-Make=Apple", "-Model=iPhone 15 Pro"});
  exifDirs d = readExifDirs(heic);
  ASSERT_TRUE(d.primary && d.exif && d.gps);
  int compared = 0;
  expectSameAsExiftool(heic, d, &compared);
  EXPECT_GE(compared, 17);
  EXPECT_EQ(d.str0(271), "Apple");

  heicExif h = heicExifTIFF(heic);
  ASSERT_TRUE(h.err.ok()) << h.err.error().message();
  Json want = exiftoolJSON(heic);
  // Joined with a single space because exiftool reports the extent as one text of two numbers.
  EXPECT_EQ(std::to_string(h.W) + " " + std::to_string(h.H), want["QuickTime:ImageSpatialExtent"].get<std::string>());
  // "MM" is the byte-order mark of a big-endian TIFF. Finding it at position 0 shows that the
  // block starts at the TIFF header, with nothing left in front.
  EXPECT_EQ(h.TIFF.substr(0, 2), "MM");
}

// A RAF file: the 92-byte header, and the embedded JPEG at the offset it names.
std::string rafFile(const std::string& jpeg, bool goodMagic = true) {
  std::string head = "FUJIFILMCCD-RAW 0201FF383501";
  head.resize(92, '\0');
  if (!goodMagic) head[14] = 'X';
  // Stored big-endian in bytes 84 to 87 as 00 00 00 A0. The gap from 92 to 160 is filled with
  // zeros, so a reader that took the JPEG to follow the header directly would find none.
  uint32_t off = 160;
  head[84] = char(off >> 24), head[85] = char(off >> 16), head[86] = char(off >> 8), head[87] = char(off);
  head.resize(off, '\0');
  return head + jpeg;
}

TEST(ReadExifDirs, RAFReadsTheEmbeddedJPEG) {
  TiffBuilder t(true);
  std::string jpeg = fakeJPEG(160, 120, exifSegment(t.build({t.ascii(271, "FUJIFILM"), t.ascii(272, "X-T5")})));
  TempDir dir;
  exifDirs d = readExifDirs(dir.write("DSCF1.RAF", rafFile(jpeg)));
  EXPECT_EQ(d.str0(272), "X-T5");
  // Covers the 15 characters of "FUJIFILMCCD-RAW". Changing one bit in a single one of them must
  // be enough to reject the file, though its offset and JPEG are still good.
  for (size_t i = 0; i < 15; i++) {
    std::string bad = rafFile(jpeg);
    bad[i] ^= 0x20;
    EXPECT_FALSE(readExifDirs(dir.write("bad.raf", bad)).primary) << i;
  }
  // Shorter than the header.
  EXPECT_FALSE(readExifDirs(dir.write("short.raf", rafFile(jpeg).substr(0, 91))).primary);
}

std::string box(const std::string& type, const std::string& body) {
  // The size is big-endian and counts its own four bytes and the four of the type: a body of 100
  // bytes gives 108.
  uint32_t n = uint32_t(body.size() + 8);
  return std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)} + type + body;
}

TEST(ReadExifDirs, CR3TakesTheThreeCanonBoxes) {
  TiffBuilder t;
  std::string cmt1 = box("CMT1", t.build({t.ascii(271, "Canon"), t.ascii(272, "Canon EOS R5")}));
  std::string cmt2 = box("CMT2", t.build({t.ascii(36867, "2024:07:08 09:10:11"), t.shortv(34855, 800)}));
  // 35 degrees, 30 minutes and 0 seconds make 35 + 30/60 = 35.5, positive because the reference is
  // N.
  std::string cmt4 = box("CMT4", t.build({t.ascii(1, "N"), t.rationals(2, {{35, 1}, {30, 1}, {0, 1}})}));
  // The length is given because the literal holds zero bytes, at which the string would otherwise
  // end.
  std::string head = box("ftyp", std::string("crx \0\0\0\1crx isom", 16));
  // A uuid box carries a 16-byte identifier before its content, so the three boxes start after it.
  std::string uuid = box("uuid", std::string(16, '\x85') + cmt1 + cmt2 + cmt4);
  TempDir dir;
  exifDirs d = readExifDirs(dir.write("IMG_1.CR3", head + box("moov", uuid) + std::string(1000, '\0')));
  EXPECT_EQ(d.str0(272), "Canon EOS R5");
  EXPECT_EQ(d.strE(36867), "2024:07:08 09:10:11");
  EXPECT_EQ(d.intE(34855), 800u);
  EXPECT_EQ(d.gpsCoord(2, 1), 35.5);
  // The same as a CRM clip.
  EXPECT_EQ(readExifDirs(dir.write("A001.crm", head + box("moov", uuid))).intE(34855), 800u);

  // CMT2 beyond the first 256 KiB gives no Exif directory; CMT1 still counts.
  std::string pad = box("free", std::string(300 << 10, '\0'));
  // The padding alone is 300 * 1024 = 307200 bytes, more than the 262144 of 256 KiB, so the CMT2
  // behind it is out of reach while the CMT1 in front is not.
  d = readExifDirs(dir.write("late.cr3", head + box("moov", box("uuid", std::string(16, 0) + cmt1)) + pad + cmt2));
  EXPECT_EQ(d.str0(271), "Canon");
  EXPECT_FALSE(d.exif);
  // A CMT2 whose size runs past the bytes read, or below 8, is not used.
  std::string cut = cmt2;
  // The low byte of the size becomes 240. The box stands last in the file, so no later bytes can
  // make up the length it claims.
  cut[3] = char(0xF0);
  EXPECT_FALSE(readExifDirs(dir.write("cut.cr3", head + cmt1 + cut)).exif);
  // A size of 4 is smaller than the 8 bytes of size and name, so it cannot describe a box even
  // though a sound TIFF block follows.
  std::string tiny = std::string("\0\0\0\4CMT2", 8) + cmt2.substr(8);
  EXPECT_FALSE(readExifDirs(dir.write("tiny.cr3", head + cmt1 + tiny)).exif);
  // A name at position 0 to 3 is not a box.
  EXPECT_FALSE(readExifDirs(dir.write("zero.cr3", cmt1.substr(4))).primary);
}

TEST(ReadExifDirs, FilesWithoutEXIFGiveAnEmptySet) {
  TempDir dir;
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  // The PNG bytes go through the TIFF, JPEG and HEIF branches in turn. The others are a JPEG
  // without an EXIF segment and two empty files.
  const std::pair<std::string, std::string> files[] = {
      {"a.png", png},
      {"a.jpg", png},
      {"a.heic", png},
      {"a.jpg", fakeJPEG(10, 10)},
      {"a.jpg", ""},
      {"a.cr3", ""},
  };
  for (auto& [name, data] : files) {
    exifDirs d = readExifDirs(dir.write(name, data));
    EXPECT_FALSE(d.primary || d.exif || d.gps) << name;
  }
  // This file was never written, so opening it fails and the set comes back empty.
  exifDirs missing = readExifDirs(dir.file("none.jpg"));
  EXPECT_FALSE(missing.primary);
}

TEST(JpegExifTIFF, FirstExifSegmentOnly) {
  TiffBuilder t;
  std::string first = exifSegment(t.build({t.ascii(271, "First")}));
  std::string second = exifSegment(t.build({t.ascii(271, "Second")}));
  std::string xmp = segment(0xE1, "http://ns.adobe.com/xap/1.0/\0<x/>");
  std::string shortApp1 = segment(0xE1, std::string("Exif\0\0", 6) + "M");  // 7 bytes: too short
  // Three segments must be passed over without ending the walk: one with another marker, an APP1
  // without the EXIF header, and an APP1 that is too short. After that the walk has to stop at the
  // first match and not reach the second.
  MemReader r(fakeJPEG(8, 8, segment(0xE0, "JFIF") + xmp + shortApp1 + first + second));
  auto b = jpegExifTIFF(r, 0);
  ASSERT_TRUE(b.has_value());
  exifDirs d;
  d.fromTIFF(*b);
  EXPECT_EQ(d.str0(271), "First");
  // A payload that runs past the end of the file ends the walk with nothing.
  std::string whole = fakeJPEG(8, 8, first);
  MemReader cut(whole.substr(0, 30));
  EXPECT_FALSE(jpegExifTIFF(cut, 0).has_value());
}

TEST(ReadExifDirs, TruncatedAndCorruptedFilesNeverFail) {
  if (!haveTools({"exiftool", "convert"})) GTEST_SKIP() << "needs exiftool and ImageMagick's convert";
  TempDir dir;
  std::string path = dir.file("full.jpg");
  runTool({"convert", "-size", "32x32", "xc:white", path});
  tagWithExiftool(path, kCameraTags);
  std::string full = readAll(path);
  exifDirs whole = readExifDirs(path);
  for (size_t cut = 0; cut < full.size(); cut += 3) {
    exifDirs d = readExifDirs(dir.write("cut.jpg", full.substr(0, cut)));
    // A segment is used only if its payload can be read whole, so a cut file gives either no
    // directory or the same make as the full one.
    if (d.primary) {
      EXPECT_EQ(d.str0(271), whole.str0(271));
    }
  }
  // Every byte of the EXIF block flipped in turn: whatever is read stays in bounds.
  for (size_t i = 0; i < std::min<size_t>(full.size(), 600); i++) {
    // Starts from the intact bytes each time, so one byte is wrong at once.
    std::string bad = full;
    bad[i] = char(~bad[i]);
    // The lookups that follow cover texts, a rational and a coordinate, whose data lie behind
    // offsets a flipped byte may have changed. Their results are dropped, as wrong values are fine
    // here.
    exifDirs d = readExifDirs(dir.write("bad.jpg", bad));
    (void)d.str0(271), (void)d.strE(36867), (void)d.ratE(33434), (void)d.gpsCoord(2, 1);
  }
}

}  // namespace
}  // namespace brindlex
