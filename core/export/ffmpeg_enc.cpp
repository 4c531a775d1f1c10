/*
 * Turns still pictures into an HEVC MP4 by running ffmpeg as a child process. Each add writes one
 * numbered JPEG to a temporary folder and appends its duration to a list held in memory; close
 * writes that list beside the pictures and tries the encoders in turn until a run exits with 0.
 * The dir string doubles as the open state: once removeDir has emptied it, add and close refuse.
 * What ffmpeg offers is looked up once and shared by the whole process.
 */
#include "core/export/ffmpeg_enc.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "core/imaging/framing.h"
#include "core/imaging/jpeg_codec.h"
#include "internal/base/files.h"
#include "internal/base/runner.h"

namespace brindlex {

const ffmpegFound& ffmpegInfo() {
  static std::once_flag once;
  static ffmpegFound found;
  // An early return also counts as done, so an ffmpeg installed later goes unseen until the
  // process restarts.
  std::call_once(once, [] {
    std::string path = lookPath("ffmpeg");
    if (path.empty()) {
      // Where Homebrew puts it; the later one wins when both exist.
      for (const char* p : {"/opt/homebrew/bin/ffmpeg", "/usr/local/bin/ffmpeg"})
        if (access(p, F_OK) == 0) path = p;
    }
    if (path.empty()) return;
    auto run = runProgram({path, "-hide_banner", "-encoders"}, std::chrono::seconds(30));
    if (!run || run->exitCode != 0) return;
    found.path = path;
    found.listing = run->out;
  });
  return found;
}

std::vector<std::string> hevcEncodersIn(const std::string& listing) {
  std::vector<std::string> out;
  // The order here, not the listing's, sets the preference. The spaces demand a whole word, so
  // hevc_amfx does not pass for hevc_amf.
  for (const char* e : {"hevc_nvenc", "hevc_qsv", "hevc_amf", "hevc_mf", "libx265"})
    if (listing.find(std::string(" ") + e + " ") != std::string::npos) out.push_back(e);
  return out;
}

std::vector<std::string> ffmpegHEVC() { return hevcEncodersIn(ffmpegInfo().listing); }

int64_t ffmpegBitRate(int w, int h, const std::string& quality) {
  int64_t factor = quality == "high" ? 4 : quality == "small" ? 1 : 2;
  // 1920 x 1080 gives 2073 after the whole-number division, and factor 2 makes that 8292; 640 x
  // 360 at factor 1 gives 460, which is raised to 1500.
  return std::max<int64_t>(int64_t(w) * h / 1000 * factor * 2, 1500);
}

namespace {

Status writeNew(const std::string& path, std::string_view data, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return pathError("open", path, errnoError(errno));
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept first, because close may overwrite errno.
      int e = errno;
      ::close(fd);
      return pathError("write", path, errnoError(e));
    }
    off += size_t(n);
  }
  if (::close(fd) != 0) return pathError("close", path, errnoError(errno));
  return {};
}

std::string trimSpace(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n\v\f");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(a, b - a + 1);
}

std::string frameName(int i) { return fmt::format("f{:05d}.jpg", i); }

}  // namespace

Result<std::unique_ptr<ffmpegEnc>> newFFmpegEnc(const Context& ctx, const std::string& out, int w, int h,
                                                const VideoOpts& o) {
  if (ffmpegHEVC().empty())
    return Error(
        "ffmpeg with an HEVC encoder isn't installed (brindlex deps: how to get it; -tools auto uses Brindlex's own)");
  std::string tmpl = joinPath(std::filesystem::temp_directory_path().string(), "brindlex-video-XXXXXX");
  // mkdtemp replaces the X's in place and makes a folder that only its owner can enter.
  if (!mkdtemp(tmpl.data())) return errnoError(errno);
  std::unique_ptr<ffmpegEnc> e(new ffmpegEnc());
  e->dir = tmpl;
  std::error_code ec;
  // Every path handed to ffmpeg is absolute: its working folder is not ours to rely on.
  e->out = std::filesystem::absolute(out, ec).string();
  if (ec) e->out = out;
  e->w = w;
  e->h = h;
  e->o = o;
  e->ctx = ctx;
  return e;
}

