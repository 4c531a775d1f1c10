/*
 * Holds the built-in output presets and moves presets between OutPreset values and JSON, with one
 * check shared by loading and saving. Loading decodes and checks the array entries one by one, so
 * a bad entry costs only itself. Saving trims, checks and compares all the names before it touches
 * the folder or the file, so a refused list leaves the disk as it was. The check also writes
 * defaults into the preset, so a saved list, or one read from a file, already carries them.
 */
#include "core/imaging/presets.h"

#include <utf8proc.h>

#include "internal/base/files.h"
#include "internal/base/gofmt.h"
#include "internal/base/log.h"

namespace brindlex {
namespace {

// Code points as Go counts them: every byte of a bad sequence is one.
size_t runeCount(std::string_view s) {
  size_t n = 0;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = utf8proc_ssize_t(s.size());
  while (left > 0) {
    utf8proc_int32_t cp;
    utf8proc_ssize_t k = utf8proc_iterate(p, left, &cp);
    // A malformed sequence gives a negative length. Stepping one byte counts that byte as one and
    // keeps the loop moving: 40 bytes of 0xC3 count as 40.
    if (k <= 0) k = 1;
    p += k;
    left -= k;
    n++;
  }
  return n;
}

// Lower-cases one code point at a time, for the keys that savePresets compares. The mapping is one
// to one, so a letter never turns into several.
std::string lowerText(std::string_view s) {
  std::string out;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = utf8proc_ssize_t(s.size());
  while (left > 0) {
    utf8proc_int32_t cp;
    utf8proc_ssize_t k = utf8proc_iterate(p, left, &cp);
    // A byte that is not part of valid UTF-8 is copied as it is, so names that differ only in such
    // bytes keep different keys.
    if (k <= 0) {
      out += char(*p);
      p++;
      left--;
      continue;
    }
    utf8proc_uint8_t buf[4];
    utf8proc_ssize_t m = utf8proc_encode_char(utf8proc_tolower(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), size_t(m));
    p += k;
    left -= k;
  }
  return out;
}

// Compares whole names, case included. The names are collected on the first call and kept, because
// defaultPresets builds a new list each time.
bool isBuiltinName(std::string_view name) {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (const auto& p : defaultPresets()) v.push_back(p.Name);
    return v;
  }();
  for (const auto& n : names)
    if (n == name) return true;
  return false;
}

// fillKindNames is the single source of valid kinds: a kind added there is accepted by
// OutPreset::check at once.
bool knownFill(std::string_view kind) {
  for (const auto& [k, d] : fillKindNames())
    if (k == kind) return true;
  return false;
}

}  // namespace

const std::vector<std::pair<std::string, std::string>>& fillKindNames() {
  static const std::vector<std::pair<std::string, std::string>> kinds = {
      {"color", "a colour you choose"},
      {"transparent", "transparent (PNG)"},
      {"dominant", "the picture's main colour"},
      {"blur", "the picture, enlarged and blurred"},
      {"blur-dark", "the picture, enlarged, blurred and darker"},
      {"blur-light", "the picture, enlarged, blurred and lighter"},
      {"mirror", "the picture's edges, mirrored and softened"},
      {"edge", "the picture's edge colours, stretched and blurred"},
  };
  return kinds;
}

std::vector<OutPreset> defaultPresets() {
  // Entries with an empty fill or quality 0 rely on check for those values: "PNG full size" is 0
  // here and reads 90 once it has been saved and loaded.
  auto p = [](std::string name, int w, int h, std::string mode, bool focus, std::string format, int q,
              std::string fill, bool up, std::string note) {
    OutPreset o;
    o.Name = std::move(name);
    o.W = w;
    o.H = h;
    o.Mode = std::move(mode);
    o.Focus = focus;
    o.Format = std::move(format);
    o.Quality = q;
    o.fill.Kind = std::move(fill);
    o.Upscale = up;
    o.Note = std::move(note);
    return o;
  };
  return {
      p("Badge 256×256 (square JPEG)", 256, 256, "crop", true, "jpg", 90, "", true, "picture badges, avatars"),
      p("Web 2048 (fit)", 2048, 2048, "fit", false, "jpg", 85, "", false, "web pages, email"),
      p("4K UHD 3840×2160 (16:9)", 3840, 2160, "pad", false, "jpg", 92, "blur-dark", true,
        "TVs, 4K screens, video stills"),
      p("4K 4:3 2880×2160", 2880, 2160, "pad", false, "jpg", 92, "blur-dark", true, "tablets, 4:3 frames"),
      p("4K 3:2 3240×2160", 3240, 2160, "pad", false, "jpg", 92, "blur-dark", true, "camera aspect, prints"),
      p("4K square 2160×2160", 2160, 2160, "pad", false, "jpg", 92, "blur", true, "square feeds"),
      p("Instagram portrait 1080×1350 (4:5)", 1080, 1350, "crop", true, "jpg", 90, "", true, ""),
      p("Transparent PNG 1024 (on a square)", 1024, 1024, "pad", false, "png-alpha", 0, "transparent", false,
        "slides, design tools"),
      p("PNG full size", 0, 0, "fit", false, "png", 0, "", false, "lossless"),
  };
}

