// The EXIF block of exported pictures, on its bytes and as exiftool reads it.
#include "core/export/export_exif.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/export/export_meta_testutil.h"
#include "core/media/frame_exif.h"

namespace brindlex {
namespace {

using exporttest::exiftoolTags;
using exporttest::run;

// The cast to uint8_t comes before widening; a negative char such as 0xff would otherwise spread
// its sign over the upper bits.
uint32_t le16(const std::string& b, size_t at) { return uint8_t(b[at]) | uint32_t(uint8_t(b[at + 1])) << 8; }
uint32_t le32(const std::string& b, size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

// field holds the four raw bytes as a number: the value itself when it fits, otherwise its offset
// in the TIFF data.
struct entry {
  uint32_t tag, typ, count, field;
};
// The entries of the directory at TIFF offset at.
std::vector<entry> dirAt(const std::string& tiff, size_t at) {
  std::vector<entry> out;
  uint32_t n = le16(tiff, at);
  for (uint32_t i = 0; i < n; i++) {
    // Entries follow the two-byte count at 12 bytes each, with tag, type, count and field at 0, 2,
    // 4 and 8.
    size_t e = at + 2 + 12 * i;
    out.push_back({le16(tiff, e), le16(tiff, e + 2), le32(tiff, e + 4), le32(tiff, e + 8)});
  }
  EXPECT_EQ(le32(tiff, at + 2 + 12 * n), 0u) << "no next directory";
  return out;
}
// The result points into d, so the vector must outlive it unchanged. A missing tag gives null,
// which the tests assert against before they read the entry.
const entry* find(const std::vector<entry>& d, uint32_t tag) {
  for (const entry& e : d)
    if (e.tag == tag) return &e;
  return nullptr;
}
// The three rationals of a GPS coordinate as "n/d n/d n/d".
std::string rationals(const std::string& tiff, uint32_t at) {
  std::string s;
  for (int i = 0; i < 3; i++) {
    if (i) s += " ";
    // A rational takes eight bytes, numerator first, so the three of a coordinate span 24.
    s += std::to_string(le32(tiff, at + 8 * i)) + "/" + std::to_string(le32(tiff, at + 8 * i + 4));
  }
  return s;
}

// exiftool -v3 of the block in a JPEG.
std::string verbose(const testing::TempDir& t, const std::string& block) {
  testing::touch(t / "v.jpg", insertAPP1(exporttest::smallJPEG(), block));
  auto r = run({"exiftool", "-v3", t / "v.jpg"});
  EXPECT_EQ(r.exitCode, 0);
  // A warning from exiftool fails the test even when the wanted lines are present, which catches
  // structural errors that the byte checks miss.
  EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
  // Runs of spaces as one, so that lines compare without exiftool's alignment.
  std::string v;
  for (char ch : r.out)
    if (ch != ' ' || v.empty() || v.back() != ' ') v += ch;
  return v;
}

// Make and capture time are empty in these rows, so the first directory has just Orientation,
// Software and the Exif pointer, plus the GPS pointer with a location. That fixes the offsets,
// which are checked as plain numbers before exiftool reads the same block.
TEST(ExportExif, EdgeCases) {
  testing::TempDir t;
  struct row {
    const char* name;
    std::string make, dto, sub;
    bool loc;
    double lat, lon;
    // The 72 bytes are 6 of prefix, 8 of TIFF header, 52 for the first directory with its text,
    // and 6 for the empty Exif directory.
    size_t size;               // 0: not checked
    std::string lat3, latRef;  // GPS, when loc
    std::string lon3, lonRef;
    std::vector<std::string> verboseHas;  // lines exiftool -v3 shows
  };
  // The rows cover a block with nothing optional, southern and western signs, a zero latitude that
  // counts as north, seconds that round up to 60 without a carry, and a sub-second that must
  // vanish without its capture time.
  const row rows[] = {
      {"empty", "", "", "", false, 0, 0, 72, "", "", "", "",
       {"JPEG APP1 (72 bytes)", "| 1) Software = Brindlex", "003e: 42 72 69 6e 64 6c 65 78 00 ", "0036: 3c 00 00 00 ",
        "+ [ExifIFD directory with 0 entries]"}},
      {"sydney", "", "", "", true, -33.8568, 151.2153, 0, "33/1 51/1 244800/10000", "S", "151/1 12/1 550800/10000",
       "E",
       {"GPSLatitudeRef = S", "GPSVersionID = 2 3 0 0", "GPSLatitude = 33 51 24.48", "GPSLongitude = 151 12 55.08"}},
      {"zero", "", "", "", true, 0, -0.5, 0, "0/1 0/1 0/10000", "N", "0/1 30/1 0/10000", "W", {"GPSLatitudeRef = N"}},
      {"no carry", "", "", "", true, 0.999999999, 10, 0, "0/1 59/1 600000/10000", "N", "10/1 0/1 0/10000", "E",
       {"GPSLatitude = 0 59 60"}},
      {"sub-second alone", "", "", "25", false, 0, 0, 72, "", "", "", "",
       {"JPEG APP1 (72 bytes)", "+ [ExifIFD directory with 0 entries]"}},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.name);
    std::string b = exportExif(c.make, "", c.dto, c.sub, "", "", "", "", "", c.loc, c.lat, c.lon);
    ASSERT_EQ(b.substr(0, 6), std::string("Exif\0\0", 6));
    // With the prefix cut off, the offsets stored in the block index this string directly.
    std::string tiff = b.substr(6);
    ASSERT_EQ(tiff.substr(0, 4), std::string("II*\0", 4));
    EXPECT_EQ(le32(tiff, 4), 8u);
    if (c.size) {
      EXPECT_EQ(b.size(), c.size);
    }
    auto ifd0 = dirAt(tiff, 8);
    ASSERT_EQ(ifd0.size(), c.loc ? 4u : 3u);
    EXPECT_EQ(ifd0[0].tag, 0x0112u);
    EXPECT_EQ(ifd0[0].field, 1u);
    const entry* sw = find(ifd0, 0x0131);
    ASSERT_TRUE(sw);
    EXPECT_EQ(sw->count, 9u);
    // Values start behind the directory: 8 + 2 + 12 * 3 + 4 = 50, and a fourth entry moves them to
    // 62.
    EXPECT_EQ(sw->field, c.loc ? 62u : 50u);
    EXPECT_EQ(tiff.substr(sw->field, 10), std::string("Brindlex\0\0", 10));
    const entry* exifPtr = find(ifd0, 0x8769);
    ASSERT_TRUE(exifPtr);
    // "Brindlex" with its NUL is nine bytes and is padded to ten, so the next directory starts at
    // 50 + 10 = 60, or 72 with a location.
    EXPECT_EQ(exifPtr->field, c.loc ? 72u : 60u);
    EXPECT_TRUE(dirAt(tiff, exifPtr->field).empty()) << "sub-second without capture time";
    if (c.loc) {
      const entry* gpsPtr = find(ifd0, 0x8825);
      ASSERT_TRUE(gpsPtr);
      // An empty directory is a two-byte count and a four-byte next offset, six bytes in all.
      EXPECT_EQ(gpsPtr->field, exifPtr->field + 6);
      auto gps = dirAt(tiff, gpsPtr->field);
      ASSERT_EQ(gps.size(), 5u);
      EXPECT_EQ(gps[0].typ, 1u);
      // The version bytes 2, 3, 0, 0 sit in the field itself and read as 0x0302 in little-endian
      // order.
      EXPECT_EQ(gps[0].field, 0x00000302u);
      // "S" and its NUL fit the field, so the letter is its lowest byte.
      EXPECT_EQ(std::string(1, char(gps[1].field)), c.latRef);
      EXPECT_EQ(rationals(tiff, gps[2].field), c.lat3);
      EXPECT_EQ(std::string(1, char(gps[3].field)), c.lonRef);
      EXPECT_EQ(rationals(tiff, gps[4].field), c.lon3);
      // The longitude's 24 bytes are the last value of the last directory, so nothing may follow
      // them.
      EXPECT_EQ(tiff.size(), size_t(gps[4].field) + 24);
    }
    std::string v = verbose(t, b);
    for (const std::string& want : c.verboseHas) EXPECT_NE(v.find(want), std::string::npos) << want << "\n" << v;
  }
}

// Tests both sides of the four-byte limit on the same tag: with the NUL, "Abc" takes four bytes
// and "Abcd" five.
TEST(ExportExif, FourBytesInTheFieldFiveOutOfLine) {
  testing::TempDir t;
  for (const std::string make : {"Abc", "Abcd"}) {
    SCOPED_TRACE(make);
    std::string tiff = exportExif(make, "", "", "", "", "", "", "", "", false, 0, 0).substr(6);
    auto ifd0 = dirAt(tiff, 8);
    const entry* m = find(ifd0, 0x010F);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->count, make.size() + 1);
    if (make.size() == 3) {
      // Make has the lowest tag here, so it is the first entry behind the count, and its field
      // begins eight bytes into the entry.
      EXPECT_EQ(tiff.substr(8 + 2 + 12 * 0 + 8, 4), std::string("Abc\0", 4)) << "in the value field";
    } else {
      // Out of line behind the four entries and the next-directory offset,
      // followed by its padding byte and then Software.
      EXPECT_EQ(m->field, 8u + 2 + 12 * 4 + 4);
      EXPECT_EQ(tiff.substr(m->field, 6), std::string("Abcd\0\0", 6));
      EXPECT_EQ(find(ifd0, 0x0131)->field, m->field + 6);
    }
    // exiftool needs the prefix that was cut off above. The two NULs are built by count, since a
    // literal passed as a C string would lose them.
    std::string v = verbose(t, "Exif" + std::string(2, '\0') + tiff);
    EXPECT_NE(v.find("Make = " + make), std::string::npos) << v;
  }
}

// Sets every argument, so each optional entry is present at once. The serial number keeps its
// leading blank, which shows that texts are stored untrimmed.
TEST(ExportExif, ExiftoolReadsEveryEntry) {
  testing::TempDir t;
  std::string block = exportExif("Canon", "Canon EOS R5", "2024:05:06 10:11:12", "37",
                                 "Exported by Brindlex from IMG_1.CR3", "Ann Lee", "© 2026 Ann Lee",
                                 "0123456789abcdef0123456789abcdef", " 012345", true, -33.8568, 151.2153);
  auto tags = exiftoolTags(t, insertAPP1(exporttest::smallJPEG(), block));
  const std::pair<const char*, const char*> want[] = {
      {"IFD0:ImageDescription", "Exported by Brindlex from IMG_1.CR3"},
      {"IFD0:Make", "Canon"},
      {"IFD0:Model", "Canon EOS R5"},
      {"IFD0:Orientation", "1"},
      {"IFD0:Software", "Brindlex"},
      {"IFD0:ModifyDate", "2024:05:06 10:11:12"},
      {"IFD0:Artist", "Ann Lee"},
      {"IFD0:Copyright", "© 2026 Ann Lee"},
      {"ExifIFD:DateTimeOriginal", "2024:05:06 10:11:12"},
      {"ExifIFD:SubSecTimeOriginal", "37"},
      {"ExifIFD:ImageUniqueID", "0123456789abcdef0123456789abcdef"},
      {"ExifIFD:SerialNumber", " 012345"},
      {"GPS:GPSVersionID", "2 3 0 0"},
      {"GPS:GPSLatitudeRef", "S"},
      {"GPS:GPSLatitude", "33.8568"},
      {"GPS:GPSLongitudeRef", "E"},
      {"GPS:GPSLongitude", "151.2153"},
  };
  for (auto& [k, v] : want) EXPECT_EQ(tags[k], v) << k;
  // Nothing else in the three directories.
  int ours = 0;
  // The values above are matched one by one, so an equal count shows that the block has no further
  // tag in these groups.
  for (auto& [k, v] : tags)
    if (k.rfind("IFD0:", 0) == 0 || k.rfind("ExifIFD:", 0) == 0 || k.rfind("GPS:", 0) == 0) ours++;
  EXPECT_EQ(ours, int(std::size(want)));
  EXPECT_EQ(tags.count("ExifTool:Warning"), 0u) << tags["ExifTool:Warning"];
}

}  // namespace
}  // namespace brindlex
