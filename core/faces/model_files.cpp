/*
 * Decides whether the face model files on disk can be used and downloads the ones that can't.
 * facesModels walks the rows from faceModelRows, hashes the files with fileSHA and passes a
 * mismatch to fetchModel, which writes beside the target and renames only after size and digest
 * agree. The mode it reads and the status it reports go through hooks guarded by one mutex, with a
 * fixed mode and a local string standing in until hooks are set. The time limits are atomics, read
 * when a download starts, so a change affects the next download and not a running one.
 */
#include "core/faces/model_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/frame/addresses.h"
#include "core/platform/settings_dir.h"
#include "internal/base/crypto.h"
#include "internal/base/files.h"
#include "internal/base/scope.h"
#include "internal/httpc/client.h"
#include "internal/onnx/onnx.h"

namespace brindlex {

using namespace std::chrono_literals;

namespace {

std::atomic<int64_t> stallMs{std::chrono::milliseconds(10min).count()};
std::atomic<int64_t> headerMs{std::chrono::milliseconds(6min).count()};

std::mutex stateMu;
facesStateHooks hooks;
std::string standInStatus;

// The hook is copied under the lock and called after its release, so a hook that itself calls
// setFacesStateHooks or facesModelsStatus doesn't deadlock on the non-recursive mutex. A copy
// taken just before a replacement may still run after it.
std::string currentMode() {
  std::function<std::string()> f;
  {
    std::lock_guard lk(stateMu);
    f = hooks.mode;
  }
  return f ? f() : "find";
}

void setStatus(const std::string& s) {
  std::function<void(const std::string&)> f;
  {
    std::lock_guard lk(stateMu);
    f = hooks.setModelsStatus;
    if (!f) standInStatus = s;
  }
  if (f) f(s);
}

std::string namedFolder() {
  const char* v = std::getenv("BRINDLEX_FACE_MODELS");
  return v && *v ? v : "";
}

// The published files; a digest this build doesn't know stays empty.
const std::vector<modelRow>& builtInFaceRows() {
  static const std::vector<modelRow> rows{
      {kFaceDetectorFile, "8f2383e4dd3cfbb4553ea8718107fc0423210dc964f9f4280604804ed2552fa4", 232589},
      {kFaceRecognizerFile, "", 38702720},
  };
  return rows;
}

const Error& notExpected() {
  static const Error e("the file fetched is not the expected one");
  return e;
}

}  // namespace

#ifdef BRINDLEX_TEST_HOOKS
void setModelStallForTest(std::chrono::milliseconds d) { stallMs = d.count(); }
void setModelHeaderLimitForTest(std::chrono::milliseconds d) { headerMs = d.count(); }
#endif

std::vector<modelRow> faceModelRows() {
#ifdef BRINDLEX_TEST_HOOKS
  if (const char* t = std::getenv("BRINDLEX_TEST_MODEL_TABLE"); t && *t) {
    std::vector<modelRow> rows;
    std::ifstream f(t);
    // With exceptions off, a missing or malformed table parses to a discarded value. The result is
    // then an empty list, not the built-in rows, and facesModels has nothing to check.
    auto j = nlohmann::json::parse(f, nullptr, false);
    if (j.is_object() && j.contains("faces") && j["faces"].is_array())
      for (const auto& r : j["faces"])
        rows.push_back({r.value("name", ""), r.value("sha256", ""), r.value("size", int64_t(0))});
    return rows;
  }
#endif
  return builtInFaceRows();
}

std::string facesDir() { return joinPath(dataDir(), "faces"); }

std::string facesModelDir() {
  std::string named = namedFolder();
  return named.empty() ? joinPath(facesDir(), "models") : named;
}

std::string fileSHA(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  ScopeExit closer([&] { ::close(fd); });
  Sha256 h;
  std::string buf(1 << 20, '\0');
  while (true) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // a read error leaves a digest that won't match
    h.update(buf.data(), size_t(n));
  }
  auto d = h.finish();
  return hexEncode(d.data(), d.size());
}

