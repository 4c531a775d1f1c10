/*
 * Pins the exact bytes the writer emits and checks that the reader takes them back unchanged. A
 * test writes through bytesOf, compares the result as hex or hands it to a reader, and then feeds
 * the reader truncated, oversized or wrongly typed input that must come back false. Expected bytes
 * are written out by hand, so a mistake made alike in writer and reader still shows.
 */
#include "internal/base/msgpack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>

namespace brindlex::mpack {
namespace {

std::string bytesOf(const std::function<void(writer<stringSink>&)>& f) {
  stringSink s;
  writer w(s);
  f(w);
  return s.out;
}

// Goes through uint8_t because a plain char may be signed: the byte 0xcc would then shift to a
// negative index. As written it gives 12 and 12, hence "cc".
std::string hex(std::string_view b) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (char c : b) out += {d[uint8_t(c) >> 4], d[uint8_t(c) & 15]};
  return out;
}

// The smallest form at every boundary, as the format defines it, and back.
TEST(Msgpack, IntegersAtEveryBoundary) {
  struct {
    int64_t v;
    const char* bytes;
  } cases[] = {
      {0, "00"},
      {127, "7f"},
      {128, "cc80"},
      {255, "ccff"},
      {256, "cd0100"},
      {65535, "cdffff"},
      {65536, "ce00010000"},
      {4294967295, "ceffffffff"},
      {4294967296, "cf0000000100000000"},
      {std::numeric_limits<int64_t>::max(), "cf7fffffffffffffff"},
      {-1, "ff"},
      {-32, "e0"},
      {-33, "d0df"},
      {-128, "d080"},
      {-129, "d1ff7f"},
      {-32768, "d18000"},
      {-32769, "d2ffff7fff"},
      {std::numeric_limits<int32_t>::min(), "d280000000"},
      {int64_t(std::numeric_limits<int32_t>::min()) - 1, "d3ffffffff7fffffff"},
      {std::numeric_limits<int64_t>::min(), "d38000000000000000"},
  };
  // Three checks per value: the exact bytes, the value read back with nothing left over, and
  // refusal of every shorter prefix. For 128, written as cc80, the prefixes are the empty string
  // and cc alone.
  for (const auto& c : cases) {
    std::string b = bytesOf([&](auto& w) { w.integer(c.v); });
    EXPECT_EQ(hex(b), c.bytes) << c.v;
    reader r(b);
    int64_t back = 0;
    EXPECT_TRUE(r.integer(&back) && r.atEnd()) << c.v;
    EXPECT_EQ(back, c.v);
    for (size_t cut = 0; cut < b.size(); cut++) EXPECT_FALSE(reader(b.substr(0, cut)).integer(&back)) << c.v;
  }
  // Wider forms than needed are read too; a value beyond 64 signed bits is not.
  int64_t v = 0;
  // The length is passed because the literal holds a zero byte, where a plain C string would end.
  // The value 1 fits one byte but comes here in the 16-bit form.
  EXPECT_TRUE(reader(std::string("\xcd\x00\x01", 3)).integer(&v));
  EXPECT_EQ(v, 1);
  EXPECT_TRUE(reader(std::string("\xd1\xff\xfe", 3)).integer(&v));
  EXPECT_EQ(v, -2);
  // 0x8000000000000000 is 2^63, one more than int64_t can hold; the case after it is a float 32,
  // refused as an integer even though its value is 0.
  EXPECT_FALSE(reader(std::string("\xcf\x80\x00\x00\x00\x00\x00\x00\x00", 9)).integer(&v));
  EXPECT_FALSE(reader(std::string("\xca\x00\x00\x00\x00", 5)).integer(&v));
}

TEST(Msgpack, TextsAndHeadersOfEveryWidth) {
  // The lengths sit on both sides of each change of string header: 31 to 32, 255 to 256 and 65535
  // to 65536.
  for (size_t n : {0, 31, 32, 255, 256, 65535, 65536}) {
    std::string text(n, 'x');
    std::string b = bytesOf([&](auto& w) {
      w.str(text);
      w.array(uint32_t(n));
      w.map(uint32_t(n));
    });
    b += std::string(3 * n, '\0');  // room that the counts are checked against
    reader r(b);
    std::string_view got;
    uint32_t a = 0, m = 0;
    ASSERT_TRUE(r.str(&got)) << n;
    EXPECT_EQ(got, text);
    EXPECT_TRUE(r.array(&a) && a == n) << n;
    EXPECT_TRUE(r.map(&m) && m == n) << n;
    // Reading a header consumes the header alone, so the filler must still be there in full after
    // both counts.
    EXPECT_EQ(r.left(), 3 * n);
  }
  EXPECT_EQ(hex(bytesOf([](auto& w) { w.str("abc"); })), "a3616263");
  // The short header keeps the count in its low four bits, so 15 is the last that fits (9f, 8f)
  // and 16 moves to a 16-bit count (dc0010, de0010).
  EXPECT_EQ(hex(bytesOf([](auto& w) { w.array(15), w.array(16), w.map(15), w.map(16); })), "9fdc00108fde0010");
  EXPECT_EQ(hex(bytesOf([](auto& w) { w.array(65536); })), "dd00010000");
}

// Counts and lengths that the bytes can't hold fail before anything is sized by them.
TEST(Msgpack, DamageIsRefused) {
  std::string_view s;
  uint32_t n = 0;
  std::string pad(64, '\xc0');
  EXPECT_FALSE(reader(std::string("\xdb\xff\xff\xff\xff", 5) + pad).str(&s));
  // The literal is split because a hex escape takes all hex digits that follow, and "abcd" would
  // be read as part of it. The header promises five bytes and four follow.
  EXPECT_FALSE(reader(std::string("\xa5" "abcd")).str(&s));
  EXPECT_FALSE(reader(std::string("\xdd\x80\x00\x00\x00", 5) + pad).array(&n));
  // Doubled in 32 bits, 0x80000000 entries would wrap to 0 and seem to fit, so this count also
  // probes the width of the size check.
  EXPECT_FALSE(reader(std::string("\xdf\x80\x00\x00\x00", 5) + pad).map(&n));
  EXPECT_FALSE(reader(std::string("\x94" "abc")).array(&n));
  EXPECT_FALSE(reader(std::string("\x82" "abc")).map(&n));  // two entries take at least 4 bytes
  EXPECT_TRUE(reader(std::string("\x82" "abcd")).map(&n));
  // The second argument is the least number of bytes an element takes: 3 elements of 11 need 33,
  // so 32 are refused and 33 accepted.
  EXPECT_FALSE(reader(std::string("\x93" + std::string(32, '\0'))).array(&n, 11));
  EXPECT_TRUE(reader(std::string("\x93" + std::string(33, '\0'))).array(&n, 11));
  // The wrong kind is refused by every reading call.
  std::string nil("\xc0", 1);
  int64_t i;
  float f;
  EXPECT_FALSE(reader(nil).str(&s) || reader(nil).array(&n) || reader(nil).map(&n) || reader(nil).integer(&i) ||
               reader(nil).float32(&f) || reader(nil).key(""));
  // A key must match in full; sharing the first two letters is not enough.
  EXPECT_FALSE(reader(std::string("\xa3" "Ver")).key("Ve"));
  EXPECT_FALSE(reader("").str(&s) || reader("").array(&n) || reader("").integer(&i) || reader("").float32(&f));
}

TEST(Msgpack, Float32BitForBit) {
  // Compared with memcmp further down, since == would call -0.0 equal to 0.0 and a NaN unequal to
  // itself.
  float odd[] = {-0.0f, std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::max(), 3.0f,
                 std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
  for (float v : odd) {
    std::string b = bytesOf([&](auto& w) {
      w.float32(v);
      w.array(2);
      w.float32(v);
      w.float32(-v);
    });
    EXPECT_EQ(uint8_t(b[0]), 0xca);  // whole values stay floats
    reader r(b);
    float x, y, z;
    ASSERT_TRUE(r.float32(&x) && r.float32Pair(&y, &z) && r.atEnd());
    EXPECT_EQ(std::memcmp(&x, &v, 4), 0);
    EXPECT_EQ(std::memcmp(&y, &v, 4), 0);
    float nv = -v;
    EXPECT_EQ(std::memcmp(&z, &nv, 4), 0);
  }
  float a, b;
  EXPECT_FALSE(reader(std::string("\xcb\0\0\0\0\0\0\0\0", 9)).float32(&a));  // a float 64
  std::string three = bytesOf([](auto& w) { w.array(3), w.float32(1), w.float32(2), w.float32(3); });
  // A pair is an array of exactly two, so a longer array is refused rather than read in part.
  EXPECT_FALSE(reader(three).float32Pair(&a, &b));
  std::string pair = bytesOf([](auto& w) { w.array(2), w.float32(1), w.float32(2); });
  for (size_t cut = 0; cut < pair.size(); cut++) EXPECT_FALSE(reader(pair.substr(0, cut)).float32Pair(&a, &b));
  std::string pairs = pair + pair + pair;
  // One pair takes 1 + 5 + 5 = 11 bytes, three take 33; a cut at 11 or 22 leaves whole pairs but
  // too few of them.
  for (size_t cut = 0; cut < pairs.size(); cut++) EXPECT_FALSE(reader(pairs.substr(0, cut)).skipFloat32Pairs(3));
  reader all(pairs);
  EXPECT_TRUE(all.skipFloat32Pairs(3) && all.atEnd());
  // The first pair is good and the second array has three elements, so the header of each pair has
  // to be checked, not just the total length.
  EXPECT_FALSE(reader(pair + three).skipFloat32Pairs(2));
  EXPECT_FALSE(reader(pairs).skipFloat32Pairs(0x80000000));
}

}  // namespace
}  // namespace brindlex::mpack
