#include "core/media/video_info.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/media/exif_dirs.h"
#include "core/media/exif_info.h"
#include "core/media/jpeg_preview.h"
#include "core/media/media_file.h"
#include "core/media/media_stat.h"
#include "core/media/meta.h"
#include "core/media/tiff.h"
#include "internal/base/gofmt.h"

namespace brindlex {

namespace {

constexpr int64_t kMaxTableRead = 1 << 20;  // stts and NCTG
constexpr int64_t kMaxThumbRead = 8 << 20;  // a Canon thumbnail box
constexpr int64_t kMaxKeysRead = 64 << 10;  // a QuickTime keys box or one value
constexpr size_t kCacheLimit = 4096;
// 1904-01-01 to 1970-01-01, and 1970 to the end of the year 9999, in seconds.
constexpr uint64_t k1904To1970 = 2082844800;
constexpr uint64_t k1970To10000 = 253402300800;
// Longer than any recording; a larger duration is a damaged or crafted header.
constexpr double kMaxDuration = 100 * 365.25 * 86400;

uint64_t be(std::string_view b, size_t off, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; i++) v = v << 8 | uint8_t(b[off + size_t(i)]);
  return v;
}

const char* avcProfileName(int p) {
  switch (p) {
    case 66: return "Baseline";
    case 77: return "Main";
    case 88: return "Extended";
    case 100: return "High";
    case 110: return "High 10";
    case 122: return "High 4:2:2";
    case 244: return "High 4:4:4";
    default: return nullptr;
  }
}

const char* hevcProfileName(int p) {
  switch (p) {
    case 1: return "Main";
    case 2: return "Main 10";
    case 3: return "Main Still Picture";
    case 4: return "Range extensions";
    default: return nullptr;
  }
}

const char* const chromaNames[4] = {"4:0:0", "4:2:0", "4:2:2", "4:4:4"};

std::optional<bmffBox> firstOf(ReaderAt& r, const bmffBox& parent, std::string_view type) {
  for (const bmffBox& b : bmffBoxes(r, parent.Body, parent.end()))
    if (b.Type == type) return b;
  return std::nullopt;
}

std::string payload(ReaderAt& r, const bmffBox& b, int64_t limit = INT64_MAX) {
  return readAt(r, b.Body, std::min(b.end() - b.Body, limit));
}

// The bytes from off to off + len of another reader, as a reader of their own.
class SectionReader final : public ReaderAt {
 public:
  SectionReader(ReaderAt& r, int64_t off, int64_t len) : r_(r), off_(off), len_(std::max<int64_t>(len, 0)) {}
  Result<size_t> readAt(void* buf, size_t n, int64_t off) override {
    if (off < 0 || off >= len_) return size_t(0);
    n = size_t(std::min<int64_t>(int64_t(n), len_ - off));
    return r_.readAt(buf, n, off_ + off);
  }
  int64_t size() const override { return len_; }

 private:
  ReaderAt& r_;
  int64_t off_;
  int64_t len_;
};

void readMovieHeader(videoInfo& v, std::string_view b) {
  if (b.size() < 20) return;
  uint64_t created = 0, scale = 0, dur = 0;
  if (b[0] == 0) {
    created = be(b, 4, 4);
    scale = be(b, 12, 4);
    dur = be(b, 16, 4);
  } else if (b[0] == 1) {
    if (b.size() < 32) return;
    created = be(b, 4, 8);
    scale = be(b, 20, 4);
    dur = be(b, 24, 8);
  } else {
    return;
  }
  if (scale != 0) {
    double d = double(dur) / double(scale);
    v.Dur = d > kMaxDuration ? 0 : d;
  }
  v.created = mp4Time(created);
}

int rotationOf(std::string_view tkhd) {
  size_t m = !tkhd.empty() && uint8_t(tkhd[0]) == 1 ? 52 : 40;
  if (tkhd.size() < m + 16) return 0;
  auto a = int32_t(uint32_t(be(tkhd, m, 4)));
  auto b = int32_t(uint32_t(be(tkhd, m + 4, 4)));
  if (a == 0 && b > 0) return 90;
  if (a == 0 && b < 0) return 270;
  if (a < 0) return 180;
  return 0;
}

constexpr unsigned char kCanonUUID[16] = {0x85, 0xC0, 0xB6, 0x87, 0x82, 0x0F, 0x11, 0xE0,
                                          0x81, 0x11, 0xF4, 0xCE, 0x46, 0x2B, 0x6A, 0x48};

struct videoCache {
  std::mutex mu;
  std::unordered_map<std::string, std::shared_ptr<const videoInfo>> records;
};

videoCache& cache() {
  static videoCache c;
  return c;
}

}  // namespace

