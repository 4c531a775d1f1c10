/*
 * Checks the fingerprint functions against hashes worked out separately from plain byte ranges.
 * The helpers build a JPEG, a TIFF or an ISO media file in memory with its picture data at a
 * position the test chooses, and expectHash names the bytes a hash must cover. The tests read that
 * data through a MemReader and compare offset and hash; damaged headers must give -1. Two tests go
 * through the disk: one compares with what exiftool reports, the other runs quickFacts and the
 * process-wide hook, which it clears again at its end.
 */
#include "core/library/fingerprints.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/library/test_tree.h"
#include "internal/base/crypto.h"
#include "internal/base/fingerprint_hook.h"
#include "internal/base/runner.h"

namespace brindlex {
namespace {

using testing::TempDir;
using testing::touch;

// Lowest byte first, whatever the byte order of the machine: 5000 is 0x1388 and gives 88 13
// followed by six zero bytes. The conversion to char keeps just the low byte of each shift.
std::string le64(uint64_t v) {
  std::string s(8, '\0');
  for (int i = 0; i < 8; ++i) s[size_t(i)] = char(v >> (8 * i));
  return s;
}

// Repeatable filler: the same seed gives the same bytes, so an expected hash can be computed from
// a second call. The unsigned arithmetic wraps by definition. The top byte is taken because the
// low bits of such a generator repeat after a few steps.
std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 24);
  }
  return s;
}

std::string hexSha(const std::string& s) {
  auto d = sha256(s);
  return hexEncode(d.data(), d.size());
}

// A hash over the size and the given [offset, length) ranges of data.
std::string expectHash(const std::string& data, std::initializer_list<std::pair<size_t, size_t>> ranges) {
  // The size goes in first, so files with equal ranges but different lengths get different hashes.
  // substr cuts a length that runs past the end but throws when the offset itself lies beyond it.
  std::string h = le64(data.size());
  for (auto [off, len] : ranges) h += data.substr(off, len);
  return hexSha(h);
}

// A JPEG whose entropy-coded data starts at scanStart: APP1 segments fill the
// head, one fill byte stands before the start-of-scan marker.
std::string jpegWithScanAt(size_t scanStart, size_t total) {
  std::string j = "\xFF\xD8";
  const size_t sos = 14;  // marker and a 12-byte segment
  // What the APP1 segments must fill: scanStart less the 2-byte start marker, the 14 bytes of the
  // scan header and the one fill byte. For 70000 that is 69983, split into segments of 65537 and
  // 4446 bytes.
  size_t left = scanStart - 2 - sos - 1;
  while (left > 0) {
    // The 16-bit length counts itself but not the marker, so the largest segment is 65535 + 2
    // bytes.
    size_t seg = std::min<size_t>(left, 65537);
    // A rest of 1 to 3 bytes could not hold a marker and a length; giving up 4 bytes here leaves 5
    // to 7 for the last segment.
    if (left - seg > 0 && left - seg < 4) seg -= 4;  // keep the rest a whole segment
    j += "\xFF\xE1";
    size_t len = seg - 2;
    j += char(len >> 8);
    j += char(len & 0xFF);
    j += std::string(len - 2, 'm');
    left -= seg;
  }
  j += "\xFF";  // a fill byte
  // The explicit count of 4 is needed because the literal holds a zero byte. The length 0x000C is
  // 12: its own two bytes and the ten that follow.
  j += std::string("\xFF\xDA\x00\x0C", 4) + std::string(10, '\x01');
  EXPECT_EQ(j.size(), scanStart);
  j += pattern(total - j.size() - 2, 7);
  j += "\xFF\xD9";
  return j;
}

void put16(std::string& s, size_t at, uint16_t v) {
  s[at] = char(v & 0xFF);
  s[at + 1] = char(v >> 8);
}
void put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + size_t(i)] = char(v >> (8 * i));
}

