// Maker notes of every kind placed in an EXIF block, and each focus reader
// on raw tag data. Input: a selector byte, then the note's bytes.
#include <string>

#include "core/media/exif_info.h"
#include "core/media/maker_note_fixtures.h"

using namespace brindlex;
using namespace brindlex::testutil;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const makes[] = {"NIKON CORPORATION", "SONY", "FUJIFILM", "OLYMPUS", "Canon", "Leica"};
  // One byte steers three things: its top bit the byte order, its remainder by 6 the make, and its
  // remainder by 9 the orientation, 0 included.
  uint8_t sel = data[0];
  bool big = sel & 0x80;
  std::string note(reinterpret_cast<const char*>(data) + 1, size - 1);
  TiffBuilder t(big);
  // The callback ignores the offset and returns the same bytes on both calls, so exifWithNote's
  // size check holds.
  std::string block = exifWithNote(big, {t.ascii(271, makes[sel % 6]), t.ascii(272, "X"), t.shortv(274, sel % 9)},
                                   {t.longv(40962, 6000), t.longv(40963, 4000)}, [&](uint32_t) { return note; });
  exifInfo x = parseExifTIFF(block);
  (void)x.finish(6000, 4000, x.Orient);
  (void)parseExifTIFF(note);

  // This reader holds a bare header and only lends its byte order to the calls below.
  auto r = newTIFFReader(big ? std::string_view("MM\0*\0\0\0\x08", 8) : std::string_view("II*\0\x08\0\0\0", 8));
  exifInfo y;
  // Without a pixel size fujiFocusPixel would return before it looked at the data.
  y.pixW = 6000;
  y.pixH = 4000;
  y.nikonAFInfo2(*r, note);
  y.sonyFocusLocation(*r, note);
  y.fujiFocusPixel(*r, note);
  y.canonAFInfo2(*r, note);
  (void)nikonAFBlockOK(*r, note);
  if (auto nr = newTIFFReader(note))
    if (auto dir = nr->readIFD(nr->firstIFD())) {
      // Entries are passed whatever their tag, so the reader meets other types and counts too.
      for (const ifdEntry& e : dir->entries) y.olympusAFPoint(*nr, e);
      y.readCanonMakerNote(*nr, dir->entries);
    }
  (void)y.finish(6000, 4000, 6);
  return 0;
}
