/*
 * Turns the slideshow options into what a video needs: a duration for each picture, a checked
 * frame size, pictures laid into that frame and the encoder that takes them. Typed text that does
 * not fit the expected form or range comes back as an error quoting it, and nothing is clamped.
 * parseRes also refuses an empty text, so the default size has to be filled in before it is
 * called.
 */
#include "core/export/video_opts.h"

#include <cctype>
#include <cstdlib>
#include <regex>

#include "core/export/builtin_enc.h"
#include "core/export/ffmpeg_enc.h"
#include "core/frame/tools_mode.h"
#include "core/imaging/framing.h"
#include "internal/base/gofmt.h"

namespace brindlex {

// The list is built on the first call and lives as long as the program, so callers may keep the
// reference.
const std::vector<Resolution>& resolutions() {
  static const std::vector<Resolution> list = {
      {"3840x2160", "4K UHD 3840×2160 (16:9)", "YouTube 4K, TVs, 4K screens"},
      {"2560x1440", "QHD 2560×1440 (16:9)", "YouTube 1440p"},
      {"1920x1080", "Full HD 1920×1080 (16:9)", "YouTube, Vimeo, most screens and projectors"},
      {"1280x720", "HD 1280×720 (16:9)", "small files: email, messaging"},
      {"1080x1920", "Vertical 1080×1920 (9:16)", "YouTube Shorts, Instagram Reels, TikTok, phone stories"},
      {"2160x3840", "Vertical 4K 2160×3840 (9:16)", "vertical 4K for phones"},
      {"1080x1350", "Portrait 1080×1350 (4:5)", "Instagram and Facebook feeds"},
      {"1080x1080", "Square 1080×1080 (1:1)", "square social feeds"},
      {"2160x2160", "Square 4K 2160×2160 (1:1)", "square, high resolution"},
      {"2880x2160", "4K 4:3 2880×2160", "photo-shaped screens, tablets, older projectors"},
      {"3240x2160", "4K 3:2 3240×2160", "the shape of most camera photos"},
      {"4096x2160", "DCI 4K 4096×2160 (1.9:1)", "cinema projection"},
      {"3840x1600", "Ultrawide 3840×1600 (21:9)", "ultrawide monitors, cinematic"},
      {"7680x4320", "8K 7680×4320 (16:9)", "8K TVs (large files; not every player)"},
  };
  return list;
}

Json resolutionJSON(const Resolution& r) {
  Json j = Json::object();
  j["Res"] = r.Res;
  j["Label"] = r.Label;
  j["Use"] = r.Use;
  return j;
}

namespace {

std::string trimSpace(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) a++;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) b--;
  return s.substr(a, b - a);
}

}  // namespace

// Every picture starts with the general dwell time, and the entries of Changes then overwrite
// single ones in order, so "1:500; 1:700" leaves 700. The first bad entry ends the call, and no
// times are returned. A negative n gives an empty list instead of a huge size.
Result<std::vector<int64_t>> slideTimes(int n, const VideoOpts& o) {
  std::vector<int64_t> out(size_t(std::max(n, 0)), o.Dwell > 0 ? o.Dwell : 3000);
  // A sign never matches, so "-1:2s" fails here. The time part lets any mix of digits and dots
  // through, which is why the conversion below has to check it again.
  static const std::regex entryRe(R"(^\s*(\d+)\s*[:=]\s*([0-9.]+)\s*(ms|s)?\s*$)");
  size_t start = 0;
  const std::string& c = o.Changes;
  while (start <= c.size()) {
    size_t end = c.find_first_of(",;\n", start);
    if (end == std::string::npos) end = c.size();
    std::string entry = trimSpace(c.substr(start, end - start));
    start = end + 1;
    if (entry.empty()) continue;
    std::smatch m;
    if (!std::regex_match(entry, m, entryRe))
      return errorf("{}: write picture:time, like 3:400ms or 7:2s", goQuote(entry));
    // Digits only, so the one failure left is overflow: such a number is out of range anyway.
    errno = 0;
    long long pic = std::strtoll(m[1].str().c_str(), nullptr, 10);
    if (errno == ERANGE) pic = -1;
    // Go's ParseFloat refuses "1.2.3" and "."; such a time counts as 0.
    std::string num = m[2].str();
    // A time that is not wholly a number leaves t at 0, which the lower bound then refuses with
    // the range message.
    double t = 0;
    char* endp = nullptr;
    double v = std::strtod(num.c_str(), &endp);
    if (endp && *endp == '\0' && num != ".") t = v;
    if (m[3].str() == "s") t *= 1000;
    if (pic < 1 || pic > n) return errorf("{}: there are {} pictures", goQuote(entry), n);
    // The range is tested before the fraction is cut off: 39.9 is refused, while 40.9 passes and
    // is stored as 40.
    if (t < 40 || t > 3600000) return errorf("{}: from 40 ms to an hour", goQuote(entry));
    out[size_t(pic - 1)] = int64_t(t);
  }
  return out;
}