// A little-endian TIFF: IFD0 (160x120, strips at thumb) -> next IFD (a loop
// back to IFD0) and SubIFDs with one 6000x4000 image whose strips lie at big.
std::string tiffWithSubIFD(uint32_t thumb, uint32_t big, size_t total) {
  std::string s(total, '\0');
  // The header places IFD0 at offset 8. IFD0 has four entries and so ends at 8 + 2 + 4 * 12 + 4 =
  // 62, well before the offset list at 300.
  s.replace(0, 8, std::string("II*\0\x08\0\0\0", 8));
  // Writes one directory: the entry count, 12 bytes for each {tag, type, count, value}, then the
  // offset of the next directory. The caller must keep the directories from overlapping.
  auto ifd = [&](size_t at, std::vector<std::array<uint32_t, 4>> entries, uint32_t next) {
    put16(s, at, uint16_t(entries.size()));
    size_t p = at + 2;
    for (auto& e : entries) {
      put16(s, p, uint16_t(e[0]));
      put16(s, p + 2, uint16_t(e[1]));
      put32(s, p + 4, e[2]);
      // A single 16-bit value sits in the first two bytes of the four-byte value field; the other
      // entries used here fill it whole, with a value or an offset.
      if (e[1] == 3 && e[2] == 1) {
        put16(s, p + 8, uint16_t(e[3]));
      } else {
        put32(s, p + 8, e[3]);
      }
      p += 12;
    }
    put32(s, p, next);
  };
  // SubIFDs holds two offsets, stored at 300: the big image and one past the end.
  put32(s, 300, 400);
  put32(s, 304, uint32_t(total + 10));
  ifd(8, {{256, 3, 1, 160}, {257, 3, 1, 120}, {273, 4, 1, thumb}, {330, 4, 2, 300}}, 8);
  ifd(400, {{256, 4, 1, 6000}, {257, 4, 1, 4000}, {273, 4, 1, big}}, 0);
  return s;
}

// A minimal ISO base media file: ftyp, a free box, then mdat.
std::string bmffWithMdat(const std::string& brand, size_t freeSize, size_t payload) {
  auto box = [](const std::string& type, const std::string& body) {
    std::string b(4, '\0');
    uint32_t n = uint32_t(body.size() + 8);
    // Box sizes are big-endian, unlike the TIFF fields, and include the 8 bytes of size and type.
    for (int i = 0; i < 4; ++i) b[size_t(i)] = char(n >> (24 - 8 * i));
    return b + type + body;
  };
  // The ftyp box is 8 + 12 = 20 bytes long, so the payload starts at 20 + (freeSize + 8) + 8, that
  // is freeSize + 36.
  return box("ftyp", brand + std::string(4, '\0') + brand) + box("free", std::string(freeSize, 'f')) +
         box("mdat", pattern(payload, 3));
}

TEST(Fingerprints, HeadHashCoversThePictureData) {
  std::string small = pattern(5000, 1);
  std::string jpeg70k = jpegWithScanAt(70000, 200000);
  std::string jpeg63k = jpegWithScanAt(63000, 200000);
  std::string unknown = pattern(300000, 2);
  std::string tiff = tiffWithSubIFD(1000, 90000, 150000);
  std::string mp4 = bmffWithMdat("isom", 80000, 100000);  // mdat payload at 20 + 80008 + 8
  // data is a reference, so the strings must be named variables that outlive the table.
  struct Case {
    const char* name;
    const std::string& data;
    int64_t start;
    std::string head;
  };
  // With the scan at 63000 the extra 4096 bytes overlap the 65536 of the head, and the bytes are
  // hashed once, as one stretch up to 63000 + 4096 = 67096. At 70000 there is a gap, and the two
  // ranges follow each other in the hash.
  const Case cases[] = {
      {"5000 bytes", small, -1, expectHash(small, {{0, 5000}})},
      {"JPEG scan at 70000", jpeg70k, 70000, expectHash(jpeg70k, {{0, 65536}, {70000, 4096}})},
      {"JPEG scan at 63000", jpeg63k, 63000, expectHash(jpeg63k, {{0, 67096}})},
      {"unknown format", unknown, -1, expectHash(unknown, {{0, 65536}})},
      {"TIFF, largest image in a SubIFD", tiff, 90000, expectHash(tiff, {{0, 65536}, {90000, 4096}})},
      {"MP4, first mdat", mp4, 80036, expectHash(mp4, {{0, 65536}, {80036, 4096}})},
  };
  for (const Case& c : cases) {
    MemReader r(c.data);
    int64_t size = int64_t(c.data.size());
    EXPECT_EQ(imageDataOffset(r, size), c.start) << c.name;
    EXPECT_EQ(headHash(r, size), c.head) << c.name;
  }
  // Picture data near the end: only what lies inside the file is hashed.
  std::string tail = bmffWithMdat("heic", 69000, 100);
  MemReader tr(tail);
  EXPECT_EQ(headHash(tr, int64_t(tail.size())), expectHash(tail, {{0, 65536}, {69036, 100}}));
}

