/*
 * Holds one process-wide fingerprint function behind a mutex, so it can be replaced while other
 * threads are calling it.
 */
#include "internal/base/fingerprint_hook.h"

#include <memory>
#include <mutex>

namespace brindlex {

namespace {

std::mutex hookMu;
std::shared_ptr<const FingerprintFunc>& hook() {
  static std::shared_ptr<const FingerprintFunc> h;
  return h;
}

}  // namespace

void setFingerprintHook(FingerprintFunc f) {
  auto p = f ? std::make_shared<const FingerprintFunc>(std::move(f)) : nullptr;
  std::lock_guard<std::mutex> lock(hookMu);
  hook() = std::move(p);
}

std::pair<std::string, std::string> fingerprintHook(ReaderAt& r, int64_t size) {
  // Copied under the lock but called outside it: a slow fingerprint holds up nobody, and the copy
  // keeps the function alive if it is replaced meanwhile.
  std::shared_ptr<const FingerprintFunc> f;
  {
    std::lock_guard<std::mutex> lock(hookMu);
    f = hook();
  }
  if (!f) return {};
  return (*f)(r, size);
}

}  // namespace brindlex