Result<std::pair<int, int>> parseRes(const std::string& text) {
  auto bad = [&] { return errorf("resolution {}: WIDTHxHEIGHT, even numbers, 64 to 8192", goQuote(text)); };
  std::string s = asciiLower(text);
  size_t x = s.find('x');
  if (x == std::string::npos) return bad();
  auto num = [](const std::string& part) -> int {
    // Five digits at most keep atoi from overflowing. In "1920x1080x2" the second part is
    // "1080x2", whose x makes it -1, and that fails the lower bound of 64.
    if (part.empty() || part.size() > 5) return -1;
    for (char ch : part)
      if (ch < '0' || ch > '9') return -1;
    return std::atoi(part.c_str());
  };
  int w = num(s.substr(0, x)), h = num(s.substr(x + 1));
  auto good = [](int v) { return v >= 64 && v <= 8192 && v % 2 == 0; };
  if (!good(w) || !good(h)) return bad();
  return std::pair{w, h};
}

Result<Picture> videoFrame(const Picture& p, int w, int h, const std::vector<double>& focus, const VideoOpts& o) {
  OutPreset pr;
  pr.W = w;
  pr.H = h;
  pr.Mode = o.Place == "fill" ? "crop" : "pad";
  pr.Focus = true;
  pr.Upscale = true;
  pr.Format = "jpg";
  pr.fill = o.fill;
  // JPEG has no transparency, so bars without a usable fill become black.
  if (pr.fill.Kind.empty() || pr.fill.Kind == "transparent") pr.fill = Fill{"color", "#000000"};
  return frameOf(p, focus, pr);
}

Result<std::unique_ptr<slideEncoder>> newSlideEncoder(const Context& ctx, const std::string& out, int w, int h,
                                                      const VideoOpts& o) {
  // A named encoder wins over the tools mode, and the mode over what is installed; only then does
  // the presence of an ffmpeg HEVC encoder decide. Any name other than ffmpeg and native ends at
  // the built-in encoder. If the chosen encoder fails to start, its error is returned and no other
  // one is tried.
  std::string choice = o.Encoder;
  if (choice.empty() || choice == "auto") {
    std::string mode = toolsMode();
    if (mode == "builtin") choice = kBuiltinEncoder;
    else if (mode == "external") choice = "ffmpeg";
  }
  if (choice.empty() || choice == "auto") choice = ffmpegHEVC().empty() ? kBuiltinEncoder : "ffmpeg";
  if (choice == "ffmpeg") {
    auto enc = newFFmpegEnc(ctx, out, w, h, o);
    if (!enc) return enc.error();
    return std::unique_ptr<slideEncoder>(std::move(*enc));
  }
  if (choice == "native") return Error("no system HEVC encoder in this build yet");
  auto enc = newBuiltinEnc(out, w, h, o);
  if (!enc) return enc.error();
  return std::unique_ptr<slideEncoder>(std::move(*enc));
}

Json videoEncoders() {
  Json j = Json::object();
  std::vector<std::string> ff = ffmpegHEVC();
  // Null, not an empty list, says that ffmpeg offers no HEVC encoder.
  j["ffmpeg"] = ff.empty() ? Json(nullptr) : Json(ff);
  j["native"] = false;
  j["tools"] = toolsMode();
  j[kBuiltinEncoder] = true;
  return j;
}

}  // namespace brindlex
