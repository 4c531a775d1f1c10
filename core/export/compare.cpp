#include "core/export/compare.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <tuple>
#include <cerrno>

#include "core/export/export_item.h"
#include "core/export/ffmpeg_enc.h"
#include "core/export/video_opts.h"
#include "core/frame/threads.h"
#include "core/imaging/jpeg_codec.h"
#include "core/imaging/resize.h"
#include "core/media/formats.h"
#include "core/media/heic.h"
#include "core/platform/platform.h"
#include "internal/base/files.h"
#include "internal/base/flags.h"
#include "internal/base/runner.h"

namespace brindlex {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

int64_t msSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Kept results are a convenience: a failure to write one is not reported.
void keepFile(const std::string& path, const std::string& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
  ::chmod(path.c_str(), 0644);
}

size_t runeCount(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) n++;
  return n;
}

std::string psnrText(const compareRow& r) {
  if (!r.Err.empty()) return "error: " + r.Err;
  if (std::isinf(r.PSNR)) return "∞ (identical) vs " + r.Against;
  if (r.PSNR > 0) return fmt::format("{:.1f} dB vs {}", r.PSNR, r.Against);
  return "";
}

std::string usageText(const FlagSet& flags) {
  return "Usage: brindlex compare [flags] FILE|FOLDER…\n"
         "\n"
         "Runs Brindlex's own way of each job and every installed tool that does it\n"
         "(brindlex deps), on the same files, and prints the time, the size of the\n"
         "result, and how close the results are (PSNR in dB; over ~40 looks the same).\n"
         "Jobs: HEIC photos to JPEG (sips, heif-convert, ffmpeg); a slideshow video\n"
         "(ffmpeg's encoders against Brindlex's HEVC encoder).\n"
         "\n"
         "Flags:\n" +
         flags.defaults();
}

}  // namespace

Json compareRowJSON(const compareRow& r) {
  Json j = Json::object();
  j["job"] = r.Job;
  if (!r.File.empty()) j["file"] = r.File;
  j["way"] = r.Way;
  j["ms"] = r.Ms;
  j["bytes"] = r.Bytes;
  if (!r.Size.empty()) j["size"] = r.Size;
  if (r.PSNR != 0) j["psnr"] = std::isinf(r.PSNR) ? 999.0 : r.PSNR;
  if (!r.Against.empty()) j["against"] = r.Against;
  if (!r.Err.empty()) j["error"] = r.Err;
  return j;
}

std::string fmtMs(int64_t ms) {
  if (ms < 10000) return fmt::format("{} ms", ms);
  return fmt::format("{:.1f} s", double(ms) / 1000.0);
}

std::string fmtBytes(int64_t n) {
  if (n > 1048575) return fmt::format("{:.1f} MB", double(n) / 1048576.0);
  if (n >= 1024) return fmt::format("{} KB", n / 1024);
  if (n <= 0) return "";
  return fmt::format("{} B", n);
}

std::string slug(const std::string& text) {
  std::string out;
  bool gap = false;
  for (unsigned char c : text) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      if (gap && !out.empty()) out += '-';
      gap = false;
      out += char(c);
    } else {
      gap = true;
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  while (!out.empty() && out.front() == '-') out.erase(out.begin());
  return out;
}

double psnr(const Picture& ref, const Picture& other) {
  if (!ref || !other) return 0;
  Picture o = other;
  if (o->width != ref->width || o->height != ref->height) {
    auto r = resizeImage(o, ref->width, ref->height);
    if (!r) return 0;
    o = *r;
  }
  Picture a = toRGBA(ref), b = toRGBA(o);
  double sum = 0;
  for (int y = 0; y < a->height; y++) {
    const uint8_t* pa = a->row(y);
    const uint8_t* pb = b->row(y);
    for (int x = 0; x < a->width; x++, pa += 4, pb += 4)
      for (int c = 0; c < 3; c++) {
        double d = double(pa[c]) - double(pb[c]);
        sum += d * d;
      }
  }
  if (sum == 0) return std::numeric_limits<double>::infinity();
  double mse = sum / (double(a->width) * double(a->height) * 3);
  return 10 * std::log10(65025.0 / mse);
}

std::string ffmpegHEVCPath() {
  if (ffmpegHEVC().empty()) return "";
  return lookPath("ffmpeg");
}

std::optional<Picture> firstFrameOf(const std::string& path) {
  std::string ff = lookPath("ffmpeg");
  if (ff.empty()) return std::nullopt;
  std::error_code ec;
  std::string abs = fs::absolute(path, ec).string();
  if (ec) return std::nullopt;
  RunOptions opt;
  opt.cap = size_t(512) << 20;
  auto run = runProgram({ff, "-v", "error", "-i", abs, "-frames:v", "1", "-f", "image2pipe", "-vcodec", "mjpeg",
                         "-q:v", "1", "-"},
                        Context::withTimeout(std::chrono::minutes(2)), opt);
  if (!run || run->exitCode != 0) return std::nullopt;
  auto pic = decodeJPEG(run->out);
  if (!pic) return std::nullopt;
  return *pic;
}

