#include "internal/vfs/testhooks.h"

#ifdef BRINDLEX_TEST_HOOKS
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace brindlex::vfs {

namespace {
std::atomic<int64_t> failAt{0};
std::atomic<int64_t> failAlso{0};  // a second operation to fail, 0 for none
std::atomic<int64_t> counted{0};
std::mutex watchMu;
std::shared_ptr<const OpWatcher> watcher;
std::atomic<bool> forceLink{false};
std::once_flag envOnce;
std::atomic<int64_t> readCalls{0};
std::atomic<int64_t> readBytes{0};
// Operations on paths below opsUnder, for the pause and the matched failure.
std::string opsUnder, pauseFile, failMatchOp, failMatchPath;
std::atomic<int64_t> pauseAt{0};
std::atomic<int64_t> scoped{0};
std::atomic<bool> failMatchDone{false};

void readEnv() {
  std::call_once(envOnce, [] {
    if (const char* v = std::getenv("BRINDLEX_TEST_FAIL_OP")) {
      char* end = nullptr;
      long long k = std::strtoll(v, &end, 10);
      if (end != v && k > 0) failAt.store(k);
      if (end != v && *end == ',') {
        const char* rest = end + 1;
        long long j = std::strtoll(rest, &end, 10);
        if (end != rest && j > 0) failAlso.store(j);
      }
    }
    if (const char* v = std::getenv("BRINDLEX_TEST_LINK_RENAME"); v && *v && std::string(v) != "0") forceLink.store(true);
    if (const char* v = std::getenv("BRINDLEX_TEST_OPS_UNDER")) opsUnder = v;
    if (const char* v = std::getenv("BRINDLEX_TEST_PAUSE_FILE")) pauseFile = v;
    if (const char* v = std::getenv("BRINDLEX_TEST_PAUSE_OP")) pauseAt.store(std::atoll(v));
    if (const char* v = std::getenv("BRINDLEX_TEST_FAIL_MATCH")) {
      std::string m = v;
      size_t colon = m.find(':');
      if (colon != std::string::npos) failMatchOp = m.substr(0, colon), failMatchPath = m.substr(colon + 1);
    }
  });
}
}  // namespace

void testFailOp(int64_t k) {
  readEnv();  // a later first use must not override this
  failAt.store(k);
  failAlso.store(0);
  counted.store(0);
}

void testFailOps(std::vector<int64_t> ks) {
  readEnv();
  failAt.store(ks.size() > 0 ? ks[0] : 0);
  failAlso.store(ks.size() > 1 ? ks[1] : 0);
  counted.store(0);
}

readTally testReadCount() { return {readCalls.load(), readBytes.load()}; }
void testResetReadCount() {
  readCalls.store(0);
  readBytes.store(0);
}
void countRead(int64_t bytes) {
  readCalls.fetch_add(1);
  readBytes.fetch_add(bytes);
}

void testOnOp(OpWatcher w) {
  std::lock_guard<std::mutex> lock(watchMu);
  watcher = w ? std::make_shared<const OpWatcher>(std::move(w)) : nullptr;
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
  std::shared_ptr<const OpWatcher> w;
  {
    std::lock_guard<std::mutex> lock(watchMu);
    w = watcher;
  }
  if (w) (*w)(n, op, path);
  if (path.substr(0, opsUnder.size()) == opsUnder) {
    int64_t m = scoped.fetch_add(1) + 1;
    // The test kills the process while this thread waits here, as a crash
    // or a power cut would stop it just before this operation.
    if (m == pauseAt.load() && !pauseFile.empty()) {
      std::string what = std::string(op) + " " + std::string(path) + "\n";
      std::string tmp = pauseFile + ".tmp";
      int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd >= 0) {
        (void)!::write(fd, what.data(), what.size());
        ::close(fd);
        ::rename(tmp.c_str(), pauseFile.c_str());
      }
      for (;;) ::pause();
    }
    if (!failMatchOp.empty() && op == failMatchOp && path.find(failMatchPath) != std::string_view::npos &&
        !failMatchDone.exchange(true))
      return pathErrno(op, path, EIO);
  }
  int64_t k = failAt.load(), j = failAlso.load();
  if ((k > 0 && n == k) || (j > 0 && n == j)) return pathErrno(op, path, EIO);
  return {};
}

}  // namespace brindlex::vfs
#endif
