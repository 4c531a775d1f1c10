#include "core/media/heif_exif.h"

#include <chrono>

#include <gtest/gtest.h>

#include "core/media/bmff.h"
#include "core/media/media_test_util.h"
#include "core/media/tiff.h"

namespace brindlex {
namespace {

using testutil::TiffBuilder;

std::string be(uint64_t v, int n) {
  std::string s;
  for (int i = n - 1; i >= 0; i--) s += char(v >> (8 * i));
  return s;
}
std::string box(const std::string& type, const std::string& body) { return be(body.size() + 8, 4) + type + body; }
std::string fullBox(const std::string& type, int version, const std::string& body) {
  return box(type, char(version) + std::string(3, '\0') + body);
}

TEST(BmffBoxes, SizesHeadersAndClamping) {
  std::string big = be(1, 4) + "mdat" + be(16 + 5, 8) + "12345";  // 64-bit size
  std::string rest = box("free", "ab") + be(0, 4) + "skip" + "to the end";
  MemReader r(big + rest);
  auto boxes = bmffBoxes(r, 0, r.size());
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].Type, "mdat");
  EXPECT_EQ(boxes[0].Size, 21);
  EXPECT_EQ(boxes[0].Body, 16);
  EXPECT_EQ(boxes[1].Off, 21);
  EXPECT_EQ(boxes[1].Body, 29);
  EXPECT_EQ(boxes[2].Type, "skip");
  EXPECT_EQ(boxes[2].end(), r.size());  // size 0 runs to the end

  // A child running past its parent is clamped to it.
  std::string parent = box("moov", box("trak", "x") + be(100, 4) + "udta" + "short");
  MemReader p(parent);
  auto kids = bmffBoxes(p, 8, p.size());
  ASSERT_EQ(kids.size(), 2u);
  EXPECT_EQ(kids[1].end(), p.size());

  // Sizes below the header end the list; so does a short header.
  for (std::string bad : {be(7, 4) + "free" + box("next", ""), be(1, 4) + "free" + be(15, 8) + box("next", ""),
                          std::string("\0\0\0", 3)}) {
    MemReader b(box("ftyp", "") + bad);
    EXPECT_EQ(bmffBoxes(b, 0, b.size()).size(), 1u);
  }
  // A 64-bit size beyond every offset is clamped, not overflowed.
  MemReader huge(be(1, 4) + "mdat" + be(UINT64_MAX, 8) + "data");
  auto h = bmffBoxes(huge, 0, huge.size());
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].end(), huge.size());
  // At most 10,000 boxes.
  std::string many;
  for (int i = 0; i < 10100; i++) many += box("free", "");
  MemReader m(many);
  EXPECT_EQ(bmffBoxes(m, 0, m.size()).size(), 10000u);
}

TEST(ReadAt, BoundedReads) {
  MemReader r("0123456789");
  EXPECT_EQ(readAt(r, 2, 3), "234");
  EXPECT_EQ(readAt(r, 8, 5), "89");
  EXPECT_EQ(readAt(r, 20, 5), "");
  EXPECT_EQ(readAt(r, 0, 0), "");
  EXPECT_EQ(readAt(r, 0, -1), "");
  EXPECT_EQ(readAt(r, -1, 4), "");
  EXPECT_EQ(readAt(r, 0, (64 << 20) + 1), "");
}

struct HeifSpec {
  std::vector<std::string> infes;  // infe boxes
  int iinfVersion = 0;
  std::vector<std::pair<uint32_t, uint32_t>> ispes = {{640, 480}, {4032, 3024}};
  bool withIloc = true;
  int ilocVersion = 1;
  uint16_t method = 0;
  int64_t lengthDelta = 0;   // added to the extent length
  uint32_t offsetDelta = 0;  // added to the extent offset
  std::string item;          // the Exif item's bytes
  bool withMeta = true;
};