Status fetchModel(const std::string& url, const std::string& dest, const std::string& sha256, int64_t size) {
  httpc::Options o;
  o.headerLimit = std::chrono::milliseconds(headerMs.load());
  o.stallLimit = std::chrono::milliseconds(stallMs.load());
  httpc::Client client(std::move(o));
  httpc::Request req;
  req.url = url;
  req.limit = 0ms;  // a slow download that keeps moving may take as long as it needs
  const std::string part = dest + ".part";
  int fd = -1;
  Sha256 h;
  int64_t got = 0;
  // Ends the transfer once one byte more than expected came.
  static const Error enough("enough bytes");
  bool copying = false;
  auto onHeaders = [&](const httpc::Reply& r) -> Status {
    if (r.status != 200) return Error(url + ": " + r.statusLine());
    (void)makeDirs(dirName(dest), 0700);
    fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return pathErrno("open", part, errno);
    (void)::fchmod(fd, 0600);
    copying = true;
    return okStatus();
  };
  auto onBody = [&](std::string_view piece) -> Status {
    // Room for what is still expected plus one byte. With size 100 and 90 bytes received, room is
    // 11: a piece of 20 is cut to 11, got becomes 101 and the transfer ends. The extra byte tells
    // a file that is too long from one that fits exactly.
    int64_t room = size + 1 - got;
    if (int64_t(piece.size()) > room) piece = piece.substr(0, size_t(room));
    size_t off = 0;
    while (off < piece.size()) {
      ssize_t w = ::write(fd, piece.data() + off, piece.size() - off);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return pathErrno("write", part, errno);
      off += size_t(w);
    }
    h.update(piece.data(), piece.size());
    got += int64_t(piece.size());
    if (got > size) return enough;
    return okStatus();
  };
  auto r = client.stream(req, onHeaders, onBody);
  // Still false when the request failed or onHeaders refused the reply: there is no descriptor to
  // close and no partial file to remove.
  if (!copying) return r.ok() ? Error(url + ": no reply") : r.error();
  bool closed = ::close(fd) == 0;
  auto fail = [&](Error e) -> Status {
    ::unlink(part.c_str());
    return e;
  };
  // Stopping with enough is this function's own doing, so it isn't reported as a transfer error;
  // got is then size + 1 and the size check below refuses the file.
  if (!r.ok() && r.error().message() != enough.message()) return fail(r.error());
  if (r.ok() && !closed) return fail(pathErrno("close", part, errno));
  auto d = h.finish();
  if (got != size || sha256.empty() || hexEncode(d.data(), d.size()) != sha256) return fail(notExpected());
  // Both names lie in one folder, so the rename replaces dest in one step: a reader sees the old
  // file or the complete new one.
  if (::rename(part.c_str(), dest.c_str()) != 0) return fail(pathErrno("rename", part, errno));
  return okStatus();
}

void setFacesStateHooks(facesStateHooks h) {
  std::lock_guard lk(stateMu);
  hooks = std::move(h);
}

std::string facesModelsStatus() {
  std::lock_guard lk(stateMu);
  return standInStatus;
}

Status facesModels() {
  if (!onnx::Available()) {
    setStatus(kFacesNoRuntime);
    return Error(kFacesNoRuntime);
  }
  const std::string dir = facesModelDir();
  const bool named = !namedFolder().empty();
  for (const modelRow& row : faceModelRows()) {
    std::string path = joinPath(dir, row.name);
    // Outside "recognize" an absent recogniser is skipped, while one on disk goes through the same
    // digest check as the detector.
    if (row.name == kFaceRecognizerFile && currentMode() != "recognize") {
      struct stat st;
      if (::stat(path.c_str(), &st) != 0) continue;
    }
    // A missing file's empty digest never matches, nor does a row without one.
    if (!row.sha256.empty() && fileSHA(path) == row.sha256) continue;
    if (named) return errorf("{} in {} is missing or not the expected file", row.name, dir);
    setStatus("fetching");
    auto s = fetchModel(appBaseDefault() + "/models/" + row.name, path, row.sha256, row.size);
    if (!s) return wrapf(s.error(), "fetch {}: {}", row.name, s.error().message());
  }
  return okStatus();
}

}  // namespace brindlex
