/*
 * Gathers what is known about a photo and writes it into a finished JPEG as an XMP packet and as
 * IPTC keywords. exportFactsOf collects rating, keywords and original name from the file name and
 * the sidecars, and the caller fills in credits and identifiers. withExportMeta then builds both
 * payloads and has insertSegment splice them in behind the leading APPn segments, without touching
 * the picture data.
 */
#include "core/export/export_xmp.h"

#include <algorithm>
#include <set>

#include "core/cull/namespaces.h"
#include "core/cull/sidecars.h"
#include "core/library/name_grammar.h"
#include "core/media/clock.h"
#include "core/media/unicase.h"
#include "internal/base/files.h"
#include "internal/base/gofmt.h"
#include "internal/base/xml_text.h"

namespace brindlex {

namespace {

// The XMP standard's signature of a JPEG segment: its namespace name and a zero byte.
constexpr std::string_view kXmpSignature{"http://ns.adobe.com/xap/1.0/\0", 29};
// A segment's 16-bit length counts its own two bytes, so 65535 - 2 remain for the payload.
constexpr size_t kMaxPayload = 65533;
// IPTC keywords are cut to this many bytes (on a whole character, so that
// the UTF-8 that dataset 1:90 declares stays valid).
constexpr size_t kIptcKeywordLimit = 64;

// The extension matches in any case, so "a.XMP" counts; a name without a dot doesn't.
bool isSidecar(std::string_view path) {
  std::string name = baseName(path);
  auto dot = name.rfind('.');
  return dot != std::string::npos && asciiLower(std::string_view(name).substr(dot)) == ".xmp";
}

// Writes the value as it stands, so callers must pass text that is already escaped.
void attr(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  out += value;
  out += '"';
}

void be16(std::string& b, size_t v) {
  b += char((v >> 8) & 0xff);
  b += char(v & 0xff);
}

// The length field has 16 bits, so data must stay below 65536 bytes; the callers pass at most
// kIptcKeywordLimit.
void dataset(std::string& b, uint8_t record, uint8_t number, std::string_view data) {
  b += char(0x1C);
  b += char(record);
  b += char(number);
  be16(b, data.size());
  b += data;
}

}  // namespace

std::vector<std::string> cleanKeywords(const std::vector<std::string>& in) {
  std::vector<std::string> out;
  std::set<std::string> seen;  // folded forms: equalFold as a set
  for (const std::string& k : in) {
    if (k.empty()) continue;
    if (seen.insert(foldUnicode(k)).second) out.push_back(k);
  }
  // Byte order puts capitals before small letters: "Lion" comes before "ant".
  std::sort(out.begin(), out.end());
  return out;
}

int64_t exportRating(int64_t rating, const Votes& votes) {
  // Returning early on empty votes also keeps the division below from dividing by zero.
  if (rating != 0 || votes.empty()) return rating;
  // The mean rounded half up; wide enough that no sum of votes overflows.
  __int128 sum = 0;
  for (auto& [user, v] : votes) sum += v;
  __int128 n = __int128(votes.size());
  // Votes 4 and 5 give (9 + 1) / 2 = 5; votes 4, 4 and 5 give (13 + 1) / 3 = 4.
  return int64_t((sum + n / 2) / n);
}

exportFacts exportFactsOf(std::string_view stem, const std::vector<std::string>& paths, std::string_view source) {
  exportFacts f;
  SplitStem s = splitVotes(stem);
  f.Rating = exportRating(s.rating, s.votes);
  // Tags from the name go in first, so their spelling wins over a sidecar's that differs just in
  // case.
  std::vector<std::string> keywords = nameTags(s.base).tags;
  for (const std::string& p : paths) {
    if (!isSidecar(p)) continue;
    for (std::string& t : readTagsXMP(p)) keywords.push_back(std::move(t));
    // The first sidecar that names an original decides; later ones are still read for their
    // keywords.
    if (f.PreservedName.empty()) f.PreservedName = xmpOriginal(p);
  }
  if (f.PreservedName.empty()) f.PreservedName = baseName(source);
  f.Keywords = cleanKeywords(keywords);
  return f;
}

std::string xmpPacket(const exportFacts& f) {
  const creditsConf& c = f.Credits;
  // Decides both the namespace declaration and the element that uses it; a prefix without its
  // declaration would make the packet malformed.
  bool contact = !c.Email.empty() || !c.URL.empty();
  std::string x(kXmpSignature);
  x += "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>";
  x += "<x:xmpmeta";
  attr(x, "xmlns:x", kXmpMetaNS);
  x += "><rdf:RDF";
  attr(x, "xmlns:rdf", kRdfNS);
  x += "><rdf:Description";
  attr(x, "rdf:about", "");
  attr(x, "xmlns:xmp", kXmpNS);
  attr(x, "xmlns:dc", kDcNS);
  attr(x, "xmlns:xmpMM", kXmpMMNS);
  if (f.Rating > 0) attr(x, "xmp:Rating", std::to_string(std::min<int64_t>(f.Rating, 5)));
  attr(x, "xmp:CreatorTool", "Brindlex");
  attr(x, "xmpMM:PreservedFileName", xmlEscape(f.PreservedName));
  // Everything under the bdx prefix depends on ImageID: without it the version, serial number and
  // camera time are left out too.
  if (!f.ImageID.empty()) {
    // The identifiers are our own hex digits, written as they stand.
    attr(x, "xmlns:bdx", kBdxNS);
    attr(x, "xmpMM:DocumentID", "bdx:" + f.ImageID);
    attr(x, "xmpMM:InstanceID", "bdx:" + f.VersionID);
    attr(x, "bdx:ImageID", f.ImageID);
    attr(x, "bdx:Version", xmlEscape(f.Version));
    attr(x, "bdx:VersionID", f.VersionID);
    if (!f.DerivedFrom.empty()) attr(x, "bdx:DerivedFrom", f.DerivedFrom);
    if (!f.SerialNumber.empty()) attr(x, "bdx:SerialNumber", xmlEscape(f.SerialNumber));
    if (f.ShutterCount != 0) attr(x, "bdx:ShutterCount", std::to_string(f.ShutterCount));
    if (!f.CameraTime.empty()) attr(x, "bdx:CameraTime", xmlEscape(f.CameraTime));
    if (f.ClockOffset != 0) attr(x, "bdx:ClockOffset", fmtOffset(f.ClockOffset));
  }
  if (contact) attr(x, "xmlns:Iptc4xmpCore", kIptcCoreNS);
  x += '>';
  if (!c.Photographer.empty())
    x += "<dc:creator><rdf:Seq><rdf:li>" + xmlEscape(c.Photographer) + "</rdf:li></rdf:Seq></dc:creator>";
  if (!c.Copyright.empty())
    x += "<dc:rights><rdf:Alt><rdf:li xml:lang=\"x-default\">" + xmlEscape(c.Copyright) +
         "</rdf:li></rdf:Alt></dc:rights>";
  if (contact) {
    x += "<Iptc4xmpCore:CreatorContactInfo rdf:parseType=\"Resource\">";
    if (!c.Email.empty()) x += "<Iptc4xmpCore:CiEmailWork>" + xmlEscape(c.Email) + "</Iptc4xmpCore:CiEmailWork>";
    if (!c.URL.empty()) x += "<Iptc4xmpCore:CiUrlWork>" + xmlEscape(c.URL) + "</Iptc4xmpCore:CiUrlWork>";
    x += "</Iptc4xmpCore:CreatorContactInfo>";
  }
  if (!f.Keywords.empty()) {
    x += "<dc:subject><rdf:Bag>";
    for (const std::string& k : f.Keywords) x += "<rdf:li>" + xmlEscape(k) + "</rdf:li>";
    x += "</rdf:Bag></dc:subject>";
  }
  x += "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
  return x;
}

std::string iptcKeywords(const std::vector<std::string>& keywords) {
  if (keywords.empty()) return "";
  std::string data;
  dataset(data, 1, 90, "\x1B\x25\x47");  // coded character set: UTF-8
  for (const std::string& k : keywords) dataset(data, 2, 25, cutWholeChars(k, kIptcKeywordLimit));
  // The explicit length keeps the zero bytes inside the literal: 14 bytes of header, 4 of "8BIM",
  // 2 of resource number and 2 of empty name.
  std::string b("Photoshop 3.0\0" "8BIM\x04\x04\0\0", 22);
  size_t n = data.size();
  b += char((n >> 24) & 0xff);
  b += char((n >> 16) & 0xff);
  be16(b, n & 0xffff);
  b += data;
  // Resource data is padded to an even length, and the size written above doesn't count the pad
  // byte.
  if (n & 1) b += '\0';
  return b;
}

std::string insertSegment(std::string_view jpeg, uint8_t marker, std::string_view payload) {
  if (payload.empty() || payload.size() > kMaxPayload || jpeg.size() < 4) return std::string(jpeg);
  size_t pos = 2;
  while (jpeg.size() - pos >= 4 && uint8_t(jpeg[pos]) == 0xFF && uint8_t(jpeg[pos + 1]) >= 0xE0 &&
         uint8_t(jpeg[pos + 1]) <= 0xEF) {
    // The length excludes the two marker bytes, hence the 2: a length of 16 moves pos by 18.
    pos += 2 + ((size_t(uint8_t(jpeg[pos + 2])) << 8) | uint8_t(jpeg[pos + 3]));
    // Also keeps the unsigned subtraction in the loop condition from wrapping round.
    if (pos > jpeg.size()) return std::string(jpeg);
  }
  std::string out;
  out.reserve(jpeg.size() + payload.size() + 4);
  out.append(jpeg.substr(0, pos));
  out += char(0xFF);
  out += char(marker);
  be16(out, payload.size() + 2);
  out.append(payload);
  out.append(jpeg.substr(pos));
  return out;
}

std::string withExportMeta(std::string_view jpeg, const exportFacts& f) {
  // The XMP goes in first because each new segment lands behind the earlier ones. A packet too
  // large to fit comes back as the unchanged JPEG, and the keywords are still added.
  std::string withXmp = insertSegment(jpeg, 0xE1, xmpPacket(f));
  return insertSegment(withXmp, 0xED, iptcKeywords(f.Keywords));
}

}  // namespace brindlex