std::string nctgValue::str() const {
  std::string_view s = Raw;
  while (!s.empty() && s.back() == '\0') s.remove_suffix(1);
  return std::string(trimSpace(s));
}

std::optional<videoTime> mp4Time(uint64_t seconds) {
  if (seconds == 0 || seconds >= k1904To1970 + k1970To10000) return std::nullopt;
  return videoTime(std::chrono::seconds(int64_t(seconds) - int64_t(k1904To1970)));
}

std::string codecName(std::string_view t) {
  if (t == "avc1" || t == "avc3") return "H.264";
  if (t == "hvc1" || t == "hev1") return "H.265";
  if (t == "av01") return "AV1";
  if (t == "mp4v") return "MPEG-4 Part 2";
  if (t == "jpeg" || t == "mjpa" || t == "mjpb") return "Motion JPEG";
  if (t == "apco") return "ProRes 422 Proxy";
  if (t == "apcs") return "ProRes 422 LT";
  if (t == "apcn") return "ProRes 422";
  if (t == "apch") return "ProRes 422 HQ";
  if (t == "ap4h") return "ProRes 4444";
  if (t == "ap4x") return "ProRes 4444 XQ";
  if (t == "aprh" || t == "aprn") return "ProRes RAW";
  return std::string(trimSpace(t));
}

std::string audioCodecName(std::string_view t) {
  for (const char* pcm : {"in24", "in32", "ipcm", "lpcm", "sowt", "twos"})
    if (t == pcm) return "PCM";
  if (t == "mp4a") return "AAC";
  return std::string(trimSpace(t));
}

std::unordered_map<uint32_t, nctgValue> parseNCTG(std::string_view b) {
  std::unordered_map<uint32_t, nctgValue> tags;
  size_t pos = 0;
  while (b.size() - pos >= 8) {
    auto tag = uint32_t(be(b, pos, 4));
    auto type = uint16_t(be(b, pos + 4, 2));
    auto count = size_t(be(b, pos + 6, 2));
    int sz = tiffTypeSize(type);  // its value types are TIFF's
    if (sz == 0) break;
    size_t len = count * size_t(sz);
    if (len > b.size() - pos - 8) break;
    tags[tag] = nctgValue{type, std::string(b.substr(pos + 8, len))};
    pos += 8 + len;
  }
  return tags;
}

void videoInfo::readAvcC(std::string_view p) {
  if (p.size() < 7) return;
  int prof = uint8_t(p[1]), con = uint8_t(p[2]), lvl = uint8_t(p[3]);
  Mime = fmt::format("video/mp4; codecs=\"avc1.{:02x}{:02x}{:02x}\"", prof, con, lvl);
  const char* name = avcProfileName(prof);
  Codec = name ? fmt::format("H.264 {}", name) : fmt::format("H.264 profile {}", prof);
  bitDepth = 8;
  chroma = "4:2:0";
  if (prof == 110) bitDepth = 10;
  if (prof == 122) chroma = "4:2:2";
  if (prof == 244) chroma = "4:4:4";
  if (prof != 100 && prof != 110 && prof != 122 && prof != 244) return;
  size_t pos = 6;
  auto skipSets = [&](int n) {
    for (int i = 0; i < n && p.size() >= pos + 2; i++) pos += 2 + size_t(be(p, pos, 2));
  };
  skipSets(uint8_t(p[5]) & 31);
  if (pos < p.size()) {
    int n = uint8_t(p[pos++]);
    skipSets(n);
  }
  if (pos <= p.size() && p.size() - pos >= 3) {
    chroma = chromaNames[uint8_t(p[pos]) & 3];
    bitDepth = (uint8_t(p[pos + 1]) & 7) + 8;
  }
}

