/*
 * Parses TIFF blocks from bytes that may be damaged and gathers their main, Exif and GPS
 * directories. A reader is made first, which settles byte order and checks the header; directories
 * are then read through it, and values are looked up by tag in the copied entries. Larger values
 * stay in the block, so each directory keeps a copy of its reader, which shares ownership of the
 * bytes when it has an owner. Damage ends in an error, an empty view or an absent value.
 */
#include "core/media/tiff.h"

#include <cstring>

#include "internal/base/gofmt.h"

namespace brindlex {

namespace {
const Error& badTIFF() {
  static const Error e("bad TIFF data");
  return e;
}
}  // namespace

// Types outside 1 to 12 give 0, which makes bytes() return an empty view whatever the count says.
int tiffTypeSize(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
  }
}

// Does no bounds check: the caller must know that two bytes are readable at p, or four for u32.
uint16_t tiffReader::u16(const void* p) const {
  auto q = static_cast<const unsigned char*>(p);
  return bo == Order::Little ? uint16_t(q[0] | q[1] << 8) : uint16_t(q[0] << 8 | q[1]);
}

uint32_t tiffReader::u32(const void* p) const {
  auto q = static_cast<const unsigned char*>(p);
  // Each byte is widened before the shift, because a promoted int could overflow when shifted by
  // 24.
  if (bo == Order::Little) return uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16 | uint32_t(q[3]) << 24;
  return uint32_t(q[0]) << 24 | uint32_t(q[1]) << 16 | uint32_t(q[2]) << 8 | uint32_t(q[3]);
}

Result<tiffReader> newTIFFReader(std::string_view data, std::shared_ptr<const std::string> owner) {
  if (data.size() < 8) return badTIFF();
  tiffReader r;
  if (data[0] == 'I' && data[1] == 'I') r.bo = tiffReader::Order::Little;
  else if (data[0] == 'M' && data[1] == 'M') r.bo = tiffReader::Order::Big;
  else return badTIFF();
  r.b = data;
  // The byte order must be set before this read, since u16 depends on it. The size check above
  // also covers the offset that firstIFD reads from bytes 4 to 7.
  uint16_t magic = r.u16(data.data() + 2);
  if (magic != 42 && magic != 85 && magic != 0x4F52 && magic != 0x5352) return badTIFF();
  r.keep_ = std::move(owner);
  return r;
}

Result<tiffReader> ownTIFFReader(std::string data) {
  // The bytes move to a shared heap object before the view is taken, so the view holds however the
  // reader is copied or moved, even for short strings stored inside the string object.
  auto keep = std::make_shared<const std::string>(std::move(data));
  std::string_view v = *keep;
  return newTIFFReader(v, std::move(keep));
}

Result<ifdList> tiffReader::readIFD(uint32_t off) const {
  uint64_t len = b.size();
  // The sum is made in 64 bits: in 32 bits 0xFFFFFFFF + 2 would wrap to 1 and pass.
  if (uint64_t(off) + 2 > len) return badTIFF();
  uint16_t n = u16(b.data() + off);
  // The next-directory offset must fit too: three entries need 2 + 36 + 4 = 42 bytes.
  if (uint64_t(off) + 2 + 12 * uint64_t(n) + 4 > len) return badTIFF();
  ifdList out;
  out.entries.resize(n);
  const char* p = b.data() + off + 2;
  for (uint16_t i = 0; i < n; i++, p += 12) {
    ifdEntry& e = out.entries[i];
    e.Tag = u16(p);
    e.Type = u16(p + 2);
    e.Count = u32(p + 4);
    std::memcpy(e.Value.data(), p + 8, 4);
  }
  out.next = u32(p);
  return out;
}

std::string_view tiffReader::bytes(const ifdEntry& e) const {
  uint64_t size = uint64_t(tiffTypeSize(e.Type)) * e.Count;
  if (size == 0) return {};
  // Data of up to four bytes is viewed inside the entry itself, so e must outlive the view; larger
  // data is viewed in the block.
  if (size <= 4) return std::string_view(reinterpret_cast<const char*>(e.Value.data()), size_t(size));
  uint64_t off = valueOffset(e);
  if (off + size > b.size()) return {};
  return b.substr(size_t(off), size_t(size));
}

