// What each fuzz target feeds its parser, shared with the test that replays
// the saved inputs (seeds and past crashes) under the normal test run.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/media/bmff.h"
#include "core/media/camera.h"
#include "core/media/exif_dirs.h"
#include "core/media/heif_exif.h"
#include "core/media/jpeg_preview.h"
#include "core/media/tiff.h"
#include "core/media/video_info.h"
#include "core/media/video_meta.h"

namespace brindlex::fuzz {

// Reads each entry through every accessor whatever its declared type, so that mismatched types and
// counts reach them all. Results are dropped: a run fails only by crashing or by tripping a
// sanitizer.
inline void touchDir(const std::optional<exifDir>& d) {
  if (!d) return;
  for (const ifdEntry& e : d->entries) {
    (void)d->r.bytes(e);
    (void)d->r.str(e);
    (void)d->r.uint(e);
    (void)d->r.rational(e, 0);
    (void)d->r.rational(e, e.Count > 0 ? e.Count - 1 : 0);
  }
  (void)d->r.orientation();
}

inline void touchDirs(const exifDirs& d) {
  touchDir(d.primary);
  touchDir(d.exif);
  touchDir(d.gps);
  (void)shortModel(d.str0(271), d.str0(272));
  (void)shotID(shortModel(d.str0(271), d.str0(272)), d.strE(42033), d.intE(34855).value_or(0), d.strE(36867),
               d.strE(37521));
  (void)d.ratE(33434);
  (void)d.gpsCoord(2, 1);
  (void)d.gpsCoord(4, 3);
}

inline void tiff(const uint8_t* data, size_t size) {
  exifDirs d;
  d.fromTIFF(std::string(reinterpret_cast<const char*>(data), size));
  touchDirs(d);
}

inline void exifDirsOf(const uint8_t* data, size_t size) {
  if (size == 0) return;
  // The first input byte picks the extension and the rest is the file: 8 % 6 = 2 gives "raf".
  // Reordering or resizing this list sends saved inputs to other parsers.
  static const char* const exts[] = {"jpg", "heic", "raf", "cr3", "nef", "crm"};
  MemReader r(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  touchDirs(readExifDirsFrom(r, exts[data[0] % 6]));
  (void)jpegExifTIFF(r, 0);
}

inline void jpegPreview(const uint8_t* data, size_t size) {
  if (size < 2) return;
  // Two leading bytes give a long side from 0 to 4999; 0x1388 is 5000 and wraps to 0.
  int longSide = (data[0] << 8 | data[1]) % 5000;
  std::string bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
  MemReader r(bytes);
  auto p = jpegPreviewFrom(r, longSide);
  // The remainder runs from 0 to 9, so orientations outside EXIF's 1 to 8 are tried too.
  if (p) (void)withOrientation(p->Data, longSide % 10);
  (void)jpegSizeAt(r, 0);
  (void)withOrientation(bytes, data[0] % 10);
}

inline void heifExif(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  MemReader r(bytes);
  heicExif h = heicExifTIFFFrom(r);
  // An extracted block goes on through the TIFF target, so one HEIF input exercises both parsers.
  if (h.err.ok()) tiff(reinterpret_cast<const uint8_t*>(h.TIFF.data()), h.TIFF.size());
  (void)ilocExtent(bytes, 1);
  // Each top-level box is read as if it held child boxes, whatever its type.
  for (const bmffBox& b : bmffBoxes(r, 0, r.size())) (void)bmffBoxes(r, b.Body, b.end());
}

inline void videoInfoOf(const uint8_t* data, size_t size) {
  MemReader r(std::string(reinterpret_cast<const char*>(data), size));
  auto v = parseVideoFrom(r);
  if (!v) return;
  Meta m = videoMetaOf(*v);
  (void)m.String();
  (void)codecText(*v);
  for (const vjpeg& j : v->jpegs) (void)readAt(r, j.Off, j.Len);
}

}  // namespace brindlex::fuzz