void videoInfo::readHvcC(std::string_view entryType, std::string_view p) {
  if (p.size() < 23) return;
  chroma = chromaNames[uint8_t(p[16]) & 3];
  bitDepth = (uint8_t(p[17]) & 7) + 8;
  int space = uint8_t(p[1]) >> 6, tier = (uint8_t(p[1]) >> 5) & 1, prof = uint8_t(p[1]) & 31;
  auto compat = uint32_t(be(p, 2, 4));
  uint32_t reversed = 0;
  for (int i = 0; i < 32; i++) reversed |= ((compat >> i) & 1u) << (31 - i);
  std::string s = fmt::format("{}.", entryType);
  if (space >= 1) s += char('A' + space - 1);
  s += fmt::format("{}.{:X}.{}{}", prof, reversed, tier ? 'H' : 'L', uint8_t(p[12]));
  size_t last = 6;
  for (size_t i = 6; i < 12; i++)
    if (p[i] != 0) last = i + 1;
  for (size_t i = 6; i < last; i++) s += fmt::format(".{:X}", uint8_t(p[i]));
  Mime = fmt::format("video/mp4; codecs=\"{}\"", s);
  if (prof == 4) {
    Codec = fmt::format("H.265 Main {} {}-bit", chroma, bitDepth);
  } else {
    const char* name = hevcProfileName(prof);
    Codec = name ? fmt::format("H.265 {}", name) : fmt::format("H.265 profile {}", prof);
  }
}

void videoInfo::readTrak(ReaderAt& r, const bmffBox& trak) {
  auto mdia = firstOf(r, trak, "mdia");
  if (!mdia) return;
  auto hdlr = firstOf(r, *mdia, "hdlr");
  if (!hdlr) return;
  std::string h = readAt(r, hdlr->Body, 12);
  if (h.size() < 12) return;
  std::string_view handler = std::string_view(h).substr(8, 4);
  auto minf = firstOf(r, *mdia, "minf");
  if (!minf) return;
  auto stbl = firstOf(r, *minf, "stbl");
  if (!stbl) return;
  auto stsd = firstOf(r, *stbl, "stsd");
  if (!stsd) return;
  auto entries = bmffBoxes(r, stsd->Body + 8, stsd->end());
  if (entries.empty()) return;
  const bmffBox& entry = entries.front();
  if (handler == "soun") {
    if (audioCodec.empty()) audioCodec = audioCodecName(entry.Type);
    return;
  }
  if (handler != "vide" || W != 0) return;
  std::string fixed = readAt(r, entry.Body, 78);
  if (fixed.size() < 78) return;
  W = int(be(fixed, 24, 2));
  H = int(be(fixed, 26, 2));
  Codec = codecName(entry.Type);
  Mime.clear();
  for (const bmffBox& b : bmffBoxes(r, entry.Body + 78, entry.end())) {
    if (b.Type == "avcC") readAvcC(payload(r, b));
    else if (b.Type == "hvcC") readHvcC(entry.Type, payload(r, b));
  }
  if (auto tkhd = firstOf(r, trak, "tkhd")) Rotate = rotationOf(payload(r, *tkhd));
  auto mdhd = firstOf(r, *mdia, "mdhd");
  uint64_t scale = 0;
  if (mdhd) {
    std::string m = readAt(r, mdhd->Body, 24);
    if (!m.empty() && m[0] == 0 && m.size() >= 16) scale = be(m, 12, 4);
    else if (!m.empty() && m[0] != 0 && m.size() >= 24) scale = be(m, 20, 4);
  }
  auto stts = firstOf(r, *stbl, "stts");
  if (!stts || scale == 0) return;
  std::string t = payload(r, *stts, kMaxTableRead);
  if (t.size() < 8) return;
  uint64_t count = be(t, 4, 4), samples = 0, ticks = 0;
  for (uint64_t i = 0; i < count && 16 + 8 * i <= t.size(); i++) {
    uint64_t n = be(t, size_t(8 + 8 * i), 4), d = be(t, size_t(12 + 8 * i), 4);
    samples += n;
    ticks += n * d;
  }
  if (ticks != 0) FPS = double(samples) * double(scale) / double(ticks);
}

