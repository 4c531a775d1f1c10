#include "internal/vfs/testhooks.h"

#ifdef BRINDLEX_TEST_HOOKS
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

namespace brindlex::vfs {

namespace {
std::atomic<int64_t> failAt{0};
std::atomic<int64_t> counted{0};
std::atomic<bool> forceLink{false};
std::once_flag envOnce;

void readEnv() {
  std::call_once(envOnce, [] {
    if (const char* v = std::getenv("BRINDLEX_TEST_FAIL_OP")) {
      char* end = nullptr;
      long long k = std::strtoll(v, &end, 10);
      if (end != v && k > 0) failAt.store(k);
    }
    if (const char* v = std::getenv("BRINDLEX_TEST_LINK_RENAME"); v && *v && std::string(v) != "0") forceLink.store(true);
  });
}
}  // namespace

void testFailOp(int64_t k) {
  readEnv();  // a later first use must not override this
  failAt.store(k);
  counted.store(0);
}

int64_t testOpCount() { return counted.load(); }

void testForceLinkRename(bool on) {
  readEnv();
  forceLink.store(on);
}
bool testLinkRenameForced() {
  readEnv();
  return forceLink.load();
}

Status faultPoint(std::string_view op, std::string_view path) {
  readEnv();
  int64_t n = counted.fetch_add(1) + 1;
  int64_t k = failAt.load();
  if (k > 0 && n == k) return pathErrno(op, path, EIO);
  return {};
}

}  // namespace brindlex::vfs
#endif
