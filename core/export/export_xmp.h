// The XMP packet and the Photoshop (IPTC) segment of a re-encoded export:
// rating, credits, identifiers and keywords, so that catalogue programs
// reading either standard see the same facts.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/export/credits.h"
#include "core/library/name_grammar.h"

namespace brindlex {

struct exportFacts {
  int64_t Rating = 0;  // 0 none; written capped at 5
  std::vector<std::string> Keywords;  // without duplicates, sorted
  std::string PreservedName;          // the photo's original file name
  creditsConf Credits;                // the credits in force
  std::string ImageID;
  std::string Version;  // "rawJPG", "cropJPG" or "cameraJPG"
  std::string VersionID;
  std::string DerivedFrom;  // the ancestor's version identifier, or empty
  std::string SerialNumber;
  uint32_t ShutterCount = 0;  // 0 unknown
  std::string CameraTime;     // the original date-time as the camera recorded it
  int64_t ClockOffset = 0;    // ms
};

// The photo's own facts: rating (the mean of the votes without one of its
// own), keywords from its name and its sidecars, and the original name.
// The other fields stay empty. A sidecar that can't be read adds nothing.
exportFacts exportFactsOf(std::string_view stem, const std::vector<std::string>& paths, std::string_view source);
// The photo's own rating, or without one the mean of its votes rounded half up.
int64_t exportRating(int64_t rating, const Votes& votes);
// Keywords without empty ones, the first of those equal but for case kept,
// sorted by bytes.
std::vector<std::string> cleanKeywords(const std::vector<std::string>& in);

// The APP1 payload: the XMP signature and the packet, on one line.
std::string xmpPacket(const exportFacts& f);
// The APP13 payload holding the keywords as IPTC datasets; empty without keywords.
std::string iptcKeywords(const std::vector<std::string>& keywords);
// The JPEG with one new segment after its leading APPn segments; unchanged
// for an empty payload, one too large for a segment, or a JPEG whose
// segments run past its end.
std::string insertSegment(std::string_view jpeg, uint8_t marker, std::string_view payload);
// The JPEG with the XMP segment, then the Photoshop segment.
std::string withExportMeta(std::string_view jpeg, const exportFacts& f);

}  // namespace brindlex