void videoInfo::readUdta(ReaderAt& r, const bmffBox& udta) {
  for (const bmffBox& ncdt : bmffBoxes(r, udta.Body, udta.end())) {
    if (ncdt.Type == "meta") readQuickTimeMeta(r, ncdt);  // ffmpeg keeps its keys here
    if (ncdt.Type != "NCDT") continue;
    for (const bmffBox& b : bmffBoxes(r, ncdt.Body, ncdt.end())) {
      if (b.Type == "NCTG") {
        nikonTags = parseNCTG(payload(r, b, kMaxTableRead));
      } else if ((b.Type == "NCTH" || b.Type == "NCVW" || b.Type == "NCM1" || b.Type == "NCM2") && b.Size >= 17) {
        std::string head = readAt(r, b.Body, 3);
        if (head.size() == 3 && uint8_t(head[0]) == 0xFF && uint8_t(head[1]) == 0xD8)
          jpegs.push_back(vjpeg{b.Body, b.end() - b.Body, 0, 0, b.Type});
      }
    }
  }
}

void videoInfo::readCanonUUID(ReaderAt& r, const bmffBox& uuid) {
  std::string id = readAt(r, uuid.Body, 16);
  if (id.size() != 16 || std::memcmp(id.data(), kCanonUUID, 16) != 0) return;
  for (const bmffBox& b : bmffBoxes(r, uuid.Body + 16, uuid.end())) {
    if (b.Type != "CNTH" && b.Type != "THMB") continue;
    std::string p = payload(r, b, kMaxThumbRead);
    size_t at = p.find("\xFF\xD8\xFF");
    if (at == std::string::npos) continue;
    jpegs.push_back(vjpeg{b.Body + int64_t(at), int64_t(p.size() - at), 0, 0, b.Type});
    MemReader jr(p.substr(at));
    if (auto tiff = jpegExifTIFF(jr, 0)) exifTIFF = std::move(*tiff);
  }
}

void videoInfo::readQuickTimeMeta(ReaderAt& r, const bmffBox& meta) {
  // A QuickTime meta box holds boxes at once; an ISO one (as ffmpeg writes it
  // inside udta) has four bytes of version and flags first.
  int64_t start = meta.Body;
  std::string head = readAt(r, meta.Body, 8);
  if (head.size() == 8 && head.substr(4) != "hdlr" && be(head, 0, 4) == 0) start += 4;
  std::vector<std::string> keys;
  std::optional<bmffBox> ilst;
  bool mdta = false;
  for (const bmffBox& b : bmffBoxes(r, start, meta.end())) {
    if (b.Type == "hdlr") {
      std::string h = readAt(r, b.Body, 12);
      mdta = h.size() == 12 && h.substr(8, 4) == "mdta";
    } else if (b.Type == "keys") {
      std::string k = payload(r, b, kMaxKeysRead);
      if (k.size() < 8) continue;
      uint64_t n = be(k, 4, 4);
      size_t at = 8;
      keys.clear();
      for (uint64_t i = 0; i < n && at + 8 <= k.size(); i++) {
        uint64_t size = be(k, at, 4);
        if (size < 8 || size > k.size() - at) break;
        keys.push_back(k.substr(at + 8, size_t(size) - 8));
        at += size_t(size);
      }
    } else if (b.Type == "ilst") {
      ilst = b;
    }
  }
  if (!mdta || !ilst) return;
  for (const bmffBox& item : bmffBoxes(r, ilst->Body, ilst->end())) {
    uint64_t index = be(item.Type, 0, 4);  // 1-based, into the keys
    if (index == 0 || index > keys.size()) continue;
    auto data = firstOf(r, item, "data");
    if (!data) continue;
    std::string d = payload(r, *data, kMaxKeysRead);
    // Type indicator 1: UTF-8 text.
    if (d.size() < 8 || be(d, 0, 4) != 1) continue;
    qtKeys.try_emplace(keys[size_t(index - 1)], d.substr(8));
  }
}

