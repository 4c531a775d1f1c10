#include "internal/base/msgpack.h"

#include <unistd.h>

#include <cerrno>
#include <algorithm>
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

namespace {

// Adapts msgpack-cxx's visitor to a handler. Strings point into the input,
// which tells how far the reading has come; counts are checked against the
// bytes after that point.
class visitor : public msgpack::null_visitor {
 public:
  visitor(std::string_view b, handler& h) : b_(b), h_(h) {}
  bool visit_nil() { return put({}); }
  bool visit_boolean(bool v) { return put({scalar::Bool, v, 0, 0, {}}); }
  bool visit_positive_integer(uint64_t v) { return put({scalar::Uint, 0, v, 0, {}}); }
  bool visit_negative_integer(int64_t v) { return put({scalar::Int, v, 0, 0, {}}); }
  bool visit_float32(float v) { return put({scalar::Float32, 0, 0, double(v), {}}); }
  bool visit_float64(double v) { return put({scalar::Float64, 0, 0, v, {}}); }
  bool visit_str(const char* p, uint32_t n) {
    seen(p, n);
    if (inKey_) return h_.key(std::string_view(p, n));
    return h_.value({scalar::Str, 0, 0, 0, std::string_view(p, n)});
  }
  bool visit_bin(const char* p, uint32_t n) {
    seen(p, n);
    return put({scalar::Bin, 0, 0, 0, std::string_view(p, n)});
  }
  bool visit_ext(const char* p, uint32_t n) {
    seen(p, n);
    return put({scalar::Ext, 0, 0, 0, std::string_view(p, n)});
  }
  bool start_array(uint32_t n) { return !inKey_ && n <= left() && h_.arrayStart(n); }
  bool end_array() { return h_.arrayEnd(); }
  bool start_map(uint32_t n) { return !inKey_ && n <= left() / 2 && h_.mapStart(n); }
  bool start_map_key() {
    inKey_ = true;
    return true;
  }
  bool end_map_key() {
    inKey_ = false;
    return true;
  }
  bool end_map() { return h_.mapEnd(); }
  void parse_error(size_t, size_t) {}
  void insufficient_bytes(size_t, size_t) {}

 private:
  bool put(const scalar& v) { return !inKey_ && h_.value(v); }
  void seen(const char* p, uint32_t n) { pos_ = std::max(pos_, size_t(p - b_.data()) + n); }
  size_t left() const { return b_.size() - std::min(pos_, b_.size()); }
  std::string_view b_;
  handler& h_;
  bool inKey_ = false;
  size_t pos_ = 0;
};

}  // namespace

Status read(std::string_view bytes, handler& h) {
  visitor v(bytes, h);
  size_t off = 0;
  try {
    if (!msgpack::parse(bytes.data(), bytes.size(), off, v)) return Error("msgpack: damaged");
  } catch (const std::exception& e) {
    return Error(std::string("msgpack: ") + e.what());
  }
  if (off != bytes.size()) return Error("msgpack: bytes after the end of the document");
  return okStatus();
}

}  // namespace brindlex::mpack
