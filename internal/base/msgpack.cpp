/*
 * Gathers small writes in buf_ and sends them to the descriptor when the buffer would overflow or
 * on flush.
 */
#include "internal/base/msgpack.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brindlex::mpack {

void fdSink::write(const char* p, size_t n) {
  if (failed_) return;
  if (buf_.size() + n > cap_ && !drain()) return;
  // buf_ is empty here: anything in it plus n bytes would have exceeded cap_ and been drained
  // above.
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

}  // namespace brindlex::mpack
