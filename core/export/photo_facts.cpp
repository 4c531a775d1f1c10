/*
 * Collects what an exported picture should say about itself and writes it into JPEG or PNG bytes.
 * buildMeta starts from the library's own facts, fills an empty rating or keyword list from XMP
 * sidecars and the source's leading segments, then adds credits, identifiers, time and position.
 * The two withPictureMeta functions put the result in as EXIF and XMP. The readers for XMP, IPTC
 * and JPEG segments take input from other programs, so they check lengths before reading and keep
 * what they had found when the data breaks off.
 */
#include "core/export/photo_facts.h"

#include <expat.h>
#include <zlib.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <optional>

#include "core/cull/sidecars.h"
#include "core/export/credits.h"
#include "core/export/export_exif.h"
#include "core/library/library.h"
#include "core/library/name_grammar.h"
#include "core/media/clock.h"
#include "core/media/formats.h"
#include "core/media/frame_exif.h"
#include "core/places/geo_guess.h"
#include "internal/base/files.h"
#include "internal/base/gofmt.h"
#include "internal/vfs/vfs.h"

namespace brindlex {

namespace {

// The explicit length keeps the closing zero byte, which is part of the signature; a view made
// from the plain literal would end before it.
constexpr std::string_view kXmpSig{"http://ns.adobe.com/xap/1.0/\0", 29};
constexpr std::string_view kPhotoshopSig{"Photoshop 3.0\0", 14};
// Names as expat gives them with namespace processing: URI, a blank, local name.
constexpr std::string_view kRatingName = "http://ns.adobe.com/xap/1.0/ Rating";
constexpr std::string_view kSubjectName = "http://purl.org/dc/elements/1.1/ subject";
constexpr std::string_view kLiName = "http://www.w3.org/1999/02/22-rdf-syntax-ns# li";
// Leading segments kept of a source: enough for every APPn segment a camera
// or a catalogue program writes, never the whole of a large file.
constexpr size_t kHeadLimit = size_t(1) << 20;

// Looks at the base name only, so a dot in a folder name does not count. "IMG.XMP" and
// "IMG.CR3.xmp" both match.
bool isXmpName(std::string_view path) {
  std::string name = baseName(path);
  auto dot = name.rfind('.');
  return dot != std::string::npos && asciiLower(std::string_view(name).substr(dot)) == ".xmp";
}

// XMP ratings are reals from -1 (rejected) to 5; 0 and below count as none.
int64_t ratingOf(std::string_view text) {
  std::string_view t = trimSpace(text);
  double v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The whole text must be a number, so "4 stars" gives 0. Writing the test as !(v > 0) also turns
  // NaN away.
  if (ec != std::errc() || end != t.data() + t.size() || !(v > 0)) return 0;
  // Rounded and then held within 1 to 5: "3.5" gives 4, "0.2" gives 1 and "9" gives 5.
  return std::min<int64_t>(5, std::max<int64_t>(1, int64_t(std::lround(v))));
}

// State for one parse, handed to expat as user data. A rating is taken from an attribute or from
// an element, keywords from list items inside the subject element.
struct xmpReader {
  XML_Parser parser = nullptr;
  foreignFacts out;
  int subjectDepth = 0;  // elements open inside dc:subject
  bool inRating = false, inLi = false;
  std::string text;

