/*
 * Supplies a clip's picture and its information rows. videoPreview serves a stored JPEG picked by
 * chooseVideoJPEG, and a clip with no usable one goes to videoFrameTool, which runs FFmpeg in a
 * temporary folder while holding one of the process-wide slots. The rows come from videoExif,
 * which gathers the facts and file size and leaves the wording to videoExifOf.
 */
#include "core/media/video_preview.h"

#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <semaphore>

#include "core/frame/tools_mode.h"
#include "core/media/jpeg_preview.h"
#include "core/media/media_stat.h"
#include "core/media/unicase.h"
#include "core/media/video_meta.h"
#include "internal/base/files.h"
#include "internal/base/gofmt.h"
#include "internal/base/runner.h"
#include "internal/base/scope.h"
#include "internal/vfs/vfs.h"

namespace brindlex {

namespace {

constexpr int kDefaultFrameSize = 1920;
constexpr auto kFrameLimit = std::chrono::seconds(30);

// At most two FFmpeg runs in the whole process; made with the program's statics.
std::counting_semaphore<2> frameSlots(2);

// These only count; the semaphore alone does the limiting.
std::atomic<int> running{0}, waiting{0}, peak{0};

// One frame slot for the holder's lifetime.
class frameSlot {
 public:
  frameSlot() {
    ++waiting;
    frameSlots.acquire();
    --waiting;
    int now = ++running;
    int p = peak.load();
    // A failed exchange reloads p, so the loop ends once this count is stored or another thread
    // has stored one at least as high.
    while (now > p && !peak.compare_exchange_weak(p, now)) {
    }
  }
  ~frameSlot() {
    // Lowered before the release: the other way round, a woken waiter could raise running to 3
    // while two slots exist.
    --running;
    frameSlots.release();
  }
  frameSlot(const frameSlot&) = delete;
  frameSlot& operator=(const frameSlot&) = delete;
};

std::chrono::milliseconds frameLimit() {
#ifdef BRINDLEX_TEST_HOOKS
  // Zero, negative or non-numeric text becomes 1 ms.
  if (const char* v = std::getenv("BRINDLEX_TEST_FRAME_LIMIT_MS"); v && *v)
    return std::chrono::milliseconds(std::max(1L, std::strtol(v, nullptr, 10)));
#endif
  return kFrameLimit;
}

std::string absolutePath(const std::string& p) {
  if (isAbs(p)) return p;
  char buf[4096];
  // Without a working folder the relative path is returned unchanged.
  if (!getcwd(buf, sizeof buf)) return p;
  return cleanPath(joinPath(buf, p));
}

std::string firstWordOf(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  size_t j = i;
  while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
  return std::string(s.substr(i, j - i));
}

}  // namespace

#ifdef BRINDLEX_TEST_HOOKS
int testFrameRunning() { return running.load(); }
int testFrameWaiting() { return waiting.load(); }
int testFramePeak() { return peak.load(); }
// Starts from the current count, not 0, so that extractions still under way remain part of the new
// peak.
void testFrameReset() { peak = running.load(); }
#endif

// Takes the smallest picture whose long side reaches s, else the largest. With long sides 160,
// 1920 and 3840, s = 1000 picks 1920 and s = 5000 picks 3840. Pictures without a positive side are
// skipped, and on equal sizes the first one stays because the comparisons are strict.
int chooseVideoJPEG(const std::vector<vjpeg>& jpegs, int s) {
  int pick = -1;
  int c = 0;
  for (size_t i = 0; i < jpegs.size(); i++) {
    int m = std::max(jpegs[i].W, jpegs[i].H);
    if (m <= 0) continue;
    bool better;
    if (pick < 0) better = true;
    else if (s <= 0) better = m > c;
    else if (m >= s) better = c < s || c > m;
    else better = c < s && m > c;
    if (better) {
      pick = int(i);
      c = m;
    }
  }
  return pick;
}

Result<Rendition> videoPreview(const std::string& path, int size) {
  auto v = videoInfoFor(path);
  if (!v) return v.error();
  int i = chooseVideoJPEG((*v)->jpegs, size);
  if (i < 0) return videoFrameTool(path, size);
  const vjpeg& j = (*v)->jpegs[size_t(i)];
  auto f = vfs::Open(path);
  if (!f) return f.error();
  ScopeExit closeFile([&] { (void)(*f)->Close(); });
  std::string data = readAt(**f, j.Off, j.Len);
  // A short read means the entry points past the end of the file; a cut-off JPEG is not served,
  // and FFmpeg is not tried either.
  if (int64_t(data.size()) < j.Len) return errNoEmbeddedPreview();
  return Rendition{std::move(data), "image/jpeg"};
}

Result<Rendition> videoFull(const std::string& path) { return videoPreview(path, 0); }

Result<Rendition> videoFrameTool(const std::string& path, int size) {
  // Resolved first: fetching a file from another backend must not hold a slot.
  std::string local = path;
  if (auto lp = vfs::LocalPath(path)) local = *lp;
  local = absolutePath(local);
  // Held until return. Locals are destroyed in reverse order, so the folder is removed before the
  // slot is freed.
  frameSlot slot;
  if (size <= 0) size = kDefaultFrameSize;
  std::string tmpl = joinPath(std::filesystem::temp_directory_path().string(), "brindlex-frame-XXXXXX");
  // mkdtemp makes the folder 0700: only this user may see the frame.
  if (!mkdtemp(tmpl.data())) return errnoError(errno);
  // mkdtemp has replaced the X's in tmpl with the real name.
  const std::string dir = tmpl;
  ScopeExit removeDir([&] { (void)vfs::RemoveAll(dir); });
  // Started after the slot is acquired, so time spent queueing does not use up the run's limit.
  Context ctx = Context::withTimeout(frameLimit());
  if (toolsMode() == "builtin") return errNoEmbeddedPreview();
  // lookPath never looks in the working folder.
  std::string ffmpeg = lookPath("ffmpeg");
  if (ffmpeg.empty()) return errNoEmbeddedPreview();
  const std::string out = joinPath(dir, "f.jpg");
  std::string s = std::to_string(size);
  // The demuxer is fixed and the input named as a file, so that neither the
  // clip's content nor its name can make ffmpeg open a playlist, a device or
  // an address.
  std::vector<std::string> argv = {ffmpeg, "-v", "error", "-y", "-f", "mov", "-i", "file:" + local,
                                   "-frames:v", "1", "-vf",
                                   "scale='min(" + s + ",iw)':'min(" + s + ",ih)':force_original_aspect_ratio=decrease",
                                   "-q:v", "3", out};
  RunOptions opt;
  opt.mergeOutput = true;
  auto run = runProgram(argv, ctx, opt);
  if (!run || run->timedOut || run->exitCode != 0) return errNoEmbeddedPreview();
  // Read into memory here, since removeDir deletes the file on return.
  auto data = vfs::ReadFile(out);
  if (!data || data->empty()) return errNoEmbeddedPreview();
  return Rendition{std::move(*data), "image/jpeg"};
}

std::string durationText(double x) {
  // Written this way round so that NaN also gives an empty text.
  if (!(x > 0)) return {};
  double r = std::round(x);
  // Keeps the cast to int64_t in range, even for infinity.
  if (r > 9e15) r = 9e15;
  // Rounding comes before the split, so 59.6 gives "1:00" and not "0:60"; 3725 gives "1:02:05".
  int64_t t = int64_t(r);
  if (t < 3600) return fmt::format("{}:{:02d}", t / 60, t % 60);
  return fmt::format("{}:{:02d}:{:02d}", t / 3600, t / 60 % 60, t % 60);
}

// Only the first word of the make is compared, ignoring case: "Acme Corp" with "ACME X1" gives
// "ACME X1", but with "X1" gives "Acme Corp X1".
std::string videoCameraText(const std::string& make, const std::string& model) {
  if (model.empty() || make.empty()) return model;
  std::string word = upperUnicode(firstWordOf(make));
  if (upperUnicode(model).compare(0, word.size(), word) == 0) return model;
  return make + " " + model;
}

std::vector<ExifField> videoExifOf(const videoInfo& v, const Meta& m, std::optional<int64_t> fileSize) {
  std::vector<ExifField> rows;
  // Drops empty values, so callers below need not test for a missing lens, audio codec or length.
  auto add = [&](const char* label, std::string value) {
    if (!value.empty()) rows.push_back({label, std::move(value)});
  };
  add("Camera", videoCameraText(v.Make, v.Model));
  add("Lens", v.Lens);
  add("Video", codecText(v));
  if (size_t at = v.Mime.find("codecs=\""); at != std::string::npos) {
    // 8 is the length of codecs=" with its opening quote; the closing one is removed next.
    std::string c = v.Mime.substr(at + 8);
    if (!c.empty() && c.back() == '"') c.pop_back();
    add("Codec string", c);
  }
  // Taken from m, where a quarter turn is already applied, and not from v, which has the stored
  // sides.
  std::string size = fmt::format("{} × {}", m.W, m.H);
  // Two decimals at most: 29.97003 becomes 29.97.
  if (v.FPS > 0) size += " at " + goFloat(std::round(v.FPS * 100) / 100) + " fps";
  add("Size", size);
  add("Length", durationText(v.Dur));
  add("Audio", v.audioCodec);
  if (!m.TS.empty()) add("Taken", v.TZ.empty() ? m.TS : m.TS + " (UTC" + v.TZ + ")");
  if (fileSize) add("File size", fmt::format("{:.1f} MB", double(*fileSize) / 1000000));
  return rows;
}

std::vector<ExifField> videoExif(const std::string& path, const Meta& m) {
  auto v = videoInfoFor(path);
  if (!v) return {};
  std::optional<int64_t> size;
  // A failed stat costs only the file size row, whereas unreadable facts above leave no rows.
  if (auto st = statMedia(path)) size = st->size;
  return videoExifOf(**v, m, size);
}

}  // namespace brindlex
