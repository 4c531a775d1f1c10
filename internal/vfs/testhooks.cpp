#include "internal/vfs/testhooks.h"

#ifdef BRINDLEX_TEST_HOOKS
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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
// BRINDLEX_TEST_SPOIL_OP=word:k: just before the k-th operation named word,
// the first byte of the file at its path is inverted (a copy damaged
// between its writing and its check).
std::string spoilWord;
int64_t spoilAt = 0;
std::atomic<int64_t> spoilSeen{0};

void spoil(std::string_view path) {
  std::string p(path);
  int fd = ::open(p.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  unsigned char c = 0;
  if (::pread(fd, &c, 1, 0) == 1) {
    c = static_cast<unsigned char>(~c);
    (void)!::pwrite(fd, &c, 1, 0);
  }
  ::close(fd);
}

// BRINDLEX_TEST_READONLY: folders (":"-separated) whose every change fails
// as on a read-only file system. BRINDLEX_TEST_PAUSE_AT=k with
// BRINDLEX_TEST_PAUSE_OPS (operation words, ","-separated), _UNDER (folders,
// ":"-separated) and _SKIP (texts no counted path holds, ","-separated): the k-th such
// operation logs "test: paused at file operation k: OP PATH" to the standard
// error stream and stops there for good, for a test to kill the process.
std::vector<std::string> readOnly, pauseOps, pauseUnder, pauseSkip;
int64_t pauseAt = 0;
std::atomic<int64_t> pauseSeen{0};

std::vector<std::string> splitList(const char* v, char sep) {
  std::vector<std::string> out;
  if (!v) return out;
  std::string cur;
  for (const char* p = v;; ++p) {
    if (*p == sep || *p == 0) {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
      if (*p == 0) break;
    } else {
      cur += *p;
    }
  }
  return out;
}

bool under(std::string_view path, const std::vector<std::string>& folders) {
  for (const std::string& f : folders)
    if (path.size() >= f.size() && path.compare(0, f.size(), f) == 0 &&
        (path.size() == f.size() || path[f.size()] == '/'))
      return true;
  return false;
}
// Operations on paths below opsUnder, for the pause and the matched failure.
std::string opsUnder, pauseFile, failMatchOp, failMatchPath;
std::atomic<int64_t> scopedPauseAt{0};
std::atomic<int64_t> scoped{0};
std::atomic<bool> failMatchDone{false};

void readEnv() {
  std::call_once(envOnce, [] {
    readOnly = splitList(std::getenv("BRINDLEX_TEST_READONLY"), ':');
    if (const char* v = std::getenv("BRINDLEX_TEST_PAUSE_AT")) pauseAt = std::atoll(v);
    pauseOps = splitList(std::getenv("BRINDLEX_TEST_PAUSE_OPS"), ',');
    pauseUnder = splitList(std::getenv("BRINDLEX_TEST_PAUSE_UNDER"), ':');
    pauseSkip = splitList(std::getenv("BRINDLEX_TEST_PAUSE_SKIP"), ',');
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
    if (const char* v = std::getenv("BRINDLEX_TEST_SPOIL_OP")) {
      std::string_view sv(v);
      size_t colon = sv.rfind(':');
      if (colon != std::string_view::npos) {
        spoilWord = std::string(sv.substr(0, colon));
        spoilAt = std::strtoll(std::string(sv.substr(colon + 1)).c_str(), nullptr, 10);
      }
    }
    if (const char* v = std::getenv("BRINDLEX_TEST_LINK_RENAME"); v && *v && std::string(v) != "0") forceLink.store(true);
    if (const char* v = std::getenv("BRINDLEX_TEST_OPS_UNDER")) opsUnder = v;
    if (const char* v = std::getenv("BRINDLEX_TEST_PAUSE_FILE")) pauseFile = v;
    if (const char* v = std::getenv("BRINDLEX_TEST_PAUSE_OP")) scopedPauseAt.store(std::atoll(v));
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

Status testReadOnly(std::string_view op, std::string_view path) {
  readEnv();
  if (!readOnly.empty() && under(path, readOnly)) return pathErrno(op, path, EROFS);
  return {};
}

Status faultPoint(std::string_view op, std::string_view path) {
  readEnv();
  BD_TRY(testReadOnly(op, path));
  if (pauseAt > 0 && (pauseOps.empty() || std::find(pauseOps.begin(), pauseOps.end(), op) != pauseOps.end()) &&
      (pauseUnder.empty() || under(path, pauseUnder)) &&
      std::none_of(pauseSkip.begin(), pauseSkip.end(),
                   [&](const std::string& t) { return path.find(t) != std::string_view::npos; }) &&
      pauseSeen.fetch_add(1) + 1 == pauseAt) {
    std::string line = "test: paused at file operation " + std::to_string(pauseAt) + ": " + std::string(op) + " " +
                       std::string(path) + "\n";
    (void)!::write(2, line.data(), line.size());
    for (;;) ::pause();
  }
  int64_t n = counted.fetch_add(1) + 1;
  std::shared_ptr<const OpWatcher> w;
  {
    std::lock_guard<std::mutex> lock(watchMu);
    w = watcher;
  }
  if (w) (*w)(n, op, path);
  if (spoilAt > 0 && op == spoilWord && spoilSeen.fetch_add(1) + 1 == spoilAt) spoil(path);
  if (path.substr(0, opsUnder.size()) == opsUnder) {
    int64_t m = scoped.fetch_add(1) + 1;
    // The test kills the process while this thread waits here, as a crash
    // or a power cut would stop it just before this operation.
    if (m == scopedPauseAt.load() && !pauseFile.empty()) {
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