ffmpegEnc::~ffmpegEnc() { removeDir(); }

void ffmpegEnc::removeDir() {
  if (dir.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  dir.clear();
}

Status ffmpegEnc::add(const Picture& p, int64_t ms) {
  if (dir.empty()) return Error("the video is closed");
  // n rises only at the end, so a retry after a failed add takes the same name and O_TRUNC
  // replaces whatever was left.
  std::string name = frameName(n + 1);
  auto jpeg = encodeJPEGBytes(flatten(p), 95);
  if (!jpeg) return jpeg.error();
  // Counted once written: a picture that failed must not stand in the list.
  BD_TRY(writeNew(joinPath(dir, name), *jpeg, 0600));
  n++;
  list += fmt::format("file '{}'\nduration {:.3f}\n", name, double(ms) / 1000.0);
  return {};
}

std::string ffmpegEnc::listText() const {
  // The last file is named twice because ffmpeg's concat reader may otherwise ignore the last
  // picture's duration.
  return "ffconcat version 1.0\n" + list + fmt::format("file '{}'\n", frameName(n));
}

std::vector<std::string> ffmpegEnc::args(const std::string& encoder) const {
  const std::string path = ffmpegInfo().path.empty() ? "ffmpeg" : ffmpegInfo().path;
  // With -y a later encoder can overwrite what a failed one left at out.
  std::vector<std::string> a = {path, "-hide_banner", "-loglevel", "error", "-y", "-f", "concat", "-safe", "0",
                                "-i", joinPath(dir, "list.txt"), "-vf",
                                fmt::format("scale={}:{},format=yuv420p", w, h), "-r",
                                std::to_string(o.FPS > 0 ? o.FPS : 30), "-c:v", encoder};
  if (encoder == "libx265") {
    // A quality the interface never sends takes standard's value: an empty
    // -crf would only make the run fail.
    std::string crf = o.Quality == "high" ? "20" : o.Quality == "small" ? "28" : "24";
    a.insert(a.end(), {"-preset", "medium", "-crf", crf});
  } else {
    a.insert(a.end(), {"-b:v", std::to_string(ffmpegBitRate(w, h, o.Quality)) + "k"});
  }
  a.insert(a.end(), {"-tag:v", "hvc1", "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709",
                     "-movflags", "+faststart", "-f", "mp4", out});
  return a;
}

Status ffmpegEnc::close() {
  // Whichever way close returns, the folder goes, so a failed close can't be tried again. It must
  // outlast the runs, since args builds the list's path from dir.
  struct cleanup {
    ffmpegEnc* e;
    ~cleanup() { e->removeDir(); }
  } atEnd{this};
  if (dir.empty()) return Error("the video is closed");
  if (n == 0) return Error("no pictures");
  BD_TRY(writeNew(joinPath(dir, "list.txt"), listText(), 0600));
  std::vector<std::string> encoders = ffmpegHEVC();
  if (encoders.empty()) return Error("ffmpeg has no HEVC encoder");
  Error last;
  // A listed encoder is only built in; without its hardware the run fails and the next one gets
  // its turn.
  for (const std::string& enc : encoders) {
    RunOptions ro;
    ro.mergeOutput = true;
    // No time limit: a long slideshow takes long. Cancellation ends the group.
    auto run = runProgram(args(enc), ctx, ro);
    std::string why;
    std::string output;
    if (!run) {
      why = run.error().message();
    } else if (run->exitCode != 0) {
      why = run->cancelled ? "context canceled"
            : run->exitCode < 0 ? "signal: killed"
                                : "exit status " + std::to_string(run->exitCode);
      output = run->out;
    } else {
      used = enc;
      return {};
    }
    last = errorf("{}: {} {}", enc, why, trimSpace(output));
    // Without this, a cancelled export would go on to start the next encoder.
    if (ctx.cancelled()) break;
  }
  return last;
}

}  // namespace brindlex
