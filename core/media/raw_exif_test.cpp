/*
 * Builds small CR3, RAF and TIFF files in memory, writes them to a temporary directory and reads
 * them through the functions that take a path. Each test checks the facts of a good file first,
 * then damages, moves or leaves out a part to show which facts are lost and whether an error comes
 * back. A CR3 or TIFF without facts is no error, while a RAF with a wrong or short head is one.
 */
#include "core/media/raw_exif.h"

#include <gtest/gtest.h>

#include "core/media/maker_note_fixtures.h"

namespace brindlex {
namespace {

using namespace testutil;

const TiffBuilder LE(false), BE(true);

std::string box(const std::string& type, const std::string& body) {
  // The size is big-endian and counts its own four bytes and the four of the type: a body of 16
  // bytes gives 24.
  uint32_t n = uint32_t(body.size() + 8);
  return std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)} + type + body;
}

Tag canonPoints() {
  return canonAFInfo2(LE, {{100, 80, 0, 0, true, true}, {100, 80, 1500, 0, true, false}}, 2, 6000, 4000);
}

TEST(CR3Exif, PrimaryFromCMT1ExifFromCMT2FocusFromCMT3) {
  // CMT1's own Exif pointer is not followed: the date comes from CMT2 only.
  std::string cmt1 = box("CMT1", LE.build({LE.ascii(271, "Canon"), LE.ascii(272, "Canon EOS R5"), LE.shortv(274, 8)},
                                          {LE.ascii(36867, "1999:01:01 00:00:00")}));
  std::string cmt2 =
      box("CMT2",
          LE.build({LE.ascii(36867, "2024:07:08 09:10:11"), LE.ascii(37521, "25"), LE.ascii(42033, "032021001234")}));
  // Canon's maker note as a TIFF block of its own (CR3 notes carry no make test).
  std::string cmt3 = box("CMT3", LE.build({canonPoints()}));
  std::string head = box("ftyp", std::string("crx \0\0\0\1crx isom", 16));
  // cr3BoxPayload searches by name and not by nesting, so it finds the CMT boxes inside moov and
  // uuid. The sixteen equal bytes fill the place of the uuid box's identifier, which the reader
  // does not look at.
  std::string file =
      head + box("moov", box("uuid", std::string(16, '\x85') + cmt1 + cmt2 + cmt3)) + std::string(500, '\0');
  TempDir dir;
  exifRead r = cr3Exif(dir.write("IMG_0001.CR3", file));
  ASSERT_TRUE(r.err.ok());
  EXPECT_EQ(r.info.Orient, 8);
  EXPECT_EQ(r.info.Make, "Canon");
  EXPECT_EQ(r.info.Model, "Canon EOS R5");
  EXPECT_EQ(r.info.DTO, "2024:07:08 09:10:11");
  EXPECT_EQ(r.info.SubSec, "25");
  EXPECT_EQ(r.info.Serial, "032021001234");
  ASSERT_EQ(r.info.AF.size(), 2u);
  // Canon counts from the centre of the frame: 3000 + 1500, less half the point's width of 100, is
  // 4450, and 4450 / 6000 is about 0.742, the left edge as a fraction of the width.
  EXPECT_NEAR(r.info.AF[1].X, (3000 + 1500 - 50.0) / 6000, 1e-12);
  Meta m = r.info.finish(8192, 5464, r.info.Orient);
  // Here the key is made of model, serial number, date and sub-second; for the Nikon file further
  // down, which has a shutter count, it ends in that count.
  EXPECT_EQ(m.Shot, "R5#032021001234@2024:07:08 09:10:11.25");

  // Boxes beyond the first 256 KiB, or running past it, are not used.
  std::string pad = box("free", std::string(300 << 10, '\0'));
  // The 300 KiB of padding push CMT2 and CMT3 out of the head while CMT1 stays in it, so the make
  // is read but the date and the focus points are not.
  r = cr3Exif(dir.write("late.cr3", head + cmt1 + pad + cmt2 + cmt3));
  EXPECT_EQ(r.info.Make, "Canon");
  EXPECT_EQ(r.info.DTO, "");
  EXPECT_TRUE(r.info.AF.empty());
  std::string cut = cmt2;
  // This byte of the size counts in units of 65536, so 0x10 adds 1 MiB. The box then claims to end
  // far beyond the file and is dropped, although its data is whole.
  cut[1] = char(0x10);
  r = cr3Exif(dir.write("cut.cr3", head + cmt1 + cut));
  EXPECT_EQ(r.info.DTO, "");

  // Nothing to read: orientation 1 and no error; a missing file: the error.
  r = cr3Exif(dir.write("empty.cr3", head));
  EXPECT_TRUE(r.err.ok());
  EXPECT_EQ(r.info.Orient, 1);
  r = cr3Exif(dir.file("none.cr3"));
  EXPECT_FALSE(r.err.ok());
  EXPECT_EQ(r.info.Orient, 1);
}

