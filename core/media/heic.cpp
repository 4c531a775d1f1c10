#include "core/media/heic.h"

#include <libheif/heif.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <semaphore>

#include "core/frame/threads.h"
#include "core/frame/tools_mode.h"
#include "core/imaging/jpeg_codec.h"
#include "core/imaging/resize.h"
#include "core/media/exif_info.h"
#include "core/media/heif_exif.h"
#include "core/media/jpeg_preview.h"
#include "internal/base/files.h"
#include "internal/base/runner.h"
#include "internal/base/scope.h"
#include "internal/vfs/vfs.h"

// Orientation of a rendition. A HEIF file may turn its picture twice over:
// by irot/imir boxes and by its EXIF orientation. The files met in practice
// (phones, cameras, heif-enc) store the pixels as shot and give the same turn
// both ways, or only the EXIF one; Meta is built from the stored size and
// the EXIF orientation. So every rendition is made to show as Meta says:
// - the built-in path decodes the stored pixels (libheif's transformations
//   off) and tags its JPEG with the EXIF orientation;
// - an outside tool applies irot/imir itself and (heif-convert) copies the
//   EXIF orientation too, which would turn such a picture twice: its JPEG is
//   re-tagged with the EXIF orientation, or with 1 when its shape shows the
//   tool has already turned it by a quarter.

namespace brindlex {

namespace {

constexpr const char* kNoDecoder =
    "no HEIF decoder installed (brindlex deps: libheif's heif-convert or ffmpeg; -tools auto uses Brindlex's own)";
constexpr int kMinPreview = 480;

std::counting_semaphore<4096>& slotQueue() {
  static std::counting_semaphore<4096> q(heicSlots());
  return q;
}

#ifdef BRINDLEX_TEST_HOOKS
std::atomic<int> running{0}, peak{0};
#endif

// One HEIC slot for the holder's lifetime.
class heicSlot {
 public:
  heicSlot() {
    slotQueue().acquire();
#ifdef BRINDLEX_TEST_HOOKS
    int now = ++running;
    int p = peak.load();
    while (now > p && !peak.compare_exchange_weak(p, now)) {
    }
#endif
  }
  ~heicSlot() {
#ifdef BRINDLEX_TEST_HOOKS
    --running;
#endif
    slotQueue().release();
  }
  heicSlot(const heicSlot&) = delete;
  heicSlot& operator=(const heicSlot&) = delete;
};

int exifOrientation(const heicExif& x) {
  if (x.TIFF.empty()) return 1;
  return parseExifTIFF(x.TIFF).Orient;
}

std::string absolutePath(const std::string& p) {
  if (isAbs(p)) return p;
  char buf[4096];
  if (!getcwd(buf, sizeof buf)) return p;
  return cleanPath(joinPath(buf, p));
}

Error heifError(const heif_error& e) {
  return Error(std::string("HEIF: ") + (e.message ? e.message : "decoding failed"), ErrKind::Invalid);
}

}  // namespace

#ifdef BRINDLEX_TEST_HOOKS
int testHeicPeak() { return peak.load(); }
void testHeicReset() { peak = running.load(); }
#endif

int heicSlots() { return std::max(cpus() / 2, 1); }

const heicDecoderTool& heicTool() {
  static std::once_flag once;
  static heicDecoderTool tool;
  std::call_once(once, [] {
    for (const char* name : {"heif-convert", "heif-dec", "ffmpeg"}) {
      if (std::string p = lookPath(name); !p.empty()) {
        tool.path = p;
        tool.names = {name};
        return;
      }
    }
  });
  return tool;
}

std::string firstLine(const std::string& output, const Error& err) {
  std::string line = output.substr(0, output.find('\n'));
  return line.empty() ? err.message() : line;
}

Result<Picture> heicFit(const Picture& p, int size) {
  if (size <= 0 || (p->width <= size && p->height <= size)) return p;
  auto [w, h] = fitSize(p->width, p->height, size, size);
  return resizeImage(p, w, h);
}

Result<Picture> decodeHEIF(std::string_view data, int64_t maxPixels) {
  std::unique_ptr<heif_context, void (*)(heif_context*)> ctx(heif_context_alloc(), heif_context_free);
  if (!ctx) return Error("HEIF: out of memory");
  heif_error e = heif_context_read_from_memory_without_copy(ctx.get(), data.data(), data.size(), nullptr);
  if (e.code != heif_error_Ok) return heifError(e);
  heif_image_handle* hp = nullptr;
  e = heif_context_get_primary_image_handle(ctx.get(), &hp);
  if (e.code != heif_error_Ok) return heifError(e);
  std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(hp, heif_image_handle_release);
  // The declared size is refused before anything is decoded.
  BD_TRY(checkSize(heif_image_handle_get_ispe_width(handle.get()), heif_image_handle_get_ispe_height(handle.get()),
                   maxPixels));
  BD_TRY(checkSize(heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get()), maxPixels));
  bool alpha = heif_image_handle_has_alpha_channel(handle.get());
  std::unique_ptr<heif_decoding_options, void (*)(heif_decoding_options*)> opt(heif_decoding_options_alloc(),
                                                                               heif_decoding_options_free);
  opt->ignore_transformations = 1;
  heif_image* ip = nullptr;
  e = heif_decode_image(handle.get(), &ip, heif_colorspace_RGB,
                        alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, opt.get());
  if (e.code != heif_error_Ok) return heifError(e);
  std::unique_ptr<heif_image, void (*)(const heif_image*)> img(ip, heif_image_release);
  int w = heif_image_get_width(img.get(), heif_channel_interleaved);
  int h = heif_image_get_height(img.get(), heif_channel_interleaved);
  int stride = 0;
  const uint8_t* src = heif_image_get_plane_readonly(img.get(), heif_channel_interleaved, &stride);
  if (!src) return Error("HEIF: the decoder gave no picture", ErrKind::Invalid);
  BD_TRY(checkSize(w, h));
  auto out = newImage(alpha ? PixelKind::NRGBA : PixelKind::RGBA, w, h, false);
  if (!out) return out.error();
  Image& o = **out;
  for (int y = 0; y < h; y++) {
    const uint8_t* s = src + size_t(y) * size_t(stride);
    uint8_t* d = o.row(y);
    if (alpha) {
      std::copy(s, s + size_t(w) * 4, d);
    } else {
      for (int x = 0; x < w; x++, s += 3, d += 4) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = 255;
      }
    }
  }
  return Picture(std::move(*out));
}

