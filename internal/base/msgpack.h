// MessagePack without a library: a writer that always picks the smallest
// form, a sink that writes to a file descriptor through a small buffer, and a
// reader that walks a document already in memory, for files that may be
// damaged.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace brindlex::mpack {

// Buffers writes to fd; the first failure sticks and later writes are dropped.
class fdSink {
 public:
  fdSink(int fd, size_t bufSize) : fd_(fd), cap_(bufSize) { buf_.reserve(bufSize); }
  void write(const char* p, size_t n);
  // Writes what is buffered; false when any write failed.
  bool flush();
  bool failed() const { return failed_; }
  // Makes every write after the first limit bytes fail, for the tests of a full disk.
  void failAfter(int64_t limit) { failAfter_ = limit; }

 private:
  bool drain();
  int fd_;
  size_t cap_;
  std::string buf_;
  bool failed_ = false;
  int64_t written_ = 0;
  int64_t failAfter_ = -1;
};

struct stringSink {
  std::string out;
  void write(const char* p, size_t n) { out.append(p, n); }
};

// Writes values to a sink with write(const char*, size_t).
template <typename Sink>
class writer {
 public:
  explicit writer(Sink& s) : s_(s) {}

  void map(uint32_t n) { header(n, 0x80, 0xde, 0xdf); }
  void array(uint32_t n) { header(n, 0x90, 0xdc, 0xdd); }
  void str(std::string_view v) {
    uint32_t n = uint32_t(v.size());
    if (n < 32) {
      byte(0xa0 | n);
    } else if (n < 0x100) {
      char b[2] = {char(0xd9), char(n)};
      s_.write(b, 2);
    } else {
      header(n, 0, 0xda, 0xdb);
    }
    s_.write(v.data(), v.size());
  }
  void integer(int64_t v) {
    if (v >= 0) {
      uint64_t u = uint64_t(v);
      if (u < 0x80) return byte(uint8_t(u));
      if (u < 0x100) return be(0xcc, u, 1);
      if (u < 0x10000) return be(0xcd, u, 2);
      if (u < 0x100000000) return be(0xce, u, 4);
      return be(0xcf, u, 8);
    }
    if (v >= -32) return byte(uint8_t(v));
    if (v >= INT8_MIN) return be(0xd0, uint64_t(v), 1);
    if (v >= INT16_MIN) return be(0xd1, uint64_t(v), 2);
    if (v >= INT32_MIN) return be(0xd2, uint64_t(v), 4);
    be(0xd3, uint64_t(v), 8);
  }
  // A float 32 always, whole values too, so that it comes back as the same type.
  void float32(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    be(0xca, bits, 4);
  }

 private:
  void byte(uint8_t b) {
    char c = char(b);
    s_.write(&c, 1);
  }
  void be(uint8_t tag, uint64_t v, int n) {
    char b[9];
    b[0] = char(tag);
    for (int i = 0; i < n; i++) b[1 + i] = char(v >> (8 * (n - 1 - i)));
    s_.write(b, size_t(n) + 1);
  }
  void header(uint32_t n, uint8_t fix, uint8_t tag16, uint8_t tag32) {
    if (fix && n < 16) return byte(uint8_t(fix | n));
    if (n < 0x10000) return be(tag16, n, 2);
    be(tag32, n, 4);
  }
  Sink& s_;
};

// Reads values one by one from the front of a document in memory. Every call
// takes one value of the kind named and answers false, leaving the position
// unspecified, when the next bytes are another kind or run past the end. A
// declared count is checked against the bytes that remain before the caller
// could reserve anything for it.
class reader {
 public:
  explicit reader(std::string_view bytes) : p_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  bool atEnd() const { return p_ == end_; }
  size_t left() const { return size_t(end_ - p_); }

  // A header whose every entry (a key and a value) or item takes at least
  // minBytes; larger counts are damage.
  bool map(uint32_t* n, size_t minBytes = 2) { return header(n, 0x80, 0xde, 0xdf, minBytes); }
  bool array(uint32_t* n, size_t minBytes = 1) { return header(n, 0x90, 0xdc, 0xdd, minBytes); }