// A head of 92 bytes with the JPEG's offset in bytes 84 to 87, then zeros up to 100, where the
// JPEG begins.
std::string rafFile(const std::string& jpeg) {
  std::string head = "FUJIFILMCCD-RAW 0201FF383501";
  head.resize(92, '\0');
  uint32_t off = 100;
  head[84] = char(off >> 24), head[85] = char(off >> 16), head[86] = char(off >> 8), head[87] = char(off);
  head.resize(off, '\0');
  return head + jpeg;
}

TEST(RAFExif, ExifOfTheEmbeddedJPEG) {
  std::string tiff = exifWithNote(
      false, {LE.ascii(271, "FUJIFILM"), LE.ascii(272, "X-T4"), LE.shortv(274, 6)},
      {LE.ascii(36867, "2024:07:08 09:10:11"), LE.longv(40962, 6240), LE.longv(40963, 4160)}, [](uint32_t) {
        return fujiNote({Tag{0x1023, 3, 2, LE.u16(3120) + LE.u16(2080)}});
      });
  // An APP1 that is not Exif (XMP) is passed over.
  std::string jpeg = fakeJPEG(1920, 1280, segment(0xE1, "http://ns.adobe.com/xap/1.0/\0<x/>") + exifSegment(tiff));
  TempDir dir;
  exifRead r = rafExif(dir.write("DSCF0001.RAF", rafFile(jpeg)));
  ASSERT_TRUE(r.err.ok()) << r.err.error().message();
  EXPECT_EQ(r.info.Orient, 6);
  EXPECT_EQ(r.info.Model, "X-T4");
  EXPECT_EQ(r.info.DTO, "2024:07:08 09:10:11");
  ASSERT_EQ(r.info.AF.size(), 1u);
  // The note puts the point at 3120 of 6240, which is 0.5; X is 0.025 less, being the left edge of
  // the box around it.
  EXPECT_NEAR(r.info.AF[0].X, 0.475, 1e-12);

  std::string wrong = rafFile(jpeg);
  // Index 14 is the last of the 15 characters compared, so this shows that the whole magic counts.
  // The other bad file is one byte short of the 92-byte head.
  wrong[14] = 'w';
  for (const std::string& bad : {wrong, rafFile(jpeg).substr(0, 91)}) {
    r = rafExif(dir.write("bad.raf", bad));
    EXPECT_TRUE(!r.err.ok() && r.err.error().is(ErrKind::NoEmbeddedPreview));
    EXPECT_EQ(r.info.Orient, 1);
    EXPECT_EQ(r.info.Make, "");
  }
  // A payload cut short ends the walk with the read error.
  r = rafExif(dir.write("cut.raf", rafFile(jpeg).substr(0, 100 + 60)));
  EXPECT_FALSE(r.err.ok());
  // The head was whole here, so the caller can tell a damaged file from one that is no RAF.
  EXPECT_FALSE(r.err.error().is(ErrKind::NoEmbeddedPreview));
  EXPECT_EQ(r.info.Make, "");
}

TEST(TIFFExif, FirstTwoMegabytesAsTIFF) {
  std::string tiff = exifWithNote(true, {BE.ascii(271, "NIKON CORPORATION"), BE.ascii(272, "NIKON D850")},
                                  {BE.ascii(36867, "2024:07:08 09:10:11")}, [](uint32_t) {
                                    return nikonNote({BE.ascii(0x001D, "6012345"), BE.longv(0x00A7, 4242)});
                                  });
  TempDir dir;
  // The zeros make the file longer than the 2 MiB read, while everything the tags point to lies
  // before them.
  exifRead r = tiffExif(dir.write("DSC_0001.NEF", tiff + std::string(3 << 20, '\0')));
  ASSERT_TRUE(r.err.ok());
  EXPECT_EQ(r.info.Model, "NIKON D850");
  EXPECT_EQ(r.info.Serial, "6012345");
  EXPECT_EQ(r.info.Shutter, 4242u);
  EXPECT_EQ(r.info.finish(8256, 5504, 1).Shot, "D850#6012345#4242");

  // An Exif directory beyond the first 2 MiB is not read.
  std::string far = BE.build({BE.ascii(272, "NIKON D850"), BE.longv(34665, (2 << 20) + 10)});
  std::string exifDir = BE.dir({BE.ascii(36867, "2024:07:08 09:10:11")}, (2 << 20) + 10);
  far.resize((2 << 20) + 10, '\0');
  r = tiffExif(dir.write("far.nef", far + exifDir));
  EXPECT_EQ(r.info.Model, "NIKON D850");
  EXPECT_EQ(r.info.DTO, "");

  r = tiffExif(dir.write("not.nef", "not a TIFF file"));
  EXPECT_TRUE(r.err.ok());
  EXPECT_EQ(r.info.Orient, 1);
  r = tiffExif(dir.file("none.nef"));
  EXPECT_FALSE(r.err.ok());
}

}  // namespace
}  // namespace brindlex