std::string infeV2(uint16_t id, const std::string& type) { return fullBox("infe", 2, be(id, 2) + be(0, 2) + type + '\0'); }
std::string infeV3(uint32_t id, const std::string& type) { return fullBox("infe", 3, be(id, 4) + be(0, 2) + type + '\0'); }

std::string exifItem(const std::string& tiff, bool prefix) {
  return prefix ? be(6, 4) + std::string("Exif\0\0", 6) + tiff : be(0, 4) + tiff;
}

std::string heifFile(const HeifSpec& s) {
  std::string ftyp = box("ftyp", "heic" + be(0, 4) + "mif1heic");
  // The iloc body's extent offset points at the item behind the meta box;
  // lay the meta box out twice so the offset is known.
  auto meta = [&](uint32_t itemOff) {
    std::string iinfBody = s.iinfVersion == 0 ? be(s.infes.size(), 2) : be(s.infes.size(), 4);
    for (const std::string& e : s.infes) iinfBody += e;
    std::string iinf = fullBox("iinf", s.iinfVersion, iinfBody);
    std::string ipco;
    for (auto [w, h] : s.ispes) ipco += fullBox("ispe", 0, be(w, 4) + be(h, 4));
    std::string iprp = box("iprp", box("ipco", ipco));
    std::string iloc;
    if (s.withIloc) {
      std::string body;
      body += char(0x44);  // offset and length sizes 4
      body += char(0x00);  // base offset and index sizes 0
      body += be(2, 2);    // two items: the picture, then the EXIF item
      for (uint16_t id : {1, 2}) {
        body += be(id, 2);
        if (s.ilocVersion == 1) body += be(id == 2 ? s.method : 0, 2);
        body += be(0, 2);  // data reference
        body += be(1, 2);  // one extent
        body += be(id == 2 ? itemOff + s.offsetDelta : 0, 4);
        body += be(id == 2 ? uint32_t(int64_t(s.item.size()) + s.lengthDelta) : 0, 4);
      }
      iloc = fullBox("iloc", s.ilocVersion, body);
    }
    return fullBox("meta", 0, fullBox("hdlr", 0, be(0, 4) + "pict" + std::string(13, '\0')) + iinf + iprp + iloc);
  };
  std::string m = meta(0);
  uint32_t itemOff = uint32_t(ftyp.size() + m.size() + 8);
  if (!s.withMeta) return ftyp + box("mdat", s.item);
  return ftyp + meta(itemOff) + box("mdat", s.item);
}

TEST(HeicExifTIFF, ItemBoxesAndTheirFailures) {
  TiffBuilder t(true);
  std::string tiff = t.build({t.ascii(271, "Apple"), t.ascii(272, "iPhone 15")});
  std::vector<std::string> good = {infeV2(1, "hvc1"), infeV2(2, "Exif")};
  struct Case {
    const char* what;
    HeifSpec spec;
    std::string err;  // empty: the TIFF block comes back
    uint32_t w = 4032, h = 3024;
  };
  const Case cases[] = {
      {"prefixed", {.infes = good, .item = exifItem(tiff, true)}, ""},
      {"unprefixed", {.infes = good, .item = exifItem(tiff, false)}, ""},
      {"iinf v1 with infe v3", {.infes = {infeV3(1, "hvc1"), infeV3(2, "Exif")}, .iinfVersion = 1,
                                .item = exifItem(tiff, true)}, ""},
      {"iloc v0", {.infes = good, .ilocVersion = 0, .item = exifItem(tiff, true)}, ""},
      {"equal areas keep the first", {.infes = good, .ispes = {{300, 200}, {200, 300}}, .item = exifItem(tiff, true)},
       "", 300, 200},
      {"only old infe", {.infes = {fullBox("infe", 0, be(2, 2) + be(0, 2) + "Exif"), fullBox("infe", 1, be(2, 2) + be(0, 2) + "Exif")},
                         .item = exifItem(tiff, true)}, "no EXIF item"},
      {"no meta", {.infes = good, .item = exifItem(tiff, true), .withMeta = false}, "no meta box", 0, 0},
      {"no iloc", {.infes = good, .withIloc = false, .item = exifItem(tiff, true)}, "no iloc"},
      {"stored in idat", {.infes = good, .method = 1, .item = exifItem(tiff, true)}, "EXIF item not located"},
      {"too short", {.infes = good, .item = be(0, 4) + "MM\0*\0"}, "EXIF item not located"},
      {"offset past the item", {.infes = good, .item = be(1000, 4) + tiff}, "bad EXIF item"},
      {"extent beyond the file", {.infes = good, .offsetDelta = 100000, .item = exifItem(tiff, true)}, "unexpected EOF"},
      {"no ispe", {.infes = good, .ispes = {}, .item = exifItem(tiff, true)}, "", 0, 0},
  };
  for (const Case& c : cases) {
    MemReader r(heifFile(c.spec));
    heicExif got = heicExifTIFFFrom(r);
    if (c.err.empty()) {
      ASSERT_TRUE(got.err.ok()) << c.what << ": " << got.err.error().message();
      EXPECT_TRUE(got.TIFF == tiff) << c.what;
    } else {
      ASSERT_FALSE(got.err.ok()) << c.what;
      EXPECT_EQ(got.err.error().message(), c.err) << c.what;
    }
    EXPECT_EQ(got.W, c.w) << c.what;
    EXPECT_EQ(got.H, c.h) << c.what;
  }
}