void videoInfo::fromQuickTimeKeys() {
  auto key = [this](const char* k) -> std::string {
    auto it = qtKeys.find(k);
    return it == qtKeys.end() ? std::string() : std::string(trimSpace(it->second));
  };
  if (Make.empty()) Make = key("com.apple.quicktime.make");
  if (Model.empty()) Model = key("com.apple.quicktime.model");
  if (DTO.empty()) {
    if (auto d = quickTimeDate(key("com.apple.quicktime.creationdate"))) {
      DTO = d->first;
      if (TZ.empty()) TZ = d->second;
    }
  }
  if (!position) position = iso6709(key("com.apple.quicktime.location.ISO6709"));
}

std::optional<std::pair<std::string, std::string>> quickTimeDate(std::string_view s) {
  auto digits = [&s](size_t at, size_t n) {
    if (at + n > s.size()) return false;
    for (size_t i = at; i < at + n; i++)
      if (s[i] < '0' || s[i] > '9') return false;
    return true;
  };
  if (!digits(0, 4) || s.size() < 19 || s[4] != '-' || !digits(5, 2) || s[7] != '-' || !digits(8, 2) ||
      s[10] != 'T' || !digits(11, 2) || s[13] != ':' || !digits(14, 2) || s[16] != ':' || !digits(17, 2))
    return std::nullopt;
  auto num = [&s](size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); };
  if (num(5) < 1 || num(5) > 12 || num(8) < 1 || num(8) > 31 || num(11) > 23 || num(14) > 59 || num(17) > 60)
    return std::nullopt;
  std::string dto = fmt::format("{}:{}:{} {}:{}:{}", s.substr(0, 4), s.substr(5, 2), s.substr(8, 2),
                                s.substr(11, 2), s.substr(14, 2), s.substr(17, 2));
  size_t at = 19;
  if (at < s.size() && s[at] == '.') {
    at++;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') at++;
  }
  std::string_view zone = s.substr(at);
  if (zone.empty()) return std::make_pair(dto, std::string());
  if (zone == "Z") return std::make_pair(dto, std::string("+00:00"));
  if (zone[0] != '+' && zone[0] != '-') return std::nullopt;
  size_t z = at + 1;
  if (!digits(z, 2)) return std::nullopt;
  size_t m = z + 2;
  if (m < s.size() && s[m] == ':') m++;
  if (!digits(m, 2) || m + 2 != s.size() || num(z) > 23 || num(m) > 59) return std::nullopt;
  return std::make_pair(dto, fmt::format("{}{}:{}", zone[0], s.substr(z, 2), s.substr(m, 2)));
}

std::optional<std::pair<double, double>> iso6709(std::string_view s) {
  // Decimal degrees only: a sign, digits and a fraction for each part.
  auto part = [&s](size_t& at) -> std::optional<double> {
    if (at >= s.size() || (s[at] != '+' && s[at] != '-')) return std::nullopt;
    size_t end = at + 1;
    while (end < s.size() && ((s[end] >= '0' && s[end] <= '9') || s[end] == '.')) end++;
    if (end == at + 1) return std::nullopt;
    std::string text(s.substr(at + 1, end - at - 1));
    char* stop = nullptr;
    double v = std::strtod(text.c_str(), &stop);
    if (stop != text.c_str() + text.size()) return std::nullopt;
    double sign = s[at] == '-' ? -1 : 1;
    at = end;
    return sign * v;
  };
  size_t at = 0;
  auto lat = part(at);
  auto lon = part(at);
  if (!lat || !lon) return std::nullopt;
  if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
    if (!part(at)) return std::nullopt;  // the altitude
  }
  if (at < s.size() && s.substr(at) != "/") return std::nullopt;
  if (std::abs(*lat) > 90 || std::abs(*lon) > 180 || (*lat == 0 && *lon == 0)) return std::nullopt;
  return std::make_pair(*lat, *lon);
}