Result<Rendition> heicBuiltin(const std::string& path, int size) {
  heicSlot slot;
  auto data = vfs::ReadFile(path);
  if (!data) return data.error();
  auto pic = decodeHEIF(*data);
  if (!pic) return pic.error();
  auto fitted = heicFit(*pic, size);
  if (!fitted) return fitted.error();
  auto jpeg = encodeJPEGBytes(*fitted, 90);
  if (!jpeg) return jpeg.error();
  int o = exifOrientation(heicExifTIFF(path));
  return Rendition{withOrientation(*jpeg, o), "image/jpeg"};
}

Result<Rendition> heicExternal(const std::string& path, int size, const std::string& toolPath,
                               const std::vector<std::string>& toolNames) {
  heicSlot slot;
  // A private folder per conversion: the tool may write other names than the
  // one it is given (one file per top-level picture), and nothing it writes
  // may outlive the conversion.
  std::string tmpl = joinPath(std::filesystem::temp_directory_path().string(), "brindlex-heic-XXXXXX");
  if (!mkdtemp(tmpl.data())) return errnoError(errno);
  const std::string dir = tmpl;
  ScopeExit removeDir([&] {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  });
  const std::string out = joinPath(dir, "out.jpg");
  const std::string in = absolutePath(path);
  std::string name = toolNames.empty() ? baseName(toolPath) : toolNames[0];
  std::vector<std::string> argv = {toolPath};
  if (name == "ffmpeg") {
    // The demuxer is fixed and the input named as a file: a picture's content
    // or name must not make ffmpeg open playlists, devices or addresses.
    argv.insert(argv.end(), {"-v", "error", "-y", "-f", "mov", "-i", "file:" + in, "-frames:v", "1", "-q:v", "3"});
    if (size > 0) {
      std::string s = std::to_string(size);
      argv.insert(argv.end(),
                  {"-vf", "scale='min(" + s + ",iw)':'min(" + s + ",ih)':force_original_aspect_ratio=decrease"});
    }
  } else {
    argv.insert(argv.end(), {"-q", "90", in});
  }
  argv.push_back(out);
  RunOptions opt;
  opt.mergeOutput = true;
  auto run = runProgram(argv, Context::withTimeout(std::chrono::seconds(120)), opt);
  std::string tool = baseName(toolPath);
  if (!run) return Error(tool + ": " + run.error().message());
  if (run->timedOut) return Error(tool + ": " + firstLine(run->out, Error("signal: killed")));
  if (run->exitCode != 0)
    return Error(tool + ": " + firstLine(run->out, Error("exit status " + std::to_string(run->exitCode))));
  if (!pathExists(out)) return Error(tool + ": wrote no picture");
  auto data = vfs::ReadFile(out);
  if (!data) return data.error();
  if (data->empty()) return Error(tool + ": wrote no picture");
  heicExif x = heicExifTIFF(path);
  int o = exifOrientation(x);
  if (auto hd = readJPEGHeader(*data); hd && x.W > 0 && x.W != x.H && hd->width != hd->height &&
                                        (hd->width > hd->height) != (x.W > x.H))
    o = 1;
  return Rendition{withOrientation(*data, o), "image/jpeg"};
}

Result<Rendition> heicConvert(const std::string& path, int size) {
  std::string local = path;
  if (auto lp = vfs::LocalPath(path)) local = *lp;
  const heicDecoderTool& tool = heicTool();
  std::string mode = toolsMode();
  if (mode == "builtin") return heicBuiltin(local, size);
  if (tool.path.empty()) {
    if (mode == "external") return Error(kNoDecoder, ErrKind::Unsupported);
    return heicBuiltin(local, size);
  }
  auto r = heicExternal(local, size, tool.path, tool.names);
  // An installed tool that cannot read the file (Debian 12's ffmpeg reads no
  // HEIC at all) must not hide a picture the built-in decoder shows.
  if (!r && mode == "auto") return heicBuiltin(local, size);
  return r;
}

Result<Rendition> heicPreview(const std::string& path, int size) {
  return heicConvert(path, std::max(size, kMinPreview));
}

Result<Rendition> heicFull(const std::string& path) { return heicConvert(path, 0); }

Result<Meta> heicMeta(const std::string& path) {
  heicExif x = heicExifTIFF(path);
  if (!x.TIFF.empty()) {
    exifInfo info = parseExifTIFF(x.TIFF);
    int w = int(x.W), h = int(x.H);
    if (info.pixW > 0 && info.pixH > 0) {
      w = int(info.pixW);
      h = int(info.pixH);
    }
    return info.finish(w, h, info.Orient);
  }
  if (x.W > 0) {
    Meta m;
    m.W = int(x.W);
    m.H = int(x.H);
    return m;
  }
  if (!x.err) return x.err.error();
  return Error("no EXIF item");
}

}  // namespace brindlex