std::string_view tiffReader::str(const ifdEntry& e) const {
  std::string_view s = bytes(e);
  size_t z = s.find('\0');
  return z == std::string_view::npos ? s : s.substr(0, z);
}

uint32_t tiffReader::uint(const ifdEntry& e) const {
  // A big-endian SHORT of 6 is stored as 00 06 00 00, which would read as 393216 in 32 bits.
  if (e.Type == 3) return u16(e.Value.data());
  return u32(e.Value.data());
}

std::optional<double> tiffReader::rational(const ifdEntry& e, size_t i) const {
  std::string_view d = bytes(e);
  if (d.size() < 8 * (i + 1)) return std::nullopt;
  uint32_t num = u32(d.data() + 8 * i);
  uint32_t den = u32(d.data() + 8 * i + 4);
  if (den == 0) return std::nullopt;
  if (e.Type == 10) return double(int32_t(num)) / double(int32_t(den));
  return double(num) / double(den);
}

uint16_t tiffReader::orientation() const {
  auto dir = readIFD(firstIFD());
  if (!dir) return 1;
  const ifdEntry* e = findTag(dir->entries, 0x0112);
  if (!e) return 1;
  uint32_t v = u16(e->Value.data());
  return v == 0 || v > 8 ? 1 : uint16_t(v);
}

const ifdEntry* findTag(const std::vector<ifdEntry>& entries, uint16_t tag) {
  for (const ifdEntry& e : entries)
    if (e.Tag == tag) return &e;
  return nullptr;
}

std::optional<exifDir> dirAt(const tiffReader& r, uint32_t off) {
  auto d = r.readIFD(off);
  if (!d) return std::nullopt;
  return exifDir{r, std::move(d->entries)};
}

// An early return leaves the fields as they were, and a bad Exif or GPS pointer does not affect
// the other directories.
void exifDirs::fromTIFF(std::string block) {
  auto r = ownTIFFReader(std::move(block));
  if (!r) return;
  auto p = dirAt(*r, r->firstIFD());
  if (!p) return;
  primary = std::move(p);
  if (const ifdEntry* e = primary->find(0x8769)) exif = dirAt(*r, r->valueOffset(*e));
  if (const ifdEntry* e = primary->find(0x8825)) gps = dirAt(*r, r->valueOffset(*e));
}

namespace {
std::string trimmedStr(const std::optional<exifDir>& d, uint16_t tag) {
  if (!d) return {};
  const ifdEntry* e = d->find(tag);
  if (!e) return {};
  // Copied to a string, as the view may lie in the entry or the block.
  return std::string(trimSpace(d->r.str(*e)));
}
}  // namespace

std::string exifDirs::str0(uint16_t tag) const { return trimmedStr(primary, tag); }
std::string exifDirs::strE(uint16_t tag) const { return trimmedStr(exif, tag); }

std::optional<double> exifDirs::ratE(uint16_t tag) const {
  if (!exif) return std::nullopt;
  const ifdEntry* e = exif->find(tag);
  if (!e) return std::nullopt;
  return exif->r.rational(*e, 0);
}

std::optional<uint32_t> exifDirs::intE(uint16_t tag) const {
  if (!exif) return std::nullopt;
  const ifdEntry* e = exif->find(tag);
  if (!e) return std::nullopt;
  return exif->r.uint(*e);
}

std::optional<double> exifDirs::gpsCoord(uint16_t valueTag, uint16_t refTag) const {
  if (!gps) return std::nullopt;
  const ifdEntry* v = gps->find(valueTag);
  if (!v || v->Count < 3) return std::nullopt;
  auto deg = gps->r.rational(*v, 0), min = gps->r.rational(*v, 1), sec = gps->r.rational(*v, 2);
  if (!deg || !min || !sec) return std::nullopt;
  double c = *deg + *min / 60 + *sec / 3600;
  // Only an exact "S" or "W" negates: 48, 30, 0 with "S" gives -48.5, and a missing reference
  // leaves the value positive.
  if (const ifdEntry* ref = gps->find(refTag)) {
    std::string_view s = gps->r.str(*ref);
    if (s == "S" || s == "W") c = -c;
  }
  if (c == 0) return std::nullopt;
  return c;
}

}  // namespace brindlex