TEST(IlocExtent, FieldsAndBounds) {
  // Version 1, offset size 4, length size 4, base size 4, index size 0.
  std::string body = std::string("\x01\0\0\0", 4) + char(0x44) + char(0x40) + be(2, 2);
  body += be(7, 2) + be(0, 2) + be(0, 2) + be(1000, 4) + be(2, 2) + be(10, 4) + be(20, 4) + be(99, 4) + be(99, 4);
  body += be(9, 2) + be(0, 2) + be(0, 2) + be(500, 4) + be(1, 2) + be(5, 4) + be(50, 4);
  EXPECT_EQ(ilocExtent(body, 7), std::make_pair(uint64_t(1010), uint64_t(20)));
  EXPECT_EQ(ilocExtent(body, 9), std::make_pair(uint64_t(505), uint64_t(50)));
  EXPECT_FALSE(ilocExtent(body, 8));
  EXPECT_FALSE(ilocExtent(body.substr(0, body.size() - 1), 9));  // the last field cut short
  EXPECT_FALSE(ilocExtent(body.substr(0, 7), 7));
  // Version 2 needs ten bytes for its 32-bit count.
  EXPECT_FALSE(ilocExtent(std::string("\x02\0\0\0\x44\0\0\0\0", 9), 1));

  // Entries whose extents have no fields at all and claim 65535 extents each:
  // a body of 170,000 such entries is searched in one pass (walking every
  // claimed extent would take some 10^10 steps and never end the test).
  std::string flat = std::string("\x02\0\0\0", 4) + char(0) + char(0) + be(0xFFFFFFFF, 4);
  for (int i = 0; i < 170000; i++) flat += be(i + 10, 4) + be(0, 2) + be(0, 2) + be(0xFFFF, 2);
  EXPECT_FALSE(ilocExtent(flat, 5));
}

TEST(HeicExifTIFF, TruncatedFilesNeverReadOutside) {
  TiffBuilder t(true);
  HeifSpec s{.infes = {infeV2(1, "hvc1"), infeV2(2, "Exif")}, .item = exifItem(t.build({t.ascii(271, "Apple")}), true)};
  std::string file = heifFile(s);
  for (size_t cut = 0; cut < file.size(); cut++) {
    MemReader r(file.substr(0, cut));
    heicExif got = heicExifTIFFFrom(r);
    if (got.err.ok()) {
      EXPECT_FALSE(got.TIFF.empty());
    }
  }
}

}  // namespace
}  // namespace brindlex