void videoInfo::fromNikonTags() {
  if (!nikonTags) return;
  const auto& t = *nikonTags;
  auto text = [&t](uint32_t tag) -> std::optional<std::string> {
    auto it = t.find(tag);
    if (it == t.end()) return std::nullopt;
    return it->second.str();
  };
  if (auto s = text(1)) Make = *s;
  if (auto s = text(2)) Model = *s;
  if (auto s = text(17)) DTO = *s;
  else if (auto s18 = text(18)) DTO = *s18;
  if (auto it = t.find(25); it != t.end() && it->second.Type == 8 && it->second.Raw.size() >= 2) {
    int v = int16_t(uint16_t(be(it->second.Raw, 0, 2)));
    int a = v < 0 ? -v : v;
    TZ = fmt::format("{}{:02d}:{:02d}", v >= 0 ? "+" : "-", a / 60, a % 60);
  }
  if (auto s = text(0x0110A434)) Lens = *s;
}

Result<videoInfo> parseVideoFrom(ReaderAt& r) {
  std::optional<bmffBox> moov;
  auto top = bmffBoxes(r, 0, r.size());
  for (const bmffBox& b : top) {
    if (b.Type == "moov") {
      moov = b;
      break;
    }
  }
  if (!moov) return Error("not a QuickTime/MP4 file (no moov box)");
  videoInfo v;
  for (const bmffBox& b : bmffBoxes(r, moov->Body, moov->end())) {
    if (b.Type == "mvhd") readMovieHeader(v, readAt(r, b.Body, 32));
    else if (b.Type == "trak") v.readTrak(r, b);
    else if (b.Type == "udta") v.readUdta(r, b);
    else if (b.Type == "uuid") v.readCanonUUID(r, b);
    else if (b.Type == "meta") v.readQuickTimeMeta(r, b);
  }
  for (const bmffBox& b : top)
    if (b.Type == "uuid") v.readCanonUUID(r, b);
  for (vjpeg& j : v.jpegs) {
    SectionReader sr(r, j.Off, j.Len);
    std::tie(j.W, j.H) = jpegSizeAt(sr, 0);
  }
  if (v.W == 0) return Error("no video track");
  v.fromNikonTags();
  if (v.exifTIFF) {
    exifInfo e = parseExifTIFF(*v.exifTIFF);
    if (v.DTO.empty()) v.DTO = e.DTO;
    exifDirs d;
    d.fromTIFF(*v.exifTIFF);
    if (v.Make.empty()) v.Make = d.str0(271);
    if (v.Model.empty()) v.Model = d.str0(272);
    if (v.Lens.empty()) v.Lens = d.strE(42036);
  }
  v.fromQuickTimeKeys();
  return v;
}

Result<videoInfo> parseVideo(const std::string& path) {
  auto f = openMedia(path);
  if (!f) return f.error();
  return parseVideoFrom(**f);
}

Result<std::shared_ptr<const videoInfo>> videoInfoFor(const std::string& path) {
  auto st = statMedia(path);
  if (!st) return st.error();
  std::string key = metaKey(path, st->modTimeNs, st->size);
  videoCache& c = cache();
  {
    std::lock_guard<std::mutex> lock(c.mu);
    if (auto it = c.records.find(key); it != c.records.end()) return it->second;
  }
  auto v = parseVideo(path);
  if (!v) return v.error();
  auto rec = std::make_shared<const videoInfo>(std::move(*v));
  std::lock_guard<std::mutex> lock(c.mu);
  if (c.records.size() > kCacheLimit) c.records = {};
  c.records[key] = rec;
  return rec;
}

}  // namespace brindlex
