/*
 * Fills an exifRead from three kinds of RAW container: a TIFF head is parsed directly, a RAF leads
 * to its embedded JPEG, and a CR3 spreads its facts over three named boxes. The functions taking a
 * path open the file and pass its reader to the matching From function. Once the file is open,
 * only the RAF reader reports an error.
 */
#include "core/media/raw_exif.h"

#include <cstring>
#include <optional>

#include "core/media/bmff.h"
#include "core/media/jpeg_preview.h"
#include "core/media/media_file.h"
#include "core/media/raw_heads.h"

namespace brindlex {

namespace {


template <typename Read>
exifRead withFile(const std::string& path, Read read) {
  auto f = openMedia(path);
  if (!f) return {exifInfo{}, f.error()};
  return read(**f);
}
}  // namespace

exifRead tiffExifFrom(ReaderAt& r) { return {parseExifTIFF(readAt(r, 0, kTIFFHead)), {}}; }

exifRead rafExifFrom(ReaderAt& r) {
  exifRead out;
  unsigned char head[92];
  if (!r.readFull(head, sizeof head, 0) || std::memcmp(head, kRAFMagic.data(), kRAFMagic.size()) != 0) {
    out.err = errNoEmbeddedPreview();
    return out;
  }
  // The JPEG's offset is big-endian: bytes 0, 0, 0, 100 give 100. Widening before the shift keeps
  // a first byte of 0x80 or more from turning negative.
  int64_t start = int64_t(head[84]) << 24 | int64_t(head[85]) << 16 | int64_t(head[86]) << 8 | head[87];
  out.err = walkJPEG(r, start, [&](uint8_t m, int64_t body, int64_t len) -> Result<bool> {
    // Returning false moves on to the next segment, true ends the walk. An APP1 too short to hold
    // data after the six-byte Exif header is passed over unread.
    if (m != 0xE1 || len <= 7) return false;
    std::string payload(size_t(len), '\0');
    BD_TRY(r.readFull(payload.data(), payload.size(), body));
    if (std::string_view(payload).substr(0, 6) != kExifHeader) return false;
    out.info = parseExifTIFF(std::string_view(payload).substr(6));
    return true;
  });
  return out;
}

exifRead cr3ExifFrom(ReaderAt& r) {
  exifRead out;
  std::string head = readAt(r, 0, kCR3Head);
  if (auto b = cr3BoxPayload(head, "CMT1", 16)) {
    // Parsed into a separate exifInfo, so nothing else found through CMT1, such as a date, reaches
    // the result.
    exifInfo primary = parseExifTIFF(*b);
    out.info.Orient = primary.Orient;
    out.info.Make = primary.Make;
    out.info.Model = primary.Model;
  }
  // The first directory of CMT2 and CMT3 is itself the Exif or Canon one, so it goes straight to
  // its reader. A block that cannot be read leaves the facts as they were.
  auto firstDir = [](std::string_view block, auto apply) {
    auto t = newTIFFReader(block);
    if (!t) return;
    if (auto d = t->readIFD(t->firstIFD())) apply(*t, d->entries);
  };
  if (auto b = cr3BoxPayload(head, "CMT2", 16))
    firstDir(*b, [&](const tiffReader& t, const std::vector<ifdEntry>& e) { out.info.readExifIFD(t, e); });
  if (auto b = cr3BoxPayload(head, "CMT3", 16))
    firstDir(*b, [&](const tiffReader& t, const std::vector<ifdEntry>& e) { out.info.readCanonMakerNote(t, e); });
  return out;
}

exifRead cr3Exif(const std::string& path) { return withFile(path, cr3ExifFrom); }
exifRead rafExif(const std::string& path) { return withFile(path, rafExifFrom); }
exifRead tiffExif(const std::string& path) { return withFile(path, tiffExifFrom); }

}  // namespace brindlex