Status OutPreset::check() {
  // The built-in names hold ":" (as in "16:9"); they stay valid as they
  // stand, or no list keeping them could ever be saved.
  size_t n = runeCount(Name);
  bool badChar = Name.find_first_of("/\\:") != std::string::npos && !isBuiltinName(Name);
  // The limit counts code points, not bytes, so 80 two-byte letters pass although they take 160
  // bytes.
  if (n < 1 || n > 80 || badChar) return errorf("preset name {}: 1–80 characters, no / \\ :", goQuote(Name));
  if (W < 0 || W > 20000 || H < 0 || H > 20000) return errorf("{}: sizes 0–20000", Name);
  // Only fit may leave a side at 0: 320×0 passes as fit and is refused as crop or pad.
  if (Mode == "crop" || Mode == "pad") {
    if (W <= 0 || H <= 0) return errorf("{}: crop and pad need a width and a height", Name);
  } else if (Mode != "fit") {
    return errorf("{}: mode is fit, crop or pad", Name);
  }
  if (Format != "jpg" && Format != "png" && Format != "png-alpha")
    return errorf("{}: format is jpg, png or png-alpha", Name);
  // This must come before the lookup below, because the empty string is not in the list of kinds.
  if (fill.Kind.empty()) fill.Kind = "color";
  if (fill.Kind == "transparent" && Format != "png-alpha")
    return errorf("{}: a transparent fill needs PNG with transparency", Name);
  if (!knownFill(fill.Kind)) return errorf("{}: fill {}", Name, goQuote(fill.Kind));
  // A failing preset is left unchanged: once the empty kind has become "color", neither of the two
  // fill tests above can fail.
  if (Quality == 0) Quality = 90;
  return {};
}

Json presetJSON(const OutPreset& p) {
  Json j = Json::object();
  j["name"] = p.Name;
  j["w"] = p.W;
  j["h"] = p.H;
  j["mode"] = p.Mode;
  j["focus"] = p.Focus;
  j["format"] = p.Format;
  if (p.Quality != 0) j["quality"] = p.Quality;
  Json f = Json::object();
  f["kind"] = p.fill.Kind;
  if (!p.fill.Color.empty()) f["color"] = p.fill.Color;
  j["fill"] = f;
  if (p.Upscale) j["upscale"] = true;
  if (!p.Note.empty()) j["note"] = p.Note;
  return j;
}

// Looks only at the JSON shape and value types. Ranges and allowed words are left to check, which
// the caller has to run.
Result<OutPreset> presetFromJSON(const Json& j) {
  if (!j.is_object()) return Error("a preset must be a JSON object");
  OutPreset p;
  JsonReader r(j);
  r.str("name", &p.Name).integer("w", &p.W).integer("h", &p.H).str("mode", &p.Mode).boolean("focus", &p.Focus);
  r.str("format", &p.Format).integer("quality", &p.Quality).boolean("upscale", &p.Upscale).str("note", &p.Note);
  BD_TRY(r.status());
  // An absent or null fill leaves the kind empty, which check later turns into "color".
  if (const Json* f = r.raw("fill"); f && !f->is_null()) {
    if (!f->is_object()) return Error("the fill of a preset must be a JSON object");
    JsonReader fr(*f);
    fr.str("kind", &p.fill.Kind).str("color", &p.fill.Color);
    BD_TRY(fr.status());
  }
  return p;
}

std::vector<OutPreset> loadPresets(const std::string& dir) {
  std::string path = joinPath(dir, kPresetsFile);
  auto data = readFile(path);
  if (!data.ok()) return defaultPresets();
  auto j = jsonDecode(data.value());
  if (!j.ok() || !j->is_array()) return defaultPresets();
  std::vector<OutPreset> out;
  size_t i = 0;
  for (const Json& e : j.value()) {
    // Counted before any entry is skipped, so the log gives the position in the file, starting at
    // 1, and not the position among the kept presets.
    i++;
    auto p = presetFromJSON(e);
    if (!p.ok()) {
      logf("{}: dropping preset {}: {}", kPresetsFile, i, p.error().message());
      continue;
    }
    if (Status s = p->check(); !s.ok()) {
      logf("{}: dropping preset {}: {}", kPresetsFile, i, s.error().message());
      continue;
    }
    out.push_back(std::move(p.value()));
  }
  if (out.empty()) return defaultPresets();
  return out;
}

Status savePresets(const std::string& dir, std::vector<OutPreset>& list) {
  std::vector<std::string> seen;
  for (auto& p : list) {
    // Trimming comes before the check and the key, so that "  web " is measured as three
    // characters and clashes with "Web".
    p.Name = std::string(trimSpace(p.Name));
    BD_TRY(p.check());
    std::string key = lowerText(p.Name);
    for (const auto& k : seen)
      if (k == key) return errorf("two presets named {}", goQuote(p.Name));
    seen.push_back(std::move(key));
  }
  Json arr = Json::array();
  for (const auto& p : list) arr.push_back(presetJSON(p));
  BD_TRY(makeDirs(dir, 0700));
  return writeAtomic(joinPath(dir, kPresetsFile), jsonIndent(arr, 2), 0600);
}

}  // namespace brindlex