TEST(Fingerprints, DamagedStructuresFindNoPictureData) {
  struct Case {
    const char* name;
    std::string data;
  };
  // The lengths are spelled out because a literal with zero bytes would otherwise end at the first
  // of them.
  std::string eoi = std::string("\xFF\xD8\xFF\xD9", 4) + std::string(100, '\0');
  std::string shortLen = std::string("\xFF\xD8\xFF\xE1\x00\x01", 6) + std::string(100, '\0');
  std::string noFF = std::string("\xFF\xD8\x00\xE1\x00\x10", 6) + std::string(100, '\0');
  // The segment claims 0xFFF0 = 65520 bytes in a file of 106.
  std::string pastEnd = std::string("\xFF\xD8\xFF\xE1\xFF\xF0", 6) + std::string(100, '\0');
  // Read as little-endian, the offset is 0x00FFFFF0, far behind the 108 bytes of the file.
  std::string badTIFF = std::string("II*\0\xF0\xFF\xFF\x00", 8) + std::string(100, '\0');
  std::string notFtyp = std::string("\0\0\0\x10moovabcdefgh", 16) + std::string(100, '\0');
  const Case cases[] = {{"one byte", "\xFF"},       {"end of image", eoi}, {"length below 2", shortLen},
                        {"no marker", noFF},        {"segment past the end", pastEnd},
                        {"TIFF with a bad IFD offset", badTIFF}, {"box file without ftyp", notFtyp}};
  for (const Case& c : cases) {
    MemReader r(c.data);
    EXPECT_EQ(imageDataOffset(r, int64_t(c.data.size())), -1) << c.name;
  }
}

TEST(Fingerprints, SampleHash) {
  // 12288 is 3 * 4096, the largest size that is hashed whole; the empty file hashes its size
  // alone.
  for (size_t n : {0, 1, 5000, 12288}) {
    std::string d = pattern(n, 4);
    MemReader r(d);
    EXPECT_EQ(sampleHash(r, int64_t(n)), expectHash(d, {{0, n}})) << n;
  }
  // One byte more and the samples separate: for 12289 they start at 0, 4096 and 8193, so byte 8192
  // is in none of them.
  for (size_t n : {12289, 100001}) {
    std::string d = pattern(n, 5);
    MemReader r(d);
    EXPECT_EQ(sampleHash(r, int64_t(n)), expectHash(d, {{0, 4096}, {n / 2 - 2048, 4096}, {n - 4096, 4096}})) << n;
  }
}

