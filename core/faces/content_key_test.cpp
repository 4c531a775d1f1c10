/*
 * Checks content keys against ones computed by head, tail, sha256sum and numpy, and recognition
 * pictures against images made by convert, exiftool and heif-enc. The key tests vary size, bytes,
 * path and time one at a time and watch countingCache to see when a key is looked up or stored.
 * The picture tests sample a few pixels to prove turning and scaling. Where the test hooks are
 * built in, read counts also show that a file was not read.
 */
#include "core/faces/content_key.h"

#include <fstream>
#include <map>
#include <mutex>
#include <random>

#include <gtest/gtest.h>

#include "core/media/media_test_util.h"
#include "internal/base/runner.h"
#include "internal/vfs/memfs_testing.h"
#include "internal/vfs/mount.h"
#include "internal/vfs/testhooks.h"
#include "internal/vfs/vfs.h"

namespace brindlex {
namespace {

using testutil::TempDir;

// A cache that counts what it is asked.
struct countingCache : keyCache {
  std::map<std::string, std::string> keys;
  int misses = 0, sets = 0;
  // A miss is counted here and a store in SetKey, so a test can tell a cached answer from a
  // computed one even when both keys are equal.
  bool Key(const std::string& mk, std::string* ck) override {
    auto it = keys.find(mk);
    if (it == keys.end()) {
      misses++;
      return false;
    }
    *ck = it->second;
    return true;
  }
  void SetKey(const std::string& mk, const std::string& ck) override {
    sets++;
    keys[mk] = ck;
  }
};

// Throws instead of asserting because it has to return the output. GoogleTest reports the
// exception as a failure of the running test.
std::string run(const std::vector<std::string>& argv) {
  auto r = runProgram(argv, std::chrono::minutes(5));
  if (!r.ok()) throw std::runtime_error(argv[0] + ": " + r.error().message());
  if (r->exitCode != 0) throw std::runtime_error(argv[0] + " failed: " + r->err);
  return r->out;
}

std::string noisy(size_t n, unsigned seed) {
  // The standard fixes the output of mt19937, so a given seed gives the same bytes everywhere.
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = char(g());
  return s;
}

// The key as coreutils and python's numpy spell it: the samples through
// head and tail into sha256sum, the size in base 36.
std::string oracleKey(const std::string& path, size_t size) {
  std::string digest = run({"sh", "-c",
                            "{ head -c 65536 \"$1\"; if [ \"$2\" -gt 131072 ]; then tail -c 65536 \"$1\"; fi; } | sha256sum",
                            "sh", path, std::to_string(size)});
  std::string size36 = run({"/usr/bin/python3", "-c",
                            "import sys, numpy; print(numpy.base_repr(int(sys.argv[1]), 36).lower(), end='')",
                            std::to_string(size)});
  // 24 hex digits are the first 12 bytes of the digest. numpy writes base 36 in capitals, hence
  // the lower() above.
  return size36 + "-" + digest.substr(0, 24);
}

TEST(ContentKey, MatchesTheSamplesAsCoreutilsReadThem) {
  TempDir d;
  // The sizes sit on the edges of the sampling rule: empty, one byte, exactly one sample, exactly
  // two, and one byte more. The prefix is the size in base 36: 65,536 = 1·46,656 + 14·1,296 +
  // 20·36 + 16, which gives 1ekg. For the empty file it is the start of SHA-256 over no input.
  struct {
    size_t size;
    const char* prefix;  // what the key must begin with, besides matching the oracle
  } cases[] = {
      {0, "0-e3b0c44298fc1c149afbf4c8"},
      {1, "1-"},
      {65536, "1ekg-"},
      {131072, "2t4w-"},  // the first sample only
      {131073, "2t4x-"},  // both samples, not overlapping
      {1000000, "lfls-"},
  };
  for (const auto& c : cases) {
    std::string p = d.write("f" + std::to_string(c.size), noisy(c.size, unsigned(c.size)));
    countingCache cache;
    auto k = contentKey(cache, p);
    ASSERT_TRUE(k.ok()) << k.error().message();
    EXPECT_EQ(k->rfind(c.prefix, 0), 0u) << c.size << ": " << *k;
    EXPECT_EQ(*k, oracleKey(p, c.size)) << c.size;
    EXPECT_EQ(cache.sets, 1);
  }
  // 131,072 bytes are keyed by their first half: another second half keeps the key.
  std::string a = noisy(131072, 7), b = a;
  // Offset 100,000 lies past the first 65,536 bytes, and at this size there is no second sample.
  b[100000] ^= 1;
  countingCache cache;
  EXPECT_EQ(*contentKey(cache, d.write("half-a", a)), *contentKey(cache, d.write("half-b", b)));
}

TEST(ContentKey, IgnoresTheMiddleAndFollowsTheBytes) {
  TempDir d;
  std::string bytes = noisy(100000, 3);
  countingCache cache;
  std::string first = *contentKey(cache, d.write("a.jpg", bytes));
  // Any of the last 34,464 bytes of a 100,000-byte file is outside the one sample.
  for (size_t at : {size_t(65536), size_t(80000), size_t(99999)}) {
    std::string changed = bytes;
    changed[at] ^= 0x5a;
    EXPECT_EQ(*contentKey(cache, d.write("changed" + std::to_string(at) + ".jpg", changed)), first) << at;
  }
  std::string inside = bytes;
  // 65,535 is the last offset inside the sample, one before the first offset tried above.
  inside[65535] ^= 0x5a;
  EXPECT_NE(*contentKey(cache, d.write("inside.jpg", inside)), first);

  // The same bytes at another path and on a mounted backend.
  EXPECT_EQ(*contentKey(cache, d.write("copy.jpg", bytes)), first);
  auto mem = std::make_shared<vfs::testing::MemBackend>();
  mem->put("/p.jpg", bytes);
  vfs::Mount("/contentkey-mem", "mem", mem);
  auto onMount = contentKey(cache, "/contentkey-mem/p.jpg");
  // Unmounted before the assertion, so that a failure doesn't leave the mount behind for later
  // tests.
  vfs::Unmount("/contentkey-mem");
  ASSERT_TRUE(onMount.ok()) << onMount.error().message();
  EXPECT_EQ(*onMount, first);
}

TEST(ContentKey, CachesByPathTimeAndSize) {
  TempDir d;
  std::string p = d.write("a.jpg", noisy(200000, 5));
  countingCache cache;
  std::string key = *contentKey(cache, p);
  EXPECT_EQ(cache.misses, 1);
#ifdef BRINDLEX_TEST_HOOKS
  vfs::testResetReadCount();
#endif
  EXPECT_EQ(*contentKey(cache, p), key);
  EXPECT_EQ(cache.misses, 1);
#ifdef BRINDLEX_TEST_HOOKS
  EXPECT_EQ(vfs::testReadCount().calls, 0);  // a known file is not read
#endif
  // Only the times change. The metadata key is then new, which costs one miss, but the bytes and
  // so the content key are the same.
  ASSERT_TRUE(vfs::Chtimes(p, 1'000'000'000, 1'000'000'000).ok());
  EXPECT_EQ(*contentKey(cache, p), key);
  EXPECT_EQ(cache.misses, 2);
  EXPECT_EQ(*contentKey(cache, p), key);
  EXPECT_EQ(cache.misses, 2);

  countingCache empty;
  auto missing = contentKey(empty, d.file("missing.jpg"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is(ErrKind::NotExist)) << missing.error().message();
  // A file that can't be examined must leave nothing in the cache.
  EXPECT_EQ(empty.sets, 0);
  EXPECT_TRUE(empty.keys.empty());
}

TEST(Base36, Digits) {
  EXPECT_EQ(base36(0), "0");
  EXPECT_EQ(base36(35), "z");
  EXPECT_EQ(base36(36), "10");
  EXPECT_EQ(base36(UINT64_MAX), "3w5e11264sgsf");
}

// RGBA of the picture at (x, y).
std::array<int, 3> rgbAt(const Picture& p, int x, int y) {
  // Four bytes a pixel; the alpha byte is left out of the result.
  const uint8_t* px = p->row(y) + 4 * x;
  return {px[0], px[1], px[2]};
}

// Allows 40 per channel, since lossy coding and scaling shift colours a little.
bool near(std::array<int, 3> a, std::array<int, 3> b) {
  for (int i = 0; i < 3; i++)
    if (std::abs(a[i] - b[i]) > 40) return false;
  return true;
}

TEST(FacePicture, RefusesWhatIsNoPhotoWithoutReadingIt) {
  TempDir d;
  struct {
    const char* name;
    const char* error;
  } cases[] = {
      {"doc.pdf", "not a photo"}, {"clip.mp4", "not a photo"}, {"notes.txt", "not a photo"},
      {"a.xmp", "no picture"},    {"a.nef", "no picture"},
  };
  for (const auto& c : cases) {
    // The content is the same under every name, so the different errors come from the extension.
    std::string p = d.write(c.name, std::string("%PDF-1.4 and other bytes of no picture"));
#ifdef BRINDLEX_TEST_HOOKS
    vfs::testResetReadCount();
#endif
    auto r = facePicture(p);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message(), c.error) << c.name;
#ifdef BRINDLEX_TEST_HOOKS
    if (std::string(c.error) == "not a photo") {
      // These are refused by format alone, before the file is opened for reading.
      EXPECT_EQ(vfs::testReadCount().calls, 0) << c.name;
    }
#endif
  }
  // A photo that can't be read gives the file layer's error.
  auto missing = facePicture(d.file("gone.png"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is(ErrKind::NotExist)) << missing.error().message();
}

TEST(FacePicture, UprightAndFitted) {
  TempDir d;
  // A 4000 × 3000 JPEG whose stored top-left corner is red, seen turned by
  // EXIF orientation 6: upright, that corner is at the top right.
  std::string jpg = d.file("turned.jpg");
  // The picture turns to 3000 × 4000 and shrinks by 0.4 to 1200 × 1600. The 400 × 300 red block
  // ends up 120 wide and 160 high at the top right, so a point 20 pixels from both edges is well
  // inside it.
  run({"convert", "-size", "4000x3000", "xc:blue", "-fill", "red", "-draw", "rectangle 0,0 399,299", "-quality", "90",
       jpg});
  // The # makes exiftool take 6 as the raw tag value.
  run({"exiftool", "-q", "-overwrite_original", "-Orientation#=6", jpg});
  auto turned = facePicture(jpg);
  ASSERT_TRUE(turned.ok()) << turned.error().message();
  EXPECT_EQ((*turned)->kind, PixelKind::RGBA);
  EXPECT_EQ((*turned)->width, 1200);
  EXPECT_EQ((*turned)->height, 1600);
  EXPECT_TRUE(near(rgbAt(*turned, 1200 - 20, 20), {255, 0, 0}));
  EXPECT_TRUE(near(rgbAt(*turned, 20, 20), {0, 0, 255}));
  EXPECT_TRUE(near(rgbAt(*turned, 20, 1600 - 20), {0, 0, 255}));

  std::string png = d.file("flat.png");
  run({"convert", "-size", "1000x800", "xc:green", png});
  auto flat = facePicture(png);
  ASSERT_TRUE(flat.ok()) << flat.error().message();
  // Both sides are already under 1600, so the size must stay as it is: small pictures are not
  // enlarged.
  EXPECT_EQ((*flat)->width, 1000);
  EXPECT_EQ((*flat)->height, 800);
  EXPECT_TRUE(near(rgbAt(*flat, 500, 400), {0, 128, 0}));

  std::string src = d.file("src.png"), heic = d.file("wide.heic");
  // PNG24 keeps convert from writing a palette image. Fitted to 1600 × 1200, the red block would
  // be 160 × 120, which still covers the point (10, 10).
  run({"convert", "-size", "2400x1800", "xc:yellow", "-fill", "red", "-draw", "rectangle 0,0 239,179", "PNG24:" + src});
  run({"heif-enc", "-q", "80", "-o", heic, src});
  auto wide = facePicture(heic);
  ASSERT_TRUE(wide.ok()) << wide.error().message();
  EXPECT_LE(std::max((*wide)->width, (*wide)->height), 1600);
  EXPECT_GT((*wide)->width, (*wide)->height);
  EXPECT_TRUE(near(rgbAt(*wide, 10, 10), {255, 0, 0}));
  auto corner = rgbAt(*wide, (*wide)->width - 10, (*wide)->height - 10);
  EXPECT_TRUE(near(corner, {255, 255, 0})) << corner[0] << "," << corner[1] << "," << corner[2];
}

}  // namespace
}  // namespace brindlex
