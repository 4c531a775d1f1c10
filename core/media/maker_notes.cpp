// The focus points, serial number and shutter count that five camera makers
// keep in their private EXIF notes. Every read is bounds-checked against the
// note or the Exif block; a check that fails contributes nothing.
#include <string_view>

#include "core/media/exif_info.h"
#include "core/media/unicase.h"
#include "internal/base/gofmt.h"

namespace brindlex {

namespace {

constexpr uint16_t kNikonAFInfo2 = 0x00B7;
constexpr uint16_t kNikonSerial = 0x001D;
constexpr uint16_t kNikonShutterCount = 0x00A7;
constexpr uint16_t kSonyFocusLocation = 0x2027;
constexpr uint16_t kFujiFocusPixel = 0x1023;
constexpr uint16_t kOlympusCameraSettings = 0x2020;
constexpr uint16_t kOlympusAFPointSelected = 0x0305;
constexpr uint16_t kCanonAFInfo2 = 0x0026;

// The lengths are given because a string_view made from a bare literal stops at the first zero
// byte, and that zero belongs to the signature.
constexpr std::string_view kNikonSig("Nikon\0", 6);
constexpr std::string_view kSonySig("SONY ");
constexpr std::string_view kFujiSig("FUJIFILM");
constexpr std::string_view kOlympusSig("OLYMPUS\0", 8);
constexpr std::string_view kOMSystemSig("OM SYSTEM\0", 10);

// substr clamps to the end of s, so a text shorter than p compares unequal and nothing is read
// past it.
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// A reader over bytes that carry no TIFF header of their own.
tiffReader viewOf(std::string_view b, tiffReader::Order bo) {
  tiffReader r;
  r.b = b;
  r.bo = bo;
  return r;
}

// The fixed-size marker that stands for a focus point given as a pixel:
// 5 % of the width across, square in pixels.
AFBox pointMarker(double x, double y, double width, double height) {
  // The pixel is the marker's centre, not its corner. Pixel (3000, 2000) of 6000 x 4000 gives W
  // 0.05, H 0.05 * 1.5 = 0.075, X 0.475 and Y 0.4625. Width and height must not be zero; both
  // callers demand at least 100.
  AFBox b;
  b.W = 0.05;
  b.H = 0.05 * width / height;
  b.X = x / width - 0.025;
  b.Y = y / height - b.H / 2;
  return b;
}

}  // namespace

// Signatures decide first; Make is consulted only for a Sony note without a header and for Canon,
// which has no signature here. A recognised branch returns even when its directory can't be read,
// so the note isn't then tried as another maker's.
void exifInfo::readMakerNote(const tiffReader& r, const ifdEntry& e) {
  uint64_t off = r.valueOffset(e), n = e.Count;
  // The sum is taken in 64 bits, so a large offset plus a large count can't wrap at 32 bits and
  // pass.
  if (n < 16 || off + n > r.b.size()) return;
  std::string_view note = r.b.substr(size_t(off), size_t(n));

  if (note.size() >= 6 && startsWith(note, kNikonSig) && note.size() > 18) {
    // Offsets inside a Nikon note count from its own TIFF header at byte 10, so it gets its own
    // reader. The header takes 8 bytes, hence the demand for more than 18.
    auto nr = newTIFFReader(note.substr(10));
    if (!nr) return;
    auto dir = nr->readIFD(nr->firstIFD());
    if (!dir) return;
    if (const ifdEntry* t = findTag(dir->entries, kNikonAFInfo2)) nikonAFInfo2(*nr, nr->bytes(*t));
    if (const ifdEntry* t = findTag(dir->entries, kNikonSerial)) Serial = std::string(trimSpace(nr->str(*t)));
    if (const ifdEntry* t = findTag(dir->entries, kNikonShutterCount)) Shutter = nr->uint(*t);
    return;
  }

  bool sonyHeader = note.size() >= 5 && startsWith(note, kSonySig);
  if (sonyHeader || startsWith(upperUnicode(Make), "SONY")) {
    // The directory is read through r, not through a view of the note, because its offsets count
    // from the enclosing block.
    auto dir = r.readIFD(uint32_t(off + (sonyHeader ? 12 : 0)));
    if (!dir) return;
    if (const ifdEntry* t = findTag(dir->entries, kSonyFocusLocation)) sonyFocusLocation(r, r.bytes(*t));
    return;
  }

  if (note.size() >= 8 && startsWith(note, kFujiSig) && note.size() >= 13) {
    tiffReader fr = viewOf(note, tiffReader::Order::Little);
    auto dir = fr.readIFD(fr.u32(note.data() + 8));
    if (!dir) return;
    if (const ifdEntry* t = findTag(dir->entries, kFujiFocusPixel)) fujiFocusPixel(fr, fr.bytes(*t));
    return;
  }

  // Both layouts end their head with two bytes of order and two more, so the order is 4 bytes
  // before the directory: at 8 for 12, at 12 for 16. Zero means neither signature matched.
  uint32_t dirAt = 0;
  if (note.size() >= 8 && startsWith(note, kOlympusSig))
    dirAt = 12;
  else if (note.size() >= 10 && startsWith(note, kOMSystemSig))
    dirAt = 16;
  if (dirAt != 0) {
    if (note.size() < dirAt + 2) return;
    auto bo = note.substr(dirAt - 4, 2) == "MM" ? tiffReader::Order::Big : tiffReader::Order::Little;
    tiffReader orr = viewOf(note, bo);
    auto dir = orr.readIFD(dirAt);
    if (!dir) return;
    const ifdEntry* cs = findTag(dir->entries, kOlympusCameraSettings);
    if (!cs) return;
    auto settings = orr.readIFD(orr.valueOffset(*cs));
    if (!settings) return;
    if (const ifdEntry* t = findTag(settings->entries, kOlympusAFPointSelected)) olympusAFPoint(orr, *t);
    return;
  }

  if (Make.size() >= 5 && startsWith(Make, "Canon")) {
    auto dir = r.readIFD(uint32_t(off));
    if (!dir) return;
    readCanonMakerNote(r, dir->entries);
  }
}

void exifInfo::readCanonMakerNote(const tiffReader& r, const std::vector<ifdEntry>& entries) {
  if (const ifdEntry* t = findTag(entries, kCanonAFInfo2)) canonAFInfo2(r, r.bytes(*t));
}

// Nonzero sizes and strict upper bounds keep the later divisions defined, and let the scan tell a
// focus block from other bytes.
bool nikonAFBlockOK(const tiffReader& r, std::string_view b) {
  if (b.size() < 12) return false;
  const char* p = b.data();
  uint32_t pw = r.u16(p), ph = r.u16(p + 2), cx = r.u16(p + 4), cy = r.u16(p + 6);
  uint32_t aw = r.u16(p + 8), ah = r.u16(p + 10);
  return pw >= 1000 && pw <= 20000 && ph >= 600 && ph <= 20000 && aw != 0 && aw < pw && ah != 0 && ah < ph && cx != 0 &&
         cx < pw && cy != 0 && cy < ph;
}

void exifInfo::nikonAFInfo2(const tiffReader& r, std::string_view data) {
  if (data.size() < 4) return;
  size_t pos = 0;
  // Versions starting with "03" have one fixed place and no fallback. For the rest the first even
  // position that passes wins, and pos stays 0 if none does.
  if (startsWith(data, "03")) {
    pos = 42;
  } else {
    for (size_t p = 8; p + 12 <= data.size(); p += 2)
      if (nikonAFBlockOK(r, data.substr(p))) {
        pos = p;
        break;
      }
  }
  if (pos == 0 || pos + 12 > data.size()) return;
  std::string_view b = data.substr(pos);
  if (!nikonAFBlockOK(r, b)) return;
  double pw = r.u16(b.data()), ph = r.u16(b.data() + 2), cx = r.u16(b.data() + 4), cy = r.u16(b.data() + 6);
  double aw = r.u16(b.data() + 8), ah = r.u16(b.data() + 10);
  // The centre becomes a corner: centre 1512, width 302 and picture width 6048 give (1512 - 151) /
  // 6048, about 0.225.
  AF = {{(cx - aw / 2) / pw, (cy - ah / 2) / ph, aw / pw, ah / ph}};
}

void exifInfo::sonyFocusLocation(const tiffReader& r, std::string_view data) {
  if (data.size() < 8) return;
  const char* p = data.data();
  uint32_t w = r.u16(p), h = r.u16(p + 2), x = r.u16(p + 4), y = r.u16(p + 6);
  if (w < 100 || h < 100 || x == 0 || x >= w || y == 0 || y >= h) return;
  AF = {pointMarker(x, y, w, h)};
}

void exifInfo::fujiFocusPixel(const tiffReader&, std::string_view data) {
  if (data.size() < 4 || pixW < 100 || pixH < 100) return;
  // The caller's reader is ignored, since these values are little-endian whatever the order of the
  // block.
  tiffReader le = viewOf(data, tiffReader::Order::Little);
  uint32_t x = le.u16(data.data()), y = le.u16(data.data() + 2);
  if (x == 0 || x >= pixW || y == 0 || y >= pixH) return;
  AF = {pointMarker(x, y, pixW, pixH)};
}

void exifInfo::olympusAFPoint(const tiffReader& r, const ifdEntry& e) {
  if (r.bytes(e).size() < 5 * 8) return;
  double v[4];
  for (int i = 0; i < 4; i++) {
    auto q = r.rational(e, size_t(i + 1));
    // One missing value, or one not strictly between 0 and 1, drops the whole box. The negated
    // test refuses NaN as well.
    if (!q || !(*q > 0 && *q < 1)) return;
    v[i] = *q;
  }
  double left = std::min(v[0], v[2]), right = std::max(v[0], v[2]);
  double top = std::min(v[1], v[3]), bottom = std::max(v[1], v[3]);
  // A point or thin area grows around its middle: left = right = 0.5 becomes 0.475 to 0.525.
  if (right - left < 0.05) {
    double mid = (left + right) / 2;
    left = mid - 0.025;
    right = mid + 0.025;
  }
  if (bottom - top < 1.0 / 15) {
    double mid = (top + bottom) / 2;
    top = mid - 1.0 / 30;
    bottom = mid + 1.0 / 30;
  }
  AF = {{left, top, right - left, bottom - top}};
}

void exifInfo::canonAFInfo2(const tiffReader& r, std::string_view data) {
  size_t n = data.size() / 2;
  auto v = [&](size_t i) { return int(int16_t(r.u16(data.data() + 2 * i))); };
  auto word = [&](size_t i) { return r.u16(data.data() + 2 * i); };
  // v and word don't check their index, so this must come before the header words are read.
  if (n < 8) return;
  int points = v(2), pw = v(6), ph = v(7);
  if (points < 1 || pw < 1 || ph < 1) return;
  // One bit word covers 16 points, rounded up: 20 points need 2 words per mask, and 8 + 80 + 4 =
  // 92 words in all.
  size_t N = size_t(points), M = (N + 15) / 16;
  if (n < 8 + 4 * N + 2 * M) return;
  size_t widths = 8, heights = 8 + N, xs = 8 + 2 * N, ys = 8 + 3 * N, focus = 8 + 4 * N, selected = focus + M;
  int valid = v(3);
  // A valid count outside 1..N means all N points. The arrays are still laid out by N.
  size_t count = valid >= 1 && size_t(valid) <= N ? size_t(valid) : N;
  auto bitSet = [&](size_t words, size_t i) { return (word(words + i / 16) >> (i % 16)) & 1; };
  std::vector<size_t> chosen;
  for (size_t i = 0; i < count; i++)
    if (bitSet(focus, i)) chosen.push_back(i);
  if (chosen.empty())
    for (size_t i = 0; i < count; i++)
      if (bitSet(selected, i)) chosen.push_back(i);
  double W = pw, H = ph;
  for (size_t i : chosen) {
    double aw = v(widths + i), ah = v(heights + i), x = v(xs + i), y = v(ys + i);
    if (aw <= 0 || ah <= 0) continue;
    // Positions count from the picture's centre with y upwards, so y is subtracted: y 500, height
    // 100 and H 4000 give (2000 - 500 - 50) / 4000 = 0.3625.
    AF.push_back({(W / 2 + x - aw / 2) / W, (H / 2 - y - ah / 2) / H, aw / W, ah / H});
  }
}

}  // namespace brindlex
