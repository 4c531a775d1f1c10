// The facts a re-encoded picture of a photo carries besides its pixels:
// the photo's rating and keywords as the library holds them (its name and
// sidecars, or the state record of an immutable library), what other
// programs wrote into the file or its sidecar where the library has none,
// and the EXIF block, XMP packet and IPTC keywords built from them. The
// single export and the preset pictures of the multi-output run share it.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "core/export/export_xmp.h"
#include "core/media/exif_info.h"
#include "core/media/meta.h"

namespace brindlex {

class Library;

// exportFactsOf of the photo's name and sidecars, with the rating, votes
// and tags of its state record where the library keeps them there (the
// root pile of an immutable library), as the photo's item shows them.
exportFacts exportFactsOf(Library& lib, const std::string& folder, const std::string& stem,
                          const std::vector<std::string>& paths, std::string_view source);

// A rating and keywords that other programs wrote: XMP xmp:Rating and
// dc:subject, IPTC keywords.
struct foreignFacts {
  int64_t Rating = 0;  // 0 none (a rejection, -1, counts as none)
  std::vector<std::string> Keywords;  // in the order found, duplicates kept
};
// Of one XMP packet (a sidecar's text or the packet inside a JPEG); a
// packet that does not parse gives what was read before the fault.
foreignFacts xmpFacts(std::string_view packet);
// Of the XMP and Photoshop (IPTC) segments among the leading segments of a JPEG.
foreignFacts jpegFacts(std::string_view jpeg);
// The bytes of a JPEG up to its first segment that is not APPn or COM: where
// the file's metadata lies; empty when the bytes are no JPEG.
std::string leadingSegments(std::string_view jpeg);

// Gives f the rating and keywords other programs wrote, each only where f
// has none of its own: the photo's sidecars first, then the source file's
// own segments (head: its leading segments).
void keepForeignFacts(exportFacts& f, const std::vector<std::string>& paths, std::string_view head);

// What a picture written again is made from.
struct pictureOrigin {
  std::string folder, stem;
  std::vector<std::string> files;  // the photo's files, as Files lists them
  std::string src;                 // the decoded file
  bool hasRaw = false;             // the photo has a RAW file
  Meta facts;                      // of the source (the RAW's when the source has no time or size)
  exifInfo exif;                   // of the decoded source
  std::string head;                // the source's leading JPEG segments
};

// The encoded JPEG with the EXIF block, the XMP packet and the IPTC
// keywords of the photo; changed: the picture was cut or resized.
std::string withPictureMeta(Library& lib, std::string_view jpeg, const pictureOrigin& o, bool changed);
// The same facts in a PNG: the EXIF block as its eXIf chunk and the XMP
// packet (keywords included; PNG has no place for IPTC) as its iTXt chunk.
std::string withPictureMetaPNG(Library& lib, std::string_view png, const pictureOrigin& o, bool changed);

}  // namespace brindlex
