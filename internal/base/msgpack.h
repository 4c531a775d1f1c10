// MessagePack on msgpack-cxx: a packer that writes to a file descriptor
// through a small buffer, and a decoder for files that may be damaged.
#pragma once
#define MSGPACK_NO_BOOST
#include <msgpack.hpp>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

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

// A decoded document. Every declared count is checked against the bytes of
// the input before anything is allocated for it, so a damaged count fails
// instead of reserving memory.
class doc {
 public:
  const msgpack::object& root() const { return h_.get(); }
  msgpack::object_handle h_;
};
Result<doc> decode(std::string_view bytes);

// Typed reads of a decoded value; false when it is of another type.
const msgpack::object* field(const msgpack::object& map, std::string_view key);
bool getInt(const msgpack::object* o, int64_t* v);
bool getFloat32(const msgpack::object* o, float* v);
bool getString(const msgpack::object* o, std::string* v);
// The items of an array, or null when o is no array.
const msgpack::object_array* getArray(const msgpack::object* o);

}  // namespace brindlex::mpack