  static void start(void* p, const XML_Char* name, const XML_Char** attrs) {
    auto* r = static_cast<xmpReader*>(p);
    std::string_view n(name);
    // Attributes come as name and value in turn, ended by null. The first rating above zero wins;
    // a zero leaves room for a later one.
    for (const XML_Char** a = attrs; a && *a; a += 2)
      if (kRatingName == a[0] && r->out.Rating == 0) r->out.Rating = ratingOf(a[1]);
    if (r->subjectDepth > 0) {
      // Counts every element inside the subject: subject 1, its list 2, an item 3, and back to 0
      // when the subject closes. List items elsewhere in the packet are thus not taken for
      // keywords.
      r->subjectDepth++;
      if (n == kLiName) r->inLi = true, r->text.clear();
    } else if (n == kSubjectName) {
      r->subjectDepth = 1;
    } else if (n == kRatingName) {
      r->inRating = true, r->text.clear();
    }
  }
  static void end(void* p, const XML_Char* name) {
    auto* r = static_cast<xmpReader*>(p);
    std::string_view n(name);
    if (r->inRating && n == kRatingName) {
      // Judged only at the closing tag, when all pieces of the text have arrived.
      if (r->out.Rating == 0) r->out.Rating = ratingOf(r->text);
      r->inRating = false;
    }
    if (r->subjectDepth > 0) {
      if (r->inLi && n == kLiName) {
        std::string_view k = trimSpace(r->text);
        if (!k.empty()) r->out.Keywords.emplace_back(k);
        r->inLi = false;
      }
      r->subjectDepth--;
    }
  }
  // An XMP packet has no document type; one that brings its own entities is not read further.
  static void doctype(void* p, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    // XML_FALSE makes the stop final. A document type stands before the root element, so such a
    // packet yields no facts.
    XML_StopParser(static_cast<xmpReader*>(p)->parser, XML_FALSE);
  }
  static void chars(void* p, const XML_Char* s, int len) {
    auto* r = static_cast<xmpReader*>(p);
    // Expat may deliver one text in several calls, so the pieces are appended; assigning would
    // keep only the last.
    if (r->inRating || r->inLi) r->text.append(s, size_t(len));
  }
};

// IPTC texts without a declared character set may be Latin-1.
std::string asUTF8(std::string_view s) {
  // Valid UTF-8 passes unchanged. Otherwise every byte is read as Latin-1: 0xE9 becomes 0xC3 0xA9.
  if (validUTF8(s)) return std::string(s);
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x80) {
      out += char(c);
    } else {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Reads n bytes as a big-endian number: 0x01 0x02 gives 258. The caller must have checked that
// they exist, and n may be at most 4.
uint32_t be(std::string_view b, size_t at, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | uint8_t(b[at + i]);
  return v;
}

// Keywords (2:25) of an IPTC-IIM block.
void iptcKeywordsOf(std::string_view d, std::vector<std::string>& out) {
  size_t at = 0;
  // An entry starts with five bytes: the marker 0x1C, the record, the number and a two-byte
  // length.
  while (at + 5 <= d.size() && uint8_t(d[at]) == 0x1C) {
    uint8_t record = uint8_t(d[at + 1]), number = uint8_t(d[at + 2]);
    size_t len = be(d, at + 3, 2);
    at += 5;
    // With the top bit set the low bits give the size of the real length: 0x8004 means that the
    // next four bytes hold it. More than four would not fit the 32-bit result.
    if (len & 0x8000) {
      // An extended length: its own size in bytes follows.
      size_t k = len & 0x7FFF;
      if (k > 4 || at + k > d.size()) return;
      len = be(d, at, k);
      at += k;
    }
    // Subtracting keeps the test from overflowing, as at is never beyond the end here. Keywords
    // found before a cut-off entry are kept.
    if (len > d.size() - at) return;
    if (record == 2 && number == 25) {
      std::string k(trimSpace(d.substr(at, len)));
      if (!k.empty()) out.push_back(asUTF8(k));
    }
    at += len;
  }
}

// Image resources of a Photoshop segment, after its signature.
void photoshopKeywords(std::string_view p, std::vector<std::string>& out) {
  size_t at = 0;
  while (at + 12 <= p.size() && p.substr(at, 4) == "8BIM") {
    uint32_t id = be(p, at + 4, 2);
    size_t nameLen = uint8_t(p[at + 6]);
    // The length byte and the name together take an even number of bytes: a name of 0 takes 2, of
    // 3 takes 4 and of 4 takes 6.
    size_t nameField = (1 + nameLen + 1) & ~size_t(1);  // padded to an even size
    size_t sizeAt = at + 6 + nameField;
    if (sizeAt + 4 > p.size()) return;
    size_t size = be(p, sizeAt, 4);
    size_t dataAt = sizeAt + 4;
    if (size > p.size() - dataAt) return;
    if (id == 0x0404) iptcKeywordsOf(p.substr(dataAt, size), out);
    // Data of odd size is followed by one padding byte that the size does not count.
    at = dataAt + size + (size & 1);
  }
}

// fn(marker, payload) for each segment before the first that is not APPn or COM.
template <typename Fn>
size_t eachLeadingSegment(std::string_view j, Fn fn) {
  // Returns the offset where the walk stopped, or 0 when the bytes do not start as a JPEG.
  if (j.size() < 4 || uint8_t(j[0]) != 0xFF || uint8_t(j[1]) != 0xD8) return 0;
  size_t at = 2;
  while (at + 4 <= j.size() && uint8_t(j[at]) == 0xFF) {
    uint8_t m = uint8_t(j[at + 1]);
    if (!((m >= 0xE0 && m <= 0xEF) || m == 0xFE)) break;
    size_t len = be(j, at + 2, 2);
    // The length includes its own two bytes, so below 2 it is invalid and len - 2 would wrap
    // around. A length of 16 means 14 bytes of payload and a step of 18.
    if (len < 2 || at + 2 + len > j.size()) break;
    fn(m, j.substr(at + 4, len - 2));
    at += 2 + len;
  }
  return at;
}

}  // namespace

foreignFacts xmpFacts(std::string_view packet) {
  xmpReader r;
  // The blank given here joins URI and local name, and must match the one in the name constants
  // above.
  XML_Parser p = XML_ParserCreateNS("UTF-8", ' ');
  if (!p) return r.out;
  r.parser = p;
  XML_SetUserData(p, &r);
  XML_SetElementHandler(p, &xmpReader::start, &xmpReader::end);
  XML_SetCharacterDataHandler(p, &xmpReader::chars);
  XML_SetStartDoctypeDeclHandler(p, &xmpReader::doctype);
  XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
  // Trailing padding or a second packet after the root element is not an error worth more than what was read.
  (void)XML_Parse(p, packet.data(), int(std::min<size_t>(packet.size(), INT32_MAX)), 1);
  XML_ParserFree(p);
  return r.out;
}

// Several segments may carry facts: the first rating above zero wins and the keywords of all of
// them are gathered, repeats included.
foreignFacts jpegFacts(std::string_view jpeg) {
  foreignFacts out;
  eachLeadingSegment(jpeg, [&](uint8_t m, std::string_view payload) {
    // APP1 also carries EXIF, so the marker alone does not tell; the signature decides.
    if (m == 0xE1 && payload.substr(0, kXmpSig.size()) == kXmpSig) {
      foreignFacts x = xmpFacts(payload.substr(kXmpSig.size()));
      if (out.Rating == 0) out.Rating = x.Rating;
      out.Keywords.insert(out.Keywords.end(), x.Keywords.begin(), x.Keywords.end());
    } else if (m == 0xED && payload.substr(0, kPhotoshopSig.size()) == kPhotoshopSig) {
      photoshopKeywords(payload.substr(kPhotoshopSig.size()), out.Keywords);
    }
  });
  return out;
}

std::string leadingSegments(std::string_view jpeg) {
  size_t end = eachLeadingSegment(jpeg, [](uint8_t, std::string_view) {});
  // The limit may cut through a segment. A later walk over this head stops in front of the cut
  // one, as its length runs past the end.
  return std::string(jpeg.substr(0, std::min(end, kHeadLimit)));
}

// Fills gaps only: a rating or keyword list that Brindlex already has is not changed. Sidecars go
// before the picture's own segments, so with 4 in the sidecar and 2 in the JPEG the rating is 4,
// while keywords from both are joined.
void keepForeignFacts(exportFacts& f, const std::vector<std::string>& paths, std::string_view head) {
  if (f.Rating > 0 && !f.Keywords.empty()) return;
  foreignFacts found;
  for (const std::string& p : paths) {
    if (!isXmpName(p)) continue;
    auto text = vfs::ReadFile(p);
    if (!text.ok()) continue;
    foreignFacts x = xmpFacts(*text);
    if (found.Rating == 0) found.Rating = x.Rating;
    found.Keywords.insert(found.Keywords.end(), x.Keywords.begin(), x.Keywords.end());
  }
  foreignFacts own = jpegFacts(head);
  if (found.Rating == 0) found.Rating = own.Rating;
  found.Keywords.insert(found.Keywords.end(), own.Keywords.begin(), own.Keywords.end());
  if (f.Rating == 0) f.Rating = found.Rating;
  if (f.Keywords.empty()) f.Keywords = cleanKeywords(found.Keywords);
}

// Starts from the facts that the other overload gives, then lets the state record replace rating
// and keywords. This applies only to an immutable library and an empty folder name.
exportFacts exportFactsOf(Library& lib, const std::string& folder, const std::string& stem,
                          const std::vector<std::string>& paths, std::string_view source) {
  exportFacts f = exportFactsOf(stem, paths, source);
  // Where the item takes its rating, votes and tags from the state record.
  if (!lib.immutable || !folder.empty()) return f;
  std::optional<stateRec> rec;
  bool eventMode = false;
  {
    // The lock covers the scan, the record and the event flag; the rest works on copies after it
    // is released.
    std::lock_guard lock(lib.mu);
    auto groups = lib.scanGroups(folder);
    auto g = groups.find(stem);
    if (g == groups.end()) return f;
    rec = lib.stateGet(g->second);
    eventMode = !lib.event.empty();
  }
  if (!rec && !eventMode) return f;
  SplitStem s = splitVotes(stem);
  // In event mode the rating and votes in the file name are ignored, even when there is no record
  // to replace them.
  int64_t rating = eventMode ? 0 : s.rating;
  Votes votes = eventMode ? Votes{} : s.votes;
  std::vector<std::string> tags;
  if (rec) {
    // Outside event mode a record's zero or empty value does not override the name: name 3 and
    // record 0 stay 3. In event mode the record decides, so the same pair gives 0.
    if (rec->Rating > 0 || eventMode) rating = rec->Rating;
    if (!rec->votes.empty() || eventMode) votes = rec->votes;
    tags = rec->Tags;
  }
  f.Rating = exportRating(rating, votes);
  std::vector<std::string> keywords = nameTags(s.base).tags;
  keywords.insert(keywords.end(), tags.begin(), tags.end());
  f.Keywords = cleanKeywords(keywords);
  return f;
}

namespace {

// The facts of a picture written again and its EXIF block.
struct builtMeta {
  exportFacts facts;
  std::string exif;  // "Exif\0\0" and the TIFF structure
};

// The order matters: the image's identifier is needed for the version identifiers, and the credits
// must be set before the position and the EXIF block are made.
builtMeta buildMeta(Library& lib, const pictureOrigin& o, bool changed) {
  const exifInfo& ex = o.exif;
  const Meta& facts = o.facts;
  exportFacts ef = exportFactsOf(lib, o.folder, o.stem, o.files, o.src);
  keepForeignFacts(ef, o.files, o.head);
  ef.Credits = effectiveCredits(std::chrono::system_clock::now());
  int64_t off = clockOffset(facts.Cam, facts.T);
  ef.ImageID = imageIDOf(ex.Serial, ex.Shutter, ex.DTO, ex.SubSec, ef.PreservedName);
  const Format* srcFmt = formatOf(o.src);
  // A RAW source is asked first, so the changed flag makes no difference to it. A changed picture
  // names the camera's JPEG as its parent, an unchanged one the RAW if there is one.
  if (srcFmt && srcFmt->Kind == Kind::RAW) {
    ef.Version = "rawJPG";
    ef.DerivedFrom = versionIDOf(ef.ImageID, "raw");
  } else if (changed) {
    ef.Version = "cropJPG";
    ef.DerivedFrom = versionIDOf(ef.ImageID, "cameraJPG");
  } else {
    ef.Version = "cameraJPG";
    if (o.hasRaw) ef.DerivedFrom = versionIDOf(ef.ImageID, "raw");
  }
  ef.VersionID = versionIDOf(ef.ImageID, ef.Version);
  ef.SerialNumber = ex.Serial;
  ef.ShutterCount = ex.Shutter;
  ef.CameraTime = ex.DTO;
  // The facts keep the camera's own time and the offset apart, while the EXIF block below gets the
  // time already shifted.
  ef.ClockOffset = off;
  bool hasPos = false;
  double lat = 0, lon = 0;
  // When the credits ask for no location, neither a recorded nor a guessed position is looked up.
  if (!ef.Credits.NoLocation) {
    // A position of exactly 0, 0 counts as none, so the positions kept for the source's folder are
    // tried instead.
    if (facts.Geo == "gps" && !(facts.Lat == 0 && facts.Lon == 0)) {
      hasPos = true, lat = facts.Lat, lon = facts.Lon;
    } else if (auto gs = geoOf(dirName(o.src))) {
      auto it = gs->find(o.stem);
      if (it != gs->end()) hasPos = true, lat = it->second.Lat, lon = it->second.Lon;
    }
  }
  std::string block = exportExif(ex.Make, ex.Model, shiftDTO(ex.DTO, off), ex.SubSec,
                                 "Exported by Brindlex from " + baseName(o.src), ef.Credits.Photographer,
                                 ef.Credits.Copyright, ef.VersionID, ex.Serial, hasPos, lat, lon);
  // The block was finished first because it reads the credits and version from ef, which is moved
  // away here.
  return {std::move(ef), std::move(block)};
}

void put32(std::string& b, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b += char((v >> shift) & 0xff);
}

std::string pngChunk(std::string_view type, std::string_view data) {
  std::string c;
  put32(c, uint32_t(data.size()));
  c += type;
  c += data;
  // The CRC covers type and data but not the length, hence the skip of four bytes; the length in
  // turn counts the data alone.
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(c.data() + 4), uInt(c.size() - 4));
  put32(c, uint32_t(crc));
  return c;
}

}  // namespace

std::string withPictureMeta(Library& lib, std::string_view jpeg, const pictureOrigin& o, bool changed) {
  builtMeta m = buildMeta(lib, o, changed);
  return withExportMeta(insertAPP1(jpeg, m.exif), m.facts);
}

std::string withPictureMetaPNG(Library& lib, std::string_view png, const pictureOrigin& o, bool changed) {
  // The signature, then IHDR (length, type, 13 bytes, CRC): the new chunks follow it, before any picture data.
  constexpr size_t kAfterIHDR = 8 + 4 + 4 + 13 + 4;
  // Anything too short or without IHDR at this place is returned unchanged, with no metadata
  // added.
  if (png.size() < kAfterIHDR || png.substr(12, 4) != "IHDR") return std::string(png);
  builtMeta m = buildMeta(lib, o, changed);
  std::string out(png.substr(0, kAfterIHDR));
  // eXIf holds the bare TIFF structure, so the six bytes "Exif\0\0" that a JPEG needs are left
  // out.
  out += pngChunk("eXIf", std::string_view(m.exif).substr(6));
  // The signature belongs to the JPEG segment; in PNG the keyword of the iTXt chunk takes its
  // place.
  std::string packet = xmpPacket(m.facts).substr(kXmpSig.size());
  // iTXt: keyword, no compression, no language, no translated keyword, the text.
  out += pngChunk("iTXt", std::string("XML:com.adobe.xmp\0\0\0\0\0", 22) + packet);
  out += png.substr(kAfterIHDR);
  return out;
}

}  // namespace brindlex