  // A text, viewed in the input.
  bool str(std::string_view* out) {
    if (p_ == end_) return false;
    uint8_t t = uint8_t(*p_);
    size_t n, head;
    if ((t & 0xe0) == 0xa0) {
      n = t & 0x1f, head = 1;
    } else if (t == 0xd9) {
      if (left() < 2) return false;
      n = uint8_t(p_[1]), head = 2;
    } else if (t == 0xda) {
      if (left() < 3) return false;
      n = load(p_ + 1, 2), head = 3;
    } else if (t == 0xdb) {
      if (left() < 5) return false;
      n = load(p_ + 1, 4), head = 5;
    } else {
      return false;
    }
    if (n > left() - head) return false;
    *out = std::string_view(p_ + head, n);
    p_ += head + n;
    return true;
  }
  // A text that must be exactly k: the fields of a record written in order.
  bool key(std::string_view k) {
    std::string_view s;
    return str(&s) && s == k;
  }

  // Any integer form whose value fits in 64 signed bits.
  bool integer(int64_t* out) {
    if (p_ == end_) return false;
    uint8_t t = uint8_t(*p_);
    if (t < 0x80 || t >= 0xe0) {
      *out = int8_t(t);
      p_++;
      return true;
    }
    static constexpr int8_t sizes[8] = {1, 2, 4, 8, 1, 2, 4, 8};  // 0xcc..0xd3
    if (t < 0xcc || t > 0xd3) return false;
    size_t n = size_t(sizes[t - 0xcc]);
    if (left() < n + 1) return false;
    uint64_t u = load(p_ + 1, n);
    if (t >= 0xd0) {  // signed: extend from n bytes
      int shift = int(64 - 8 * n);
      *out = int64_t(u << shift) >> shift;
    } else {
      if (u > uint64_t(INT64_MAX)) return false;
      *out = int64_t(u);
    }
    p_ += n + 1;
    return true;
  }

  // A float 32 only: a float 64 where the record has float 32 is damage.
  bool float32(float* out) {
    if (left() < 5 || uint8_t(*p_) != 0xca) return false;
    *out = loadFloat(p_ + 1);
    p_ += 5;
    return true;
  }
  // An array of exactly two float 32, the bulk of a list of vertices.
  bool float32Pair(float* a, float* b) {
    if (left() < 11 || uint8_t(p_[0]) != 0x92 || uint8_t(p_[1]) != 0xca || uint8_t(p_[6]) != 0xca) return false;
    *a = loadFloat(p_ + 2);
    *b = loadFloat(p_ + 7);
    p_ += 11;
    return true;
  }
  // n such arrays, checked and passed over.
  bool skipFloat32Pairs(uint32_t n) {
    if (size_t(n) * 11 > left()) return false;
    for (const char* e = p_ + size_t(n) * 11; p_ < e; p_ += 11)
      if (uint8_t(p_[0]) != 0x92 || uint8_t(p_[1]) != 0xca || uint8_t(p_[6]) != 0xca) return false;
    return true;
  }

 private:
  static uint64_t load(const char* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; i++) v = v << 8 | uint8_t(p[i]);
    return v;
  }
  static float loadFloat(const char* p) {
    uint32_t bits = uint32_t(load(p, 4));
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }
  bool header(uint32_t* n, uint8_t fix, uint8_t tag16, uint8_t tag32, size_t minBytes) {
    if (p_ == end_) return false;
    uint8_t t = uint8_t(*p_);
    size_t head;
    uint64_t count;
    if ((t & 0xf0) == fix) {
      count = t & 0x0f, head = 1;
    } else if (t == tag16) {
      if (left() < 3) return false;
      count = load(p_ + 1, 2), head = 3;
    } else if (t == tag32) {
      if (left() < 5) return false;
      count = load(p_ + 1, 4), head = 5;
    } else {
      return false;
    }
    if (count * minBytes > left() - head) return false;
    *n = uint32_t(count);
    p_ += head;
    return true;
  }
  const char* p_;
  const char* end_;
};

}  // namespace brindlex::mpack
