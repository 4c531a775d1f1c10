/*
 * Picks the place of a file's EXIF data by extension and turns it into a set of directories. JPEG,
 * HEIF and RAF files yield one TIFF block, CR3 and CRM files up to three separate ones, and an
 * extension not listed is read as TIFF from byte 0. A step that fails leaves its directories
 * absent, so callers must test for the ones they need.
 */
#include "core/media/exif_dirs.h"

#include <cstring>

#include "core/media/bmff.h"
#include "core/media/formats.h"
#include "core/media/heif_exif.h"
#include "core/media/jpeg_preview.h"
#include "core/media/media_file.h"
#include "core/media/raw_heads.h"

namespace brindlex {

namespace {


// The first directory of a TIFF block of its own, copied so it outlives head.
std::optional<exifDir> firstDirOf(std::string_view block) {
  auto r = ownTIFFReader(std::string(block));
  if (!r) return std::nullopt;
  return dirAt(*r, r->firstIFD());
}

void fromCR3(ReaderAt& r, exifDirs& d) {
  std::string head = readAt(r, 0, kCR3Head);
  if (auto b = cr3BoxPayload(head, "CMT1", 8)) d.fromTIFF(std::string(*b));
  // The first directory of this block is itself the Exif directory, and that of CMT4 the GPS one,
  // so each goes straight into its field. A block that does not parse leaves the field as it was.
  if (auto b = cr3BoxPayload(head, "CMT2", 8))
    if (auto dir = firstDirOf(*b)) d.exif = std::move(dir);
  if (auto b = cr3BoxPayload(head, "CMT4", 8))
    if (auto dir = firstDirOf(*b)) d.gps = std::move(dir);
}
}  // namespace

std::optional<std::string> jpegExifTIFF(ReaderAt& r, int64_t start) {
  std::optional<std::string> block;
  (void)walkJPEG(r, start, [&](uint8_t m, int64_t body, int64_t len) -> Result<bool> {
    // Returning false goes on to the next segment; true ends the walk.
    if (m != 0xE1 || len <= 7) return false;
    char head[6];
    if (!r.readFull(head, 6, body)) return false;
    if (std::string_view(head, 6) != kExifHeader) return false;
    if (len > r.size() - body) return true;  // the payload cannot be read whole
    std::string s(size_t(len), '\0');
    if (!r.readFull(s.data(), s.size(), body)) return true;
    // Offsets in a TIFF block count from its own first byte, so the six header bytes must go.
    block = s.substr(6);
    return true;
  });
  return block;
}

exifDirs readExifDirsFrom(ReaderAt& r, std::string_view ext) {
  exifDirs d;
  if (ext == "jpg" || ext == "jpeg") {
    if (auto b = jpegExifTIFF(r, 0)) d.fromTIFF(std::move(*b));
  } else if (ext == "heic" || ext == "heif" || ext == "hif") {
    heicExif h = heicExifTIFFFrom(r);
    if (h.err.ok()) d.fromTIFF(std::move(h.TIFF));
  } else if (ext == "raf") {
    unsigned char head[92];
    if (!r.readFull(head, sizeof head, 0)) return d;
    if (std::memcmp(head, kRAFMagic.data(), kRAFMagic.size()) != 0) return d;
    // Big-endian: 00 00 00 A0 gives 160. The unsigned bytes keep values from 0x80 up from turning
    // negative.
    int64_t off = int64_t(head[84]) << 24 | int64_t(head[85]) << 16 | int64_t(head[86]) << 8 | head[87];
    if (auto b = jpegExifTIFF(r, off)) d.fromTIFF(std::move(*b));
  } else if (ext == "cr3" || ext == "crm") {
    fromCR3(r, d);
  } else {
    d.fromTIFF(readAt(r, 0, kTIFFHead));
  }
  return d;
}

exifDirs readExifDirs(const std::string& path) {
  auto f = openMedia(path);
  if (!f) return {};
  return readExifDirsFrom(**f, lowerExt(path));
}

}  // namespace brindlex
