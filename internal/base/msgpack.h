// MessagePack on msgpack-cxx: a packer that writes to a file descriptor
// through a small buffer, and a streaming reader for files that may be damaged.
#pragma once
#define MSGPACK_NO_BOOST
#include <msgpack.hpp>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "internal/base/error.h"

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

using packer = msgpack::packer<fdSink>;

// A float 32 always: msgpack-cxx's pack_float writes whole values as
// integers, which would not come back as the same type.
template <typename Stream>
void packFloat32(Stream& s, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  char b[5] = {char(0xca), char(bits >> 24), char(bits >> 16), char(bits >> 8), char(bits)};
  s.write(b, 5);
}

// One scalar of a document.
struct scalar {
  enum kind { Nil, Bool, Int, Uint, Float32, Float64, Str, Bin, Ext } k = Nil;
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
  std::string_view s;  // Str, Bin and Ext: a view into the input
};

// Receives a document as a stream of events, without a tree being built;
// returning false stops the reading as damaged.
class handler {
 public:
  virtual ~handler() = default;
  virtual bool value(const scalar& v) = 0;
  virtual bool key(std::string_view k) = 0;  // a map key (only text keys are accepted)
  virtual bool arrayStart(uint32_t n) = 0;
  virtual bool arrayEnd() = 0;
  virtual bool mapStart(uint32_t n) = 0;
  virtual bool mapEnd() = 0;
};

// Reads one document that fills bytes exactly. A declared count above the
// bytes that can remain (each item takes at least one) is damage, found
// before the handler could reserve anything for it.
Status read(std::string_view bytes, handler& h);

}  // namespace brindlex::mpack
