/*
 * Exercises the TIFF reader and the directories built on it, from header checks through entry
 * values to GPS coordinates. Blocks come from a builder helper and are then cut short or patched
 * byte by byte to imitate damage. Readers made with newTIFFReader only view their block, so each
 * block is kept in a named string or case that outlives the reader. Expected failures are absent
 * or default values as well as errors, matching how each layer reports damage.
 */
#include "core/media/tiff.h"

#include <gtest/gtest.h>

#include "core/media/media_test_util.h"

namespace brindlex {
namespace {

using testutil::Tag;
using testutil::TiffBuilder;

TEST(NewTIFFReader, AcceptsHeadersAndMagics) {
  struct Case {
    std::string data;
    bool ok;
  };
  // Builds the smallest accepted header: two order letters, the magic number and a zero offset,
  // eight bytes in all. In little-endian order 42 becomes 2A 00, and the twin below writes 00 2A.
  auto le = [](uint16_t magic) { return std::string("II") + char(magic & 0xFF) + char(magic >> 8) + std::string(4, '\0'); };
  auto be = [](uint16_t magic) { return std::string("MM") + char(magic >> 8) + char(magic & 0xFF) + std::string(4, '\0'); };
  // The first case is one byte short of a header, and the second has a wrong second letter. The
  // explicit length 8 is needed there because the literal contains zero bytes.
  const Case cases[] = {
      {le(42).substr(0, 7), false}, {std::string("IX*\0\0\0\0\0", 8), false}, {le(42), true}, {le(85), true},
      {le(0x4F52), true},           {le(0x5352), true},                       {be(42), true}, {be(43), false},
      {le(43), false},              {"", false},
  };
  for (const Case& c : cases) {
    auto r = newTIFFReader(c.data);
    EXPECT_EQ(r.ok(), c.ok) << testing::PrintToString(c.data);
    if (!r.ok()) {
      EXPECT_EQ(r.error().message(), "bad TIFF data");
    }
  }
}

TEST(ReadIFD, RefusesDirectoriesRunningPastTheBlock) {
  TiffBuilder t;
  // The directory starts at 8, right after the header, and takes 42 bytes: the count, three
  // entries of 12 and the next offset.
  std::string block = t.build({t.shortv(1, 1), t.shortv(2, 2), t.shortv(3, 3)});
  auto r = newTIFFReader(block);
  ASSERT_TRUE(r.ok());
  auto d = r->readIFD(8);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->entries.size(), 3u);
  EXPECT_EQ(d->entries[2].Tag, 3);
  EXPECT_EQ(d->next, 0u);
  // Cut into the next-offset word, then into the last entry.
  for (size_t cut : {block.size() - 1, block.size() - 5, size_t(8 + 2 + 24 + 6)}) {
    // The smallest cut, 40 bytes, ends six bytes into the third entry. The header is still whole,
    // so making a reader succeeds and only readIFD refuses.
    auto s = newTIFFReader(std::string_view(block).substr(0, cut));
    ASSERT_TRUE(s.ok());
    EXPECT_FALSE(s->readIFD(8).ok()) << cut;
  }
  // Offsets at and beyond the end, and near the 32-bit limit.
  for (uint32_t off : {uint32_t(block.size()), uint32_t(block.size() - 1), 0xFFFFFFFFu, 0xFFFFFFF0u})
    EXPECT_FALSE(r->readIFD(off).ok()) << off;
}

TEST(IfdEntry, BytesStrUintAndRational) {
  // The same values must come out in both byte orders, which catches a field read without regard
  // to the order.
  for (bool big : {false, true}) {
    TiffBuilder t(big);
    std::string block = t.build({
        t.ascii(1, "abc"),                                  // 4 bytes: inline
        t.ascii(2, "Hello"),                                // 6 bytes: at an offset
        t.shortv(3, 6),                                     //
        t.longv(4, 0x01020304),                             //
        t.rationals(5, {{1, 0}}),                           // denominator 0
        t.rationals(6, {{uint32_t(-1), 2}}, true),          // -1/2
        t.rationals(7, {{3, 4}, {10, 4}}),                  //
        Tag{8, 2, 100, t.u32(0xFFFFFF00)},                  // offset past the block
        Tag{9, 13, 5, t.u32(8)},                            // unknown type
        Tag{10, 2, 0x40000000, t.u32(8)},                   // huge count
        t.undefined(11, std::string("ab\0cd", 5)),
    });
    auto r = newTIFFReader(block);
    ASSERT_TRUE(r.ok());
    auto d = r->readIFD(r->firstIFD());
    ASSERT_TRUE(d.ok());
    // Returns a copy of the entry. Views of inline data point into that copy, so they may be used
    // only within the same full expression. A tag that is not in the directory would dereference
    // null.
    auto e = [&](uint16_t tag) { return *findTag(d->entries, tag); };
    EXPECT_EQ(r->str(e(1)), "abc");
    // The ending zero byte counts: "abc" takes four bytes and still fits inline, while "Hello"
    // takes six and lies at an offset.
    EXPECT_EQ(r->bytes(e(1)).size(), 4u);
    EXPECT_EQ(r->str(e(2)), "Hello");
    EXPECT_EQ(r->uint(e(3)), 6u);
    EXPECT_EQ(r->uint(e(4)), 0x01020304u);
    EXPECT_FALSE(r->rational(e(5), 0).has_value());
    // The numerator is stored as 0xFFFFFFFF and read as -1 because the type is signed; unsigned,
    // the result would be 2147483647.5.
    EXPECT_EQ(r->rational(e(6), 0), -0.5);
    EXPECT_EQ(r->rational(e(7), 0), 0.75);
    EXPECT_EQ(r->rational(e(7), 1), 2.5);
    // Two rationals give 16 bytes, but index 2 needs 24.
    EXPECT_FALSE(r->rational(e(7), 2).has_value());
    EXPECT_EQ(r->str(e(8)), "");
    // The type has size 0, so the count of 5 and the valid offset do not matter.
    EXPECT_EQ(r->bytes(e(9)), "");
    // The count asks for 0x40000000 bytes from offset 8, far more than the block holds.
    EXPECT_EQ(r->bytes(e(10)), "");
    EXPECT_EQ(r->str(e(11)), "ab");
    // Unlike str, bytes does not stop at the zero byte in the middle.
    EXPECT_EQ(r->bytes(e(11)).size(), 5u);
  }
}

TEST(Orientation, ReadsTag274WithinRange) {
  // Big-endian, so that the low byte of the first directory's offset is byte 7, which is patched
  // at the end.
  TiffBuilder t(true);
  struct Case {
    std::vector<Tag> tags;
    uint16_t want;
  };
  const Case cases[] = {
      {{t.shortv(0x112, 6)}, 6}, {{t.shortv(0x112, 8)}, 8}, {{t.shortv(0x112, 9)}, 1},
      {{t.shortv(0x112, 0)}, 1}, {{t.shortv(1, 6)}, 1},      {{}, 1},
  };
  for (const Case& c : cases) {
    std::string block = t.build(c.tags);
    auto r = newTIFFReader(block);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->orientation(), c.want);
  }
  // An unreadable first directory.
  std::string bad = t.build({t.shortv(0x112, 6)});
  // Turns the offset 8 into 100, past the end of this one-entry block.
  bad[7] = 100;
  EXPECT_EQ(newTIFFReader(bad)->orientation(), 1);
}

