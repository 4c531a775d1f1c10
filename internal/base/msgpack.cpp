#include "internal/base/msgpack.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brindlex::mpack {

void fdSink::write(const char* p, size_t n) {
  if (failed_) return;
  if (buf_.size() + n > cap_ && !drain()) return;
  if (n >= cap_) {
    buf_.assign(p, n);
    drain();
    return;
  }
  buf_.append(p, n);
}

bool fdSink::drain() {
  const char* p = buf_.data();
  size_t n = buf_.size();
  while (n > 0 && !failed_) {
    if (failAfter_ >= 0 && written_ + int64_t(n) > failAfter_) {
      failed_ = true;
      break;
    }
    ssize_t k = ::write(fd_, p, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      failed_ = true;
      break;
    }
    p += k;
    n -= size_t(k);
    written_ += k;
  }
  buf_.clear();
  return !failed_;
}

bool fdSink::flush() { return drain(); }

Result<doc> decode(std::string_view bytes) {
  // Each item of an array takes at least one byte and each entry of a map
  // two, so no count within well-formed input exceeds these.
  size_t n = bytes.size();
  msgpack::unpack_limit limit(n, n / 2, n, n, n, 64);
  doc d;
  try {
    size_t off = 0;
    d.h_ = msgpack::unpack(bytes.data(), n, off, nullptr, nullptr, limit);
    if (off != n) return Error("msgpack: bytes after the end of the document");
  } catch (const std::exception& e) {
    return Error(std::string("msgpack: ") + e.what());
  }
  return d;
}

const msgpack::object* field(const msgpack::object& map, std::string_view key) {
  if (map.type != msgpack::type::MAP) return nullptr;
  for (uint32_t i = 0; i < map.via.map.size; i++) {
    const msgpack::object_kv& kv = map.via.map.ptr[i];
    if (kv.key.type == msgpack::type::STR && std::string_view(kv.key.via.str.ptr, kv.key.via.str.size) == key)
      return &kv.val;
  }
  return nullptr;
}

bool getInt(const msgpack::object* o, int64_t* v) {
  if (!o) return false;
  if (o->type == msgpack::type::POSITIVE_INTEGER) {
    if (o->via.u64 > uint64_t(INT64_MAX)) return false;
    *v = int64_t(o->via.u64);
    return true;
  }
  if (o->type == msgpack::type::NEGATIVE_INTEGER) {
    *v = o->via.i64;
    return true;
  }
  return false;
}

bool getFloat32(const msgpack::object* o, float* v) {
  if (!o || o->type != msgpack::type::FLOAT32) return false;
  *v = float(o->via.f64);
  return true;
}

bool getString(const msgpack::object* o, std::string* v) {
  if (!o || o->type != msgpack::type::STR) return false;
  v->assign(o->via.str.ptr, o->via.str.size);
  return true;
}

const msgpack::object_array* getArray(const msgpack::object* o) {
  return o && o->type == msgpack::type::ARRAY ? &o->via.array : nullptr;
}

}  // namespace brindlex::mpack