std::vector<std::string> compareFiles(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const std::string& a : args) {
    struct stat st {};
    if (::stat(a.c_str(), &st) != 0) continue;
    if (!S_ISDIR(st.st_mode)) {
      out.push_back(a);
      continue;
    }
    std::error_code ec;
    for (fs::directory_iterator it(a, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (name.empty() || name[0] == '.') continue;
      std::error_code dec;
      if (it->is_directory(dec)) continue;
      out.push_back(joinPath(a, name));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<compareRow> compareHEIC(const std::vector<std::string>& files, const std::string& outDir) {
  struct way {
    std::string label, path;
  };
  std::vector<way> ways = {{kBuiltinHEICWay, ""}};
  for (const char* t : {"heif-convert", "heif-dec", "ffmpeg"})
    if (std::string p = lookPath(t); !p.empty()) ways.push_back({t, p});
  std::vector<compareRow> rows;
  for (const std::string& file : files) {
    std::optional<Picture> ref;
    for (size_t i = 0; i < ways.size(); i++) {
      const way& w = ways[i];
      auto t0 = Clock::now();
      auto r = i == 0 ? heicBuiltin(file, 0) : heicExternal(file, 0, w.path, {w.label});
      compareRow row;
      row.Ms = msSince(t0);
      row.Job = "HEIC → JPEG";
      row.File = baseName(file);
      row.Way = w.label;
      if (!r) {
        row.Err = r.error().message();
        rows.push_back(row);
        continue;
      }
      row.Bytes = int64_t(r->Data.size());
      if (auto pic = decodeJPEG(r->Data)) {
        row.Size = fmt::format("{}×{}", (*pic)->width, (*pic)->height);
        if (i == 0) {
          ref = *pic;
        } else if (ref) {
          row.PSNR = psnr(*ref, *pic);
          row.Against = "built-in";
        }
      }
      if (!outDir.empty()) {
        std::string base = baseName(file);
        if (auto dot = base.rfind('.'); dot != std::string::npos && dot > 0) base.resize(dot);
        keepFile(joinPath(outDir, base + "." + slug(w.label) + ".jpg"), r->Data);
      }
      rows.push_back(row);
    }
  }
  return rows;
}

std::vector<compareRow> compareVideo(const std::vector<std::string>& photos, const std::string& res,
                                     const std::string& outDir) {
  std::vector<compareRow> rows;
  if (photos.empty()) return rows;
  int w = 1920, h = 1080;
  if (auto wh = parseRes(res); wh && wh->first > 0) std::tie(w, h) = *wh;
  VideoOpts o;
  o.Res = res;
  o.FPS = 30;
  o.Dwell = 1000;
  o.Place = "fit";
  o.fill.Kind = "blur-dark";
  o.Quality = "standard";

  auto t0 = Clock::now();
  std::vector<Picture> frames;
  for (const std::string& p : photos) {
    auto pic = loadOriented(p);
    if (!pic) continue;
    auto f = videoFrame(pic->pic, w, h, {}, o);
    if (!f) continue;
    frames.push_back(*f);
  }
  compareRow first;
  first.Job = "video";
  first.File = fmt::format("{} photos", frames.size());
  first.Way = "(reading and fitting the photos)";
  first.Ms = msSince(t0);
  rows.push_back(first);
  if (frames.empty()) return rows;

  std::vector<std::string> choices = {kBuiltinEncoder};
  if (!ffmpegHEVCPath().empty()) choices.push_back("ffmpeg");

  std::string dir = outDir;
  std::string tempDir;
  if (dir.empty()) {
    std::string tmpl = joinPath(fs::temp_directory_path().string(), "brindlex-compare-XXXXXX");
    if (!mkdtemp(tmpl.data())) {
      for (const std::string& c : choices) {
        compareRow row;
        row.Job = "video";
        row.File = fmt::format("{}×{} HEVC", w, h);
        row.Way = c;
        row.Err = errnoError(errno).message();
        rows.push_back(row);
      }
      return rows;
    }
    dir = tempDir = tmpl;
  }
  struct removeAtEnd {
    std::string path;
    ~removeAtEnd() {
      std::error_code ec;
      if (!path.empty()) fs::remove_all(path, ec);
    }
  } cleanup{tempDir};

  for (const std::string& choice : choices) {
    std::string path = joinPath(dir, "slideshow." + choice + ".mp4");
    auto t1 = Clock::now();
    VideoOpts eo = o;
    eo.Encoder = choice;
    compareRow row;
    row.Job = "video";
    row.File = fmt::format("{}×{} HEVC", w, h);
    auto enc = newSlideEncoder(Context::background(), path, w, h, eo);
    if (!enc) {
      row.Way = choice;
      row.Err = enc.error().message();
      row.Ms = msSince(t1);
      rows.push_back(row);
      continue;
    }
    row.Way = (*enc)->name();
    Status addErr;
    for (const Picture& f : frames) {
      addErr = (*enc)->add(f, 1000);
      if (!addErr) break;
    }
    Status closeErr = (*enc)->close();
    row.Way = (*enc)->name();
    if (!addErr) row.Err = addErr.error().message();
    else if (!closeErr) row.Err = closeErr.error().message();
    row.Ms = msSince(t1);
    if (row.Err.empty()) {
      std::error_code ec;
      auto size = fs::file_size(path, ec);
      row.Bytes = ec ? 0 : int64_t(size);
      row.Size = fmt::format("{} frames", frames.size());
      if (auto back = firstFrameOf(path)) {
        row.PSNR = psnr(frames.front(), *back);
        row.Against = "its source frame";
      }
    }
    rows.push_back(row);
  }
  return rows;
}

std::string compareTable(const std::vector<compareRow>& rows) {
  std::vector<std::vector<std::string>> lines = {{"JOB", "FILE", "WAY", "TIME", "SIZE", "PIXELS", "PSNR"}};
  for (const compareRow& r : rows)
    lines.push_back({r.Job, r.File, r.Way, fmtMs(r.Ms), fmtBytes(r.Bytes), r.Size, psnrText(r)});
  std::vector<size_t> width(7, 0);
  for (const auto& l : lines)
    for (size_t c = 0; c + 1 < l.size(); c++) width[c] = std::max(width[c], runeCount(l[c]));
  std::string out;
  for (const auto& l : lines) {
    for (size_t c = 0; c < l.size(); c++) {
      out += l[c];
      if (c + 1 < l.size()) out += std::string(width[c] + 2 - runeCount(l[c]), ' ');
    }
    out += "\n";
  }
  if (rows.empty()) out += "Nothing to compare: give HEIC files for heic, photos for video.\n";
  return out;
}

int compareMain(const std::vector<std::string>& args) {
  std::string what, res, out;
  int n = 6;
  bool asJSON = false;
  FlagSet flags;
  flags.stringVar(&what, "what", "all", "jobs to compare: heic, video, all", true);
  flags.intVar(&n, "n", 6, "at most this many files per job", true);
  flags.stringVar(&res, "res", "1920x1080", "video size", true);
  flags.stringVar(&out, "out", "", "keep every result in this `folder` (to look at them side by side)");
  flags.boolVar(&asJSON, "json", false, "print JSON");
  auto parsed = flags.parse(args);
  if (parsed.outcome != FlagSet::Outcome::Ok) {
    if (parsed.outcome == FlagSet::Outcome::Error) std::fprintf(stderr, "%s\n", parsed.complaint.c_str());
    std::fputs(usageText(flags).c_str(), stderr);
  }
  std::vector<std::string> files = compareFiles(parsed.rest);
  if (files.empty()) {
    std::fputs(usageText(flags).c_str(), stderr);
    return 2;
  }
  if (!out.empty()) (void)makeDirs(out, 0755);

  std::vector<std::string> heics, photos;
  for (const std::string& f : files) {
    std::string ext = lowerExt(f);
    if (ext == "heic" || ext == "heif" || ext == "hif") heics.push_back(f);
    if (const Format* fm = formatOf(f); fm && (fm->Kind == Kind::Photo || fm->Kind == Kind::RAW))
      photos.push_back(f);
  }
  size_t keep = size_t(std::max(n, 0));
  if (heics.size() > keep) heics.resize(keep);
  if (photos.size() > keep) photos.resize(keep);

  std::vector<compareRow> rows;
  if (what == "all" || what == "heic") {
    auto r = compareHEIC(heics, out);
    rows.insert(rows.end(), r.begin(), r.end());
  }
  if (what == "all" || what == "video") {
    auto r = compareVideo(photos, res, out);
    rows.insert(rows.end(), r.begin(), r.end());
  }

  if (asJSON) {
    Json j = nullptr;
    if (!rows.empty()) {
      j = Json::array();
      for (const compareRow& r : rows) j.push_back(compareRowJSON(r));
    }
    std::fputs(jsonEncode(j, {1, true, true}).c_str(), stdout);
    std::fflush(stdout);
    return 0;
  }
  std::printf("brindlex compare (%s/%s, %d CPUs)\n\n", osName(), archName(), cpus());
  std::fputs(compareTable(rows).c_str(), stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace brindlex
