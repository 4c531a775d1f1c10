/*
 * Picks one of the smaller JPEGs listed in a picture's MPF index and returns it with the parent's
 * orientation. jpegPreviewFrom walks the parent's segments for the EXIF orientation and the MPF
 * block, measures the listed streams with jpegSizeAt, which uses the same walkJPEG, and passes the
 * chosen bytes through withOrientation. The walk stops at the MPF segment, so only an EXIF segment
 * ahead of it counts.
 */
#include "core/media/jpeg_preview.h"

#include <map>
#include <vector>

#include "core/media/media_file.h"
#include "core/media/tiff.h"

namespace brindlex {

namespace {
constexpr int kMaxSegments = 64;
constexpr uint32_t kMaxEmbedded = 64u << 20;
constexpr std::string_view kExifHeader("Exif\0\0", 6);
constexpr std::string_view kMPFHeader("MPF\0", 4);

struct cand {
  int64_t off = 0;
  uint32_t size = 0;
  int64_t longSide = 0;
};

// Reads len bytes at off, refusing lengths the file cannot hold before
// allocating for them.
Result<std::string> readExact(ReaderAt& r, int64_t off, int64_t len) {
  if (off < 0 || len < 0 || len > r.size() - off) return Error("unexpected EOF");
  std::string s(size_t(len), '\0');
  BD_TRY(r.readFull(s.data(), s.size(), off));
  return s;
}
}  // namespace

Error errNoEmbeddedPreview() { return Error("no embedded preview", ErrKind::NoEmbeddedPreview); }

Status walkJPEG(ReaderAt& r, int64_t start, const SegmentVisitor& visit) {
  unsigned char h[4];
  BD_TRY(r.readFull(h, 2, start));
  if (h[0] != 0xFF || h[1] != 0xD8) return errNoEmbeddedPreview();
  int64_t off = start + 2;
  for (int i = 0; i < kMaxSegments; i++) {
    BD_TRY(r.readFull(h, 4, off));
    if (h[0] != 0xFF) return errNoEmbeddedPreview();
    uint8_t m = h[1];
    if (m == 0xD9 || m == 0xDA) return {};
    // The second 0xFF may itself start the marker, so the walk moves one byte, not two.
    if (m == 0xFF) {
      off++;
      continue;
    }
    // len counts its own two bytes but not the marker: a segment at 2 with len 34 has 32 body
    // bytes at 6, and the next one starts at 38.
    int len = h[2] << 8 | h[3];
    if (len < 2) return errNoEmbeddedPreview();
    auto stop = visit(m, off + 4, len - 2);
    if (!stop) return stop.error();
    if (*stop) return {};
    off += len + 2;
  }
  return {};
}

std::pair<int, int> jpegSizeAt(ReaderAt& r, int64_t off) {
  std::pair<int, int> size{0, 0};
  (void)walkJPEG(r, off, [&](uint8_t m, int64_t body, int64_t) -> Result<bool> {
    // 0xC4, 0xC8 and 0xCC lie within the range of frame headers but are not frame headers.
    if (m < 0xC0 || m > 0xCF || m == 0xC4 || m == 0xC8 || m == 0xCC) return false;
    unsigned char f[5];
    // Height comes before width, after one precision byte; 0x06 0x54 gives 1620. A failed read
    // leaves (0, 0).
    if (r.readFull(f, 5, body)) size = {f[3] << 8 | f[4], f[1] << 8 | f[2]};
    return true;
  });
  return size;
}

std::string withOrientation(std::string_view in, int orientation) {
  if (orientation <= 0 || orientation > 8) orientation = 1;
  static constexpr unsigned char app1[36] = {
      0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8,
      0,    1,    0x01, 0x12, 0,   3,   0,   0,   0, 1, 0, 0,   0, 0,  0, 0, 0, 0};
  std::string out;
  out.reserve(in.size() + 38);
  out += "\xFF\xD8";
  out.append(reinterpret_cast<const char*>(app1), sizeof app1);
  // Past the two start bytes, index 29 of app1 is the low byte of the big-endian orientation
  // value.
  out[2 + 29] = char(orientation);
  size_t p = 2;
  while (p + 4 <= in.size()) {
    auto u = [&](size_t i) { return static_cast<unsigned char>(in[i]); };
    // The first segment outside the application range, or with a bad length, ends the filtering;
    // from there the input is copied as it stands.
    if (u(p) != 0xFF || u(p + 1) < 0xE0 || u(p + 1) > 0xEF) break;
    size_t len = size_t(u(p + 2)) << 8 | u(p + 3);
    if (len < 2 || p + 2 + len > in.size()) break;
    std::string_view body = in.substr(p + 4, len - 2);
    bool exif = u(p + 1) == 0xE1 && body.size() >= 6 && body.substr(0, 6) == kExifHeader;
    if (!exif) out.append(in.substr(p, len + 2));
    p += len + 2;
  }
  if (p < in.size()) out.append(in.substr(p));
  return out;
}

Result<Rendition> jpegPreviewFrom(ReaderAt& r, int longSide) {
  int orientation = 1;
  bool exifSeen = false;
  std::string mpf;
  int64_t base = 0;
  bool haveMPF = false;
  Status walk = walkJPEG(r, 0, [&](uint8_t m, int64_t body, int64_t len) -> Result<bool> {
    if (m == 0xE1 && !exifSeen && len > 7) {
      char head[6];
      BD_TRY(r.readFull(head, 6, body));
      if (std::string_view(head, 6) != kExifHeader) return false;
      exifSeen = true;
      auto seg = readExact(r, body, len);
      if (!seg) return seg.error();
      auto t = newTIFFReader(std::string_view(*seg).substr(6));
      if (t) orientation = t->orientation();
      return false;
    }
    if (m == 0xE2 && len > 7) {
      char head[4];
      BD_TRY(r.readFull(head, 4, body));
      if (std::string_view(head, 4) != kMPFHeader) return false;
      auto seg = readExact(r, body + 4, len - 4);
      if (!seg) return seg.error();
      mpf = std::move(*seg);
      // Offsets in the index count from the byte after the MPF header, not from the start of the
      // file.
      base = body + 4;
      haveMPF = true;
      return true;
    }
    return false;
  });
  if (!haveMPF) return walk.ok() ? errNoEmbeddedPreview() : walk.error();

  auto t = newTIFFReader(mpf);
  if (!t) return errNoEmbeddedPreview();
  auto ifd = t->readIFD(t->firstIFD());
  if (!ifd) return errNoEmbeddedPreview();
  const ifdEntry* mp = findTag(ifd->entries, 0xB002);
  if (!mp) return errNoEmbeddedPreview();

  std::vector<cand> cands;
  std::map<int64_t, int64_t> longAt;  // a damaged index may name one stream many times
  uint64_t table = t->valueOffset(*mp);
  uint64_t n = mp->Count / 16;
  // Entry 0 stands for the main picture. Count is in bytes: 48 makes n 3 and visits entries 1 and
  // 2. The bounds check below stops a false count at the block's end.
  for (uint64_t i = 1; i < n; i++) {
    uint64_t e = table + 16 * i;
    if (e + 16 > mpf.size()) break;
    uint32_t size = t->u32(mpf.data() + e + 4);
    uint32_t off = t->u32(mpf.data() + e + 8);
    if (off == 0 || size == 0 || size > kMaxEmbedded) continue;
    cand c{base + int64_t(off), size, 0};
    auto known = longAt.find(c.off);
    if (known == longAt.end()) {
      auto [w, h] = jpegSizeAt(r, c.off);
      known = longAt.emplace(c.off, std::max(w, h)).first;
    }
    c.longSide = known->second;
    cands.push_back(c);
  }

  const cand* best = nullptr;
  // For 240, long sides of 200, 300 and 250 give 250, and the earliest of equals stays. For 1000
  // none fits, so the fallback takes 300; there more bytes break a tie.
  if (longSide > 0) {
    for (const cand& c : cands)
      if (c.longSide >= longSide && (!best || c.longSide < best->longSide)) best = &c;
  }
  if (!best) {
    for (const cand& c : cands)
      if (!best || c.longSide > best->longSide || (c.longSide == best->longSide && c.size > best->size)) best = &c;
  }
  if (!best) return errNoEmbeddedPreview();

  auto data = readExact(r, best->off, best->size);
  // withOrientation drops the first two bytes unread, so the start marker has to be checked here.
  if (!data || data->size() < 2 || (*data)[0] != '\xFF' || (*data)[1] != '\xD8') return errNoEmbeddedPreview();
  return Rendition{withOrientation(*data, orientation), "image/jpeg"};
}

Result<Rendition> jpegPreview(const std::string& path, int longSide) {
  auto f = openMedia(path);
  if (!f) return f.error();
  return jpegPreviewFrom(**f, longSide);
}

}  // namespace brindlex