TEST(ExifDirs, FromTIFFFollowsOnlyTheTwoPointers) {
  TiffBuilder t;
  std::string block = t.build({t.ascii(271, "  NIKON CORPORATION  "), t.ascii(272, "NIKON Z 6_2")},
                              {t.ascii(36867, "2024:05:06 10:11:12"), t.shortv(34855, 400), t.rationals(33434, {{1, 250}})},
                              {t.ascii(1, "S"), t.rationals(2, {{48, 1}, {30, 1}, {0, 1}}), t.ascii(3, "E"),
                               t.rationals(4, {{2, 1}, {15, 1}, {36, 1}})});
  exifDirs d;
  d.fromTIFF(block);
  ASSERT_TRUE(d.primary && d.exif && d.gps);
  EXPECT_EQ(d.str0(271), "NIKON CORPORATION");
  EXPECT_EQ(d.str0(272), "NIKON Z 6_2");
  EXPECT_EQ(d.strE(36867), "2024:05:06 10:11:12");
  EXPECT_EQ(d.intE(34855), 400u);
  // Exact comparison works because 1 / 250 is rounded to the same double as the literal 0.004.
  EXPECT_EQ(d.ratE(33434), 0.004);
  EXPECT_EQ(d.gpsCoord(2, 1), -48.5);
  // Compared with a small tolerance, as the sum of about 2.26 involves fractions that have no
  // exact binary form.
  EXPECT_DOUBLE_EQ(*d.gpsCoord(4, 3), 2 + 15 / 60.0 + 36 / 3600.0);
  EXPECT_EQ(d.str0(999), "");
  // Tag 1 exists in the GPS directory only, so this shows that lookups do not cross directories.
  EXPECT_FALSE(d.intE(1).has_value());
}