TEST(Fingerprints, RealFilesAgainstExiftool) {
  std::string exiftool = lookPath("exiftool"), heifEnc = lookPath("heif-enc"), cjpeg = lookPath("cjpeg");
  if (exiftool.empty() || heifEnc.empty() || cjpeg.empty()) GTEST_SKIP() << "needs exiftool, heif-enc and cjpeg";
  TempDir t;
  std::string ppm = "P6\n96 64\n255\n" + pattern(96 * 64 * 3, 9);
  touch(t / "a.ppm", ppm);
  auto run = [](std::vector<std::string> args) {
    auto r = runProgram(args, std::chrono::seconds(60));
    EXPECT_TRUE(r.ok() && r->exitCode == 0) << args[0];
    return r.ok() ? r->out : std::string();
  };
  run({cjpeg, "-outfile", t / "a.jpg", t / "a.ppm"});
  run({heifEnc, t / "a.jpg", "-o", t / "a.heic"});
  std::string out = run({exiftool, "-s3", "-MediaDataOffset", t / "a.heic"});
  // Has to stop the test here, since stoll throws on text without a number.
  ASSERT_FALSE(out.empty());
  int64_t want = std::stoll(out);
  auto r = LocalFileReader::open(t / "a.heic");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(imageDataOffset(**r, (*r)->size()), want);

  // The JPEG's scan data starts right after its start-of-scan segment.
  std::string jpg = testing::slurp(t / "a.jpg");
  size_t sos = jpg.find("\xFF\xDA");
  ASSERT_NE(sos, std::string::npos);
  // Through unsigned char, as a plain char of 0x80 or more may be negative and would spoil the
  // sum.
  size_t len = size_t(static_cast<unsigned char>(jpg[sos + 2])) << 8 | static_cast<unsigned char>(jpg[sos + 3]);
  MemReader jr(jpg);
  EXPECT_EQ(jpegScanStart(jr, int64_t(jpg.size())), int64_t(sos + 2 + len));
}

TEST(Fingerprints, QuickFactsAndTheSharedHook) {
  TempDir t;
  std::string d = pattern(40000, 6);
  touch(t / "a.bin", d);
  auto f = quickFacts(t / "a.bin");
  ASSERT_TRUE(f.ok());
  MemReader r(d);
  EXPECT_EQ(f->size, 40000);
  EXPECT_EQ(f->headsha256, headHash(r, 40000));
  EXPECT_EQ(f->samplesha256, sampleHash(r, 40000));
  EXPECT_GT(f->mtime, 0);

  // Touched without a change of content: a new time, the same hashes.
  std::filesystem::last_write_time(t / "a.bin", std::filesystem::last_write_time(t / "a.bin") + std::chrono::hours(1));
  auto g = quickFacts(t / "a.bin");
  ASSERT_TRUE(g.ok());
  EXPECT_NE(g->mtime, f->mtime);
  EXPECT_EQ(g->headsha256, f->headsha256);
  EXPECT_EQ(g->samplesha256, f->samplesha256);
  EXPECT_FALSE(quickFacts(t / "none").ok());

  // Holds only while no hook is installed, so it must come before the installation below.
  EXPECT_EQ(fingerprintHook(r, 40000), std::make_pair(std::string(), std::string()));
  installFingerprintHook();
  EXPECT_EQ(fingerprintHook(r, 40000), std::make_pair(f->headsha256, f->samplesha256));
  // The hook is shared by the whole process; left in place, it would change what later tests see.
  setFingerprintHook(nullptr);
}

TEST(Fingerprints, FactsJSON) {
  fileFacts f{12, 34, "aa", "bb", "", "2024-05-01 10:00:00", "", 6000, 0};
  // Empty texts and zero dimensions are left out (sha256, camera and h here), while size and mtime
  // are written even when 0, as the default facts below show.
  EXPECT_EQ(jsonCompact(factsJson(f)),
            "{\"size\":12,\"mtime\":34,\"headsha256\":\"aa\",\"3samplesha256\":\"bb\",\"taken\":\"2024-05-01 "
            "10:00:00\",\"w\":6000}");
  EXPECT_EQ(factsFromJson(factsJson(f)), f);
  EXPECT_EQ(jsonCompact(factsJson(fileFacts{})), "{\"size\":0,\"mtime\":0}");
  EXPECT_FALSE(factsFromJson(*jsonDecode("{\"size\":\"12\"}")));
  EXPECT_FALSE(factsFromJson(*jsonDecode("[1]")));
}

}  // namespace
}  // namespace brindlex
