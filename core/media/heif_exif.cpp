/*
 * Finds the EXIF block of a HEIF file by following its box tree. heicExifTIFFFrom takes the EXIF
 * item's id from iinf and the picture size from ispe, then gives the iloc body and the id to
 * ilocExtent, whose offset and length say what to read. The size is read before the checks on the
 * EXIF item, so those failures still carry W and H.
 */
#include "core/media/heif_exif.h"

#include "core/media/bmff.h"
#include "core/media/media_file.h"

namespace brindlex {

namespace {
constexpr int64_t kMaxIloc = 1 << 20;
constexpr uint64_t kMinExif = 10;
constexpr uint64_t kMaxExif = 16 << 20;

uint64_t be(std::string_view s, size_t at, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; i++) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

// The pointer aims into boxes, so the vector must outlive its use.
const bmffBox* first(const std::vector<bmffBox>& boxes, std::string_view type) {
  for (const bmffBox& b : boxes)
    if (b.Type == type) return &b;
  return nullptr;
}

// Big-endian fields of a byte string, read in order; running past its end
// sets failed and yields 0 from then on.
struct fieldReader {
  std::string_view s;
  size_t pos;
  bool failed = false;
  uint64_t take(size_t n) {
    if (failed || n > s.size() - pos) {
      failed = true;
      return 0;
    }
    uint64_t v = be(s, pos, n);
    pos += n;
    return v;
  }
  void skip(uint64_t n) {
    // pos never passes s.size(), so the subtraction cannot wrap, whereas pos + n could for a huge
    // n.
    if (failed || n > s.size() - pos) {
      failed = true;
      return;
    }
    pos += size_t(n);
  }
};
}  // namespace

std::optional<std::pair<uint64_t, uint64_t>> ilocExtent(std::string_view iloc, uint32_t id) {
  if (iloc.size() < 8) return std::nullopt;
  int version = static_cast<unsigned char>(iloc[0]);
  uint64_t count;
  size_t start;
  if (version < 2) {
    count = be(iloc, 6, 2);
    start = 8;
  } else {
    if (iloc.size() < 10) return std::nullopt;
    count = be(iloc, 6, 4);
    start = 10;
  }
  unsigned char sizes = iloc[4], sizes2 = iloc[5];
  // Each half byte is a field width in bytes: 0x44 and 0x40 mean 4-byte offsets, lengths and bases
  // and no extent index.
  size_t offSize = sizes >> 4, lenSize = sizes & 15, baseSize = sizes2 >> 4, idxSize = sizes2 & 15;
  bool hasMethod = version == 1 || version == 2;
  size_t extIdx = hasMethod && idxSize > 0 ? idxSize : 0;
  fieldReader f{iloc, start};
  // A false count cannot run long: each entry takes at least six bytes, so the body's end sets
  // failed.
  for (uint64_t i = 0; i < count; i++) {
    uint64_t item = f.take(version < 2 ? 2 : 4);
    uint64_t method = hasMethod ? f.take(2) & 15 : 0;
    f.take(2);  // data reference index
    uint64_t base = f.take(baseSize);
    uint64_t extents = f.take(2);
    if (f.failed) return std::nullopt;
    // Without this, extents - 1 below would wrap.
    if (extents == 0) continue;
    f.skip(extIdx);
    uint64_t off = f.take(offSize);
    uint64_t len = f.take(lenSize);
    if (f.failed) return std::nullopt;
    // Method 0 counts from the start of the file; entries with another method are passed over.
    // Base 1000 and extent offset 10 give 1010.
    if (item == id && method == 0) return std::make_pair(base + off, len);
    // The remaining extents are skipped in one step, so extents without
    // fields cost nothing however many the count claims.
    f.skip((extents - 1) * uint64_t(extIdx + offSize + lenSize));
    if (f.failed) return std::nullopt;
  }
  return std::nullopt;
}

heicExif heicExifTIFFFrom(ReaderAt& r) {
  heicExif out;
  auto fail = [&out](std::string msg) {
    out.err = Error(std::move(msg));
    return std::move(out);
  };
  auto top = bmffBoxes(r, 0, r.size());
  const bmffBox* meta = first(top, "meta");
  if (!meta) return fail("no meta box");
  auto kids = bmffBoxes(r, meta->Body + 4, meta->end());

  uint32_t exifID = 0;
  if (const bmffBox* iinf = first(kids, "iinf")) {
    std::string head = readAt(r, iinf->Body, 8);
    // Four version and flag bytes come first, then a 16-bit count in version 0 or a 32-bit one
    // later.
    int64_t at = head.empty() || head[0] == 0 ? iinf->Body + 6 : iinf->Body + 8;
    for (const bmffBox& e : bmffBoxes(r, at, iinf->end())) {
      if (e.Type != "infe") continue;
      std::string b = readAt(r, e.Body, 16);
      if (b.size() < 12) continue;
      int v = static_cast<unsigned char>(b[0]);
      // A version 2 id has 16 bits, which puts the type at byte 8; the 32-bit id of later versions
      // moves it to 10. The last Exif entry wins.
      if (v == 2) {
        if (b.substr(8, 4) == "Exif") exifID = uint32_t(be(b, 4, 2));
      } else if (v >= 3 && b.size() >= 14) {
        if (b.substr(10, 4) == "Exif") exifID = uint32_t(be(b, 4, 4));
      }
    }
  }

  if (const bmffBox* iprp = first(kids, "iprp")) {
    auto props = bmffBoxes(r, iprp->Body, iprp->end());
    if (const bmffBox* ipco = first(props, "ipco")) {
      uint64_t area = 0;
      for (const bmffBox& p : bmffBoxes(r, ipco->Body, ipco->end())) {
        if (p.Type != "ispe") continue;
        std::string b = readAt(r, p.Body, 12);
        if (b.size() != 12) continue;
        uint32_t w = uint32_t(be(b, 4, 4)), h = uint32_t(be(b, 8, 4));
        // The strict comparison keeps the first of equal areas: 300x200 stays when 200x300
        // follows.
        if (uint64_t(w) * h > area) {
          area = uint64_t(w) * h;
          out.W = w;
          out.H = h;
        }
      }
    }
  }

  if (exifID == 0) return fail("no EXIF item");
  const bmffBox* iloc = first(kids, "iloc");
  if (!iloc) return fail("no iloc");
  std::string body = readAt(r, iloc->Body, std::min(iloc->end() - iloc->Body, kMaxIloc));
  auto ext = ilocExtent(body, exifID);
  if (!ext || ext->second < kMinExif || ext->second > kMaxExif) return fail("EXIF item not located");
  if (ext->first > uint64_t(INT64_MAX)) return fail("unexpected EOF");
  std::string item = readAt(r, int64_t(ext->first), int64_t(ext->second));
  if (item.size() < 4) return fail("unexpected EOF");
  // The item opens with the number of bytes to skip after this field: 6 gives at = 10, past an
  // Exif header, while 0 gives 4 and leaves such a header to the check below.
  uint64_t at = 4 + be(item, 0, 4);
  if (at >= item.size()) return fail("bad EXIF item");
  std::string_view rest = std::string_view(item).substr(size_t(at));
  if (rest.size() > 6 && rest.substr(0, 6) == std::string_view("Exif\0\0", 6)) rest.remove_prefix(6);
  out.TIFF = std::string(rest);
  return out;
}

heicExif heicExifTIFF(const std::string& path) {
  auto f = openMedia(path);
  if (!f) {
    heicExif out;
    out.err = f.error();
    return out;
  }
  return heicExifTIFFFrom(**f);
}

}  // namespace brindlex