TEST(ExifDirs, DamagedPointersLeaveOnlyThatDirectoryAbsent) {
  TiffBuilder t;
  // Exif pointer aimed back at IFD0: read once as the Exif directory, no loop.
  std::string loop = t.build({t.ascii(271, "Canon"), t.longv(0x8769, 8), t.longv(0x8825, 0xFFFFFF00)});
  exifDirs d;
  d.fromTIFF(loop);
  ASSERT_TRUE(d.primary && d.exif);
  EXPECT_FALSE(d.gps);
  // Equal sizes follow from reading the same directory twice, once as IFD0 and once through the
  // pointer.
  EXPECT_EQ(d.exif->entries.size(), d.primary->entries.size());
  // Not TIFF at all, and a first directory out of range.
  exifDirs none;
  // These are seven bytes, so the reader already refuses them for their length.
  none.fromTIFF("PNG\r\n\x1a\n");
  EXPECT_FALSE(none.primary || none.exif || none.gps);
  std::string far = t.build({t.ascii(271, "Canon")});
  // Byte 4 begins the first directory's offset; with 0x7F there the offset is at least 127 in
  // either byte order, beyond this small block.
  far[4] = '\x7F';
  none.fromTIFF(far);
  EXPECT_FALSE(none.primary);
}

TEST(GpsCoord, SignsAndAbsence) {
  TiffBuilder t;
  struct Case {
    std::vector<Tag> gps;
    std::optional<double> want;
  };
  // The references "s" and "SS" show that only the exact letter changes the sign. The last case
  // has a reference but no coordinate.
  const Case cases[] = {
      {{t.rationals(2, {{0, 1}, {0, 1}, {0, 1}})}, std::nullopt},
      {{t.ascii(1, "S"), t.rationals(2, {{48, 1}, {30, 1}, {0, 1}})}, -48.5},
      {{t.ascii(1, "s"), t.rationals(2, {{48, 1}, {30, 1}, {0, 1}})}, 48.5},
      {{t.ascii(1, "N"), t.rationals(2, {{48, 1}, {30, 1}, {0, 1}})}, 48.5},
      {{t.ascii(1, "SS"), t.rationals(2, {{48, 1}, {30, 1}, {0, 1}})}, 48.5},
      {{t.rationals(2, {{48, 1}, {30, 1}})}, std::nullopt},            // two values only
      {{t.rationals(2, {{48, 1}, {30, 0}, {0, 1}})}, std::nullopt},    // a zero denominator
      {{t.ascii(1, "S")}, std::nullopt},
  };
  for (const Case& c : cases) {
    exifDirs d;
    // The middle list is empty because gpsCoord looks only at the GPS directory.
    d.fromTIFF(t.build({t.ascii(271, "x")}, {}, c.gps));
    EXPECT_EQ(d.gpsCoord(2, 1), c.want);
  }
  exifDirs none;
  EXPECT_FALSE(none.gpsCoord(2, 1).has_value());
}

}  // namespace
}  // namespace brindlex
