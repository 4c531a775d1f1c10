// The XMP packet and IPTC keywords of exported pictures: the photo's facts,
// the segments' bytes, and exiftool and xmllint reading the result of the
// whole chain (encoder, EXIF block, XMP, Photoshop).
#include "core/export/export_xmp.h"

#include <gtest/gtest.h>

#include "core/cull/sidecars.h"
#include "core/export/export_exif.h"
#include "core/export/export_meta_testutil.h"
#include "core/media/frame_exif.h"

namespace brindlex {
namespace {

using exporttest::exiftoolTags;
using exporttest::leadingMarkers;
using exporttest::run;
using testing::TempDir;
using testing::touch;

// The explicit length keeps the closing zero byte, which a plain C string would lose.
const std::string kSig("http://ns.adobe.com/xap/1.0/\0", 29);

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// The IPTC datasets of a Photoshop payload as (record:dataset, data).
std::vector<std::pair<std::string, std::string>> datasets(const std::string& ps) {
  std::vector<std::pair<std::string, std::string>> out;
  // The fixed 22 bytes come first, then a four-byte size at offsets 22 to 25, so the datasets
  // start at 26.
  EXPECT_EQ(ps.substr(0, 26 - 4), std::string("Photoshop 3.0\0" "8BIM\x04\x04\0\0", 22));
  size_t n = size_t(uint8_t(ps[22])) << 24 | size_t(uint8_t(ps[23])) << 16 | size_t(uint8_t(ps[24])) << 8 |
             uint8_t(ps[25]);
  // The size leaves out the pad byte that follows an odd amount of data.
  EXPECT_EQ(ps.size(), 26 + n + (n & 1));
  if (n & 1) {
    EXPECT_EQ(ps.back(), '\0');
  }
  // Each dataset has a five-byte header. The bound is the stated size and not the payload's end,
  // so a pad byte isn't taken for a dataset.
  for (size_t at = 26; at + 5 <= 26 + n;) {
    EXPECT_EQ(uint8_t(ps[at]), 0x1C);
    size_t len = size_t(uint8_t(ps[at + 3])) << 8 | uint8_t(ps[at + 4]);
    out.emplace_back(std::to_string(uint8_t(ps[at + 1])) + ":" + std::to_string(uint8_t(ps[at + 2])),
                     ps.substr(at + 5, len));
    at += 5 + len;
  }
  return out;
}

TEST(ExportFacts, RatingsKeywordsAndPreservedName) {
  TempDir t;
  std::string side = t / "IMG_1.xmp", upper = t / "IMG_1.XMP", other = t / "IMG_1.xml";
  // Holds an empty tag and two spellings of one word, which cleanKeywords has to drop or merge.
  // The two sidecar names differ just in case, so the test relies on a file system that tells them
  // apart.
  ASSERT_TRUE(xmpSetAttrs(side, {{"brindlex:Tags", "lion,ant,,ANT"}}, {}).ok());
  ASSERT_TRUE(xmpSetAttrs(upper, {{"brindlex:Tags", "zebra,Éclair"}}, {}).ok());
  ASSERT_TRUE(xmpAddOriginal(upper, "DSC_0001.JPG", "/cards").ok());
  // Carries a tag attribute under another extension: "nope" would show up among the keywords if
  // the file were read as a sidecar.
  touch(other, "<not a sidecar brindlex:Tags=\"nope\"/>");
  struct row {
    const char* name;
    std::string stem;
    std::vector<std::string> paths;
    std::string source;
    int64_t rating;
    std::vector<std::string> keywords;
    std::string preserved;
  };
  // The huge votes add up to 2^64 - 2, too much for int64_t; adding 1 and halving gives INT64_MAX
  // again. In the row with "Lion" the tag in the name comes before the sidecar's "lion", so the
  // capital spelling is kept and sorts ahead of "ant".
  const row rows[] = {
      {"own rating", "IMG_1__7", {}, "/in/IMG_1__7.jpg", 7, {}, "IMG_1__7.jpg"},
      {"votes 4 and 5", "IMG_1__ann4__bob5", {}, "/in/a.jpg", 5, {}, "a.jpg"},
      {"votes 4, 4 and 5", "IMG_1__ann4__bob4__cy5", {}, "/in/a.jpg", 4, {}, "a.jpg"},
      {"own rating over votes", "IMG_1__2__ann5", {}, "/in/a.jpg", 2, {}, "a.jpg"},
      {"huge votes", "IMG_1__ann9223372036854775807__bob9223372036854775807", {}, "a.jpg", INT64_MAX, {}, "a.jpg"},
      {"no rating", "IMG_1", {}, "/in/IMG_1.jpg", 0, {}, "IMG_1.jpg"},
      {"Lion, lion, ant", "IMG_1_Lion___3", {t / "IMG_1.jpg", side, other}, "/in/IMG_1.jpg", 3, {"Lion", "ant"},
       "IMG_1.jpg"},
      {"both sidecars, the name from the second", "IMG_1_Lion_", {side, upper}, "/in/x.jpg", 0,
       {"Lion", "ant", "zebra", "Éclair"}, "DSC_0001.JPG"},
      {"a missing sidecar adds nothing", "IMG_1", {t / "gone.xmp"}, "/in/IMG_1.jpg", 0, {}, "IMG_1.jpg"},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.name);
    exportFacts f = exportFactsOf(c.stem, c.paths, c.source);
    EXPECT_EQ(f.Rating, c.rating);
    EXPECT_EQ(f.Keywords, c.keywords);
    EXPECT_EQ(f.PreservedName, c.preserved);
    // exportFactsOf leaves the identifiers and credits for its caller to fill in.
    EXPECT_TRUE(f.ImageID.empty() && f.Credits == creditsConf{});
  }
}

TEST(ExportFacts, TheSamePreservedNameGivesTheSameImage) {
  TempDir t;
  // One camera picture exported twice under new names: both sidecars keep
  // its original name, so both exports name the same image.
  ASSERT_TRUE(xmpAddOriginal(t / "2024-05-06_a.xmp", "IMG_0042.CR3", "/card").ok());
  ASSERT_TRUE(xmpAddOriginal(t / "Beach_b.xmp", "IMG_0042.CR3", "/card").ok());
  exportFacts a = exportFactsOf("2024-05-06_a", {t / "2024-05-06_a.jpg", t / "2024-05-06_a.xmp"},
                                t / "2024-05-06_a.jpg");
  // The stem carries a rating while the sidecar's name doesn't; the original name is read from the
  // path passed in, so that difference plays no part.
  exportFacts b = exportFactsOf("Beach_b__4", {t / "Beach_b__4.jpg", t / "Beach_b.xmp"}, t / "Beach_b__4.jpg");
  ASSERT_EQ(a.PreservedName, "IMG_0042.CR3");
  ASSERT_EQ(b.PreservedName, "IMG_0042.CR3");
  std::string idA = imageIDOf("S1", 9, "2024:05:06 10:11:12", "5", a.PreservedName);
  EXPECT_EQ(idA, imageIDOf("S1", 9, "2024:05:06 10:11:12", "5", b.PreservedName));
  // The present file name gives another identifier, so the equality above does rest on the
  // preserved name.
  EXPECT_NE(idA, imageIDOf("S1", 9, "2024:05:06 10:11:12", "5", "2024-05-06_a.jpg"));
}

// Fills every field, so that each optional part of the packet is written. Quotes, ampersands,
// angle brackets and letters outside ASCII exercise the escaping.
exportFacts fullFacts() {
  exportFacts f;
  f.Rating = 4;
  // Already in the order cleanKeywords would give, since the packet lists keywords as it finds
  // them.
  f.Keywords = {"Lion", "ant", "Zürich & <Co>"};
  f.PreservedName = "IMG_0001.CR3";
  f.Credits = {"© 2026 Ann & Co", "Ann \"AL\" Lee", "ann@example.com", "https://ann.example/?a=1&b=2", false};
  f.ImageID = imageIDOf("012345", 1234, "2024:05:06 10:11:12", "37", f.PreservedName);
  f.Version = "cropJPG";
  f.VersionID = versionIDOf(f.ImageID, "cropJPG");
  f.DerivedFrom = versionIDOf(f.ImageID, "cameraJPG");
  f.SerialNumber = "012345";
  f.ShutterCount = 1234;
  f.CameraTime = "2024:05:06 10:11:12";
  // -90.5 seconds, which the packet shows rounded as "-1m31s".
  f.ClockOffset = -90500;
  return f;
}

TEST(ExportXmp, ExiftoolReadsTheWholeChain) {
  TempDir t;
  exportFacts f = fullFacts();
  std::string exif = exportExif("Canon", "EOS R5", "2024:05:06 10:10:42", "37",
                                "Exported by Brindlex from IMG_0001.CR3",
                                f.Credits.Photographer, f.Credits.Copyright, f.VersionID, "012345", false, 0, 0);
  // Runs with and without a JFIF segment, because the new segments have to go behind one that is
  // already there.
  for (bool app0 : {false, true}) {
    SCOPED_TRACE(app0 ? "behind APP0" : "no APP0");
    std::string jpeg = exporttest::smallJPEG();
    if (app0) jpeg = exporttest::withAPP0(jpeg);
    // The EXIF block goes in first, so the two 0xE1 markers expected below are EXIF and then XMP,
    // followed by 0xED for the keywords.
    std::string out = withExportMeta(insertAPP1(jpeg, exif), f);
    EXPECT_EQ(leadingMarkers(out), app0 ? (std::vector<int>{0xD8, 0xE0, 0xE1, 0xE1, 0xED})
                                         : (std::vector<int>{0xD8, 0xE1, 0xE1, 0xED}));
    auto tags = exiftoolTags(t, out);
    const std::pair<const char*, std::string> want[] = {
        {"IFD0:Make", "Canon"},
        {"ExifIFD:ImageUniqueID", f.VersionID},
        {"XMP-xmp:Rating", "4"},
        {"XMP-xmp:CreatorTool", "Brindlex"},
        {"XMP-xmpMM:PreservedFileName", "IMG_0001.CR3"},
        {"XMP-xmpMM:DocumentID", "bdx:" + f.ImageID},
        {"XMP-xmpMM:InstanceID", "bdx:" + f.VersionID},
        {"XMP-bdx:ImageID", f.ImageID},
        {"XMP-bdx:Version", "cropJPG"},
        {"XMP-bdx:VersionID", f.VersionID},
        {"XMP-bdx:DerivedFrom", f.DerivedFrom},
        {"XMP-bdx:SerialNumber", "012345"},
        {"XMP-bdx:ShutterCount", "1234"},
        {"XMP-bdx:CameraTime", "2024:05:06 10:11:12"},
        {"XMP-bdx:ClockOffset", "-1m31s"},
        {"XMP-dc:Creator", "Ann \"AL\" Lee"},
        {"XMP-dc:Rights", "© 2026 Ann & Co"},
        {"XMP-dc:Subject", "Lion|ant|Zürich & <Co>"},
        {"XMP-iptcCore:CreatorWorkEmail", "ann@example.com"},
        {"XMP-iptcCore:CreatorWorkURL", "https://ann.example/?a=1&b=2"},
        // The escape byte shows as "." without conversion.
        {"IPTC:CodedCharacterSet", ".%G"},
        {"IPTC:Keywords", "Lion|ant|Zürich & <Co>"},
    };
    // Looking up a missing tag yields an empty string, which fails against the wanted values, as
    // none of them is empty.
    for (auto& [k, v] : want) EXPECT_EQ(tags[k], v) << k;
    // exiftool reports damaged or misplaced metadata as a warning tag, so its absence checks the
    // structure as well as the values.
    EXPECT_EQ(tags.count("ExifTool:Warning"), 0u) << tags["ExifTool:Warning"];

    // The packet as exiftool extracts it is well-formed XML.
    touch(t / "x.jpg", out);
    auto x = run({"exiftool", "-xmp", "-b", t / "x.jpg"});
    // The signature belongs to the segment and not to the XML, so its 29 bytes are cut off before
    // comparing.
    EXPECT_EQ(x.out, xmpPacket(f).substr(29));
    touch(t / "p.xmp", x.out);
    // With --noout xmllint prints no document, and its exit code tells whether the text parsed.
    auto lint = run({"xmllint", "--noout", t / "p.xmp"});
    EXPECT_EQ(lint.exitCode, 0) << lint.err;
  }
}

TEST(ExportXmp, PacketParts) {
  exportFacts f = fullFacts();
  std::string p = xmpPacket(f);
  ASSERT_EQ(p.substr(0, 29), kSig);
  p = p.substr(29);
  // The packet has to stay on one line without doubled spaces; a stray separator between two
  // attributes would show here.
  EXPECT_EQ(p.find_first_of("\n\r\t"), std::string::npos);
  EXPECT_EQ(p.find("  "), std::string::npos);
  // The parts in their order.
  const std::string parts[] = {
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>",
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">",
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">",
      "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\"",
      " xmp:Rating=\"4\" xmp:CreatorTool=\"Brindlex\" xmpMM:PreservedFileName=\"IMG_0001.CR3\"",
      " xmlns:bdx=\"https://ns.brindlex.app/bdx/1.0/\" xmpMM:DocumentID=\"bdx:" + f.ImageID + "\"",
      " bdx:ClockOffset=\"-1m31s\" xmlns:Iptc4xmpCore=\"http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/\">",
      "<dc:creator><rdf:Seq><rdf:li>Ann &#34;AL&#34; Lee</rdf:li></rdf:Seq></dc:creator>",
      "<dc:rights><rdf:Alt><rdf:li xml:lang=\"x-default\">© 2026 Ann &amp; Co</rdf:li></rdf:Alt></dc:rights>",
      "<Iptc4xmpCore:CreatorContactInfo rdf:parseType=\"Resource\"><Iptc4xmpCore:CiEmailWork>ann@example.com"
      "</Iptc4xmpCore:CiEmailWork><Iptc4xmpCore:CiUrlWork>https://ann.example/?a=1&amp;b=2</Iptc4xmpCore:CiUrlWork>"
      "</Iptc4xmpCore:CreatorContactInfo>",
      "<dc:subject><rdf:Bag><rdf:li>Lion</rdf:li><rdf:li>ant</rdf:li><rdf:li>Zürich &amp; &lt;Co&gt;</rdf:li>"
      "</rdf:Bag></dc:subject>",
      "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>",
  };
  size_t at = 0;
  for (const std::string& part : parts) {
    // Each search starts where the previous part ended, so a part in the wrong place isn't found.
    size_t i = p.find(part, at);
    ASSERT_NE(i, std::string::npos) << part << "\n" << p;
    at = i + part.size();
  }
  // The last part has to end the packet, so nothing may follow the closing instruction.
  EXPECT_EQ(at, p.size());
}

TEST(ExportXmp, Cases) {
  TempDir t;
  std::string k100(100, 'k');
  // € takes three bytes in UTF-8. A cut at 64 would keep two of them, so the whole character goes
  // and 62 bytes remain.
  std::string k3 = std::string(62, 'w') + "€" + "x";  // € at bytes 62-64
  std::string k3whole = std::string(61, 'w') + "€";   // € at bytes 61-63, exactly 64
  struct row {
    const char* name;
    exportFacts f;
    // Parts that must be missing are listed too, since an empty element or an unused namespace
    // would pass a check for presence alone.
    std::vector<std::string> packetHas, packetLacks;
    std::map<std::string, std::string> tags;  // exiftool; "" for absent
    bool app13;
  };
  auto facts = [](int64_t rating, std::vector<std::string> kw, std::string name, creditsConf c) {
    exportFacts f;
    f.Rating = rating;
    f.Keywords = std::move(kw);
    f.PreservedName = std::move(name);
    f.Credits = std::move(c);
    return f;
  };
  // The rows cover a rating above 5, no rating, a web address without an e-mail, a name that needs
  // escaping, and keywords around the IPTC limit. The last one shows that the cut applies to IPTC
  // alone: XMP keeps the full text.
  const row rows[] = {
      {"rating capped",
       facts(7, {}, "a.jpg", {}),
       {" xmp:Rating=\"5\""},
       {"xmlns:bdx", "Iptc4xmpCore", "dc:subject", "dc:creator", "dc:rights"},
       {{"XMP-xmp:Rating", "5"}, {"XMP-xmpMM:DocumentID", ""}},
       false},
      {"no rating", facts(0, {}, "a.jpg", {}), {}, {"xmp:Rating"}, {{"XMP-xmp:Rating", ""}}, false},
      {"only a web address",
       facts(0, {"x"}, "a.jpg", {"", "", "", "https://only.example", false}),
       {"xmlns:Iptc4xmpCore=", "<Iptc4xmpCore:CreatorContactInfo rdf:parseType=\"Resource\"><Iptc4xmpCore:CiUrlWork>"
                               "https://only.example</Iptc4xmpCore:CiUrlWork></Iptc4xmpCore:CreatorContactInfo>"},
       {"CiEmailWork"},
       {{"XMP-iptcCore:CreatorWorkURL", "https://only.example"}, {"XMP-iptcCore:CreatorWorkEmail", ""}},
       true},
      {"ampersand in the name",
       facts(0, {}, "Tom & Jerry.jpg", {}),
       {"xmpMM:PreservedFileName=\"Tom &amp; Jerry.jpg\""},
       {},
       {{"XMP-xmpMM:PreservedFileName", "Tom & Jerry.jpg"}},
       false},
      {"100-byte keyword and characters across byte 64",
       facts(0, {k100, k3, k3whole}, "a.jpg", {}),
       {"<rdf:li>" + k100 + "</rdf:li>", "<rdf:li>" + k3 + "</rdf:li>"},
       {},
       {{"XMP-dc:Subject", k100 + "|" + k3 + "|" + k3whole},
        {"IPTC:Keywords", std::string(64, 'k') + "|" + std::string(62, 'w') + "|" + k3whole}},
       true},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.name);
    std::string p = xmpPacket(c.f);
    for (auto& s : c.packetHas) EXPECT_TRUE(has(p, s)) << s << "\n" << p;
    for (auto& s : c.packetLacks) EXPECT_FALSE(has(p, s)) << s << "\n" << p;
    std::string ps = iptcKeywords(c.f.Keywords);
    EXPECT_EQ(!ps.empty(), c.app13);
    std::string out = withExportMeta(exporttest::smallJPEG(), c.f);
    // Without keywords the second payload is empty, insertSegment returns its input, and no 0xED
    // marker appears.
    EXPECT_EQ(leadingMarkers(out), c.app13 ? (std::vector<int>{0xD8, 0xE1, 0xED}) : (std::vector<int>{0xD8, 0xE1}));
    auto tags = exiftoolTags(t, out);
    // Asking count first lets a row demand absence by giving an empty value.
    for (auto& [k, v] : c.tags) EXPECT_EQ(tags.count(k) ? tags[k] : "", v) << k;
    EXPECT_EQ(tags.count("ExifTool:Warning"), 0u) << tags["ExifTool:Warning"];
  }
  // The cut keywords as datasets: whole characters only.
  auto ds = datasets(iptcKeywords({k100, k3, k3whole}));
  // One dataset for the character set and one for each of the three keywords.
  ASSERT_EQ(ds.size(), 4u);
  EXPECT_EQ(ds[0], (std::pair<std::string, std::string>{"1:90", "\x1B\x25\x47"}));
  EXPECT_EQ(ds[1].second, std::string(64, 'k'));
  EXPECT_EQ(ds[2].second, std::string(62, 'w'));
  EXPECT_EQ(ds[3].second, k3whole);
}

TEST(ExportXmp, IptcPadding) {
  // 8 bytes of 1:90, then 5 + keyword length: "ab" gives 15, odd, padded.
  for (const std::string kw : {"ab", "abc"}) {
    SCOPED_TRACE(kw);
    std::string ps = iptcKeywords({kw});
    size_t n = 8 + 5 + kw.size();
    // Offset 25 is the lowest byte of the four-byte size, which holds all of it for values this
    // small.
    EXPECT_EQ(uint8_t(ps[25]), n);
    EXPECT_EQ(ps.size(), 26 + n + (n & 1));
    auto ds = datasets(ps);
    ASSERT_EQ(ds.size(), 2u);
    EXPECT_EQ(ds[1], (std::pair<std::string, std::string>{"2:25", kw}));
  }
  EXPECT_EQ(iptcKeywords({}), "");
}

TEST(ExportXmp, InsertSegment) {
  // Each length field counts itself and the payload, so "ab" has 4 and "x" has 3. The literal for
  // app0 is split because "a" and "b" would otherwise be read as further hex digits of the escape.
  std::string soi("\xFF\xD8", 2), sos("\xFF\xDA\x00\x02rest", 8);
  std::string app0("\xFF\xE0\x00\x04" "ab", 6), app1("\xFF\xE1\x00\x03x", 5);
  std::string jpeg = soi + app0 + app1 + sos;
  // What insertSegment should build from "pay": the marker, a length of 2 + 3, then the payload.
  std::string seg("\xFF\xED\x00\x05pay", 7);
  struct row {
    const char* name;
    std::string in, payload, want;
  };
  // In the row with the length past the end, 0x0100 would move the position from 2 to 260 in a
  // 7-byte input, so the input comes back unchanged. The largest payload has the length 65533 + 2
  // = 0xFFFF, and one byte more no longer fits the field.
  const row rows[] = {
      {"after the leading APP segments", jpeg, "pay", soi + app0 + app1 + seg + sos},
      {"right after SOI", soi + sos, "pay", soi + seg + sos},
      {"empty payload", jpeg, "", jpeg},
      {"too short", std::string("\xFF\xD8\xFF", 3), "pay", std::string("\xFF\xD8\xFF", 3)},
      {"a length past the end", soi + std::string("\xFF\xE1\x01\x00x", 5), "pay",
       soi + std::string("\xFF\xE1\x01\x00x", 5)},
      {"the largest payload", soi + sos, std::string(65533, 'p'),
       soi + "\xFF\xED\xFF\xFF" + std::string(65533, 'p') + sos},
      {"one byte more", soi + sos, std::string(65534, 'p'), soi + sos},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(insertSegment(c.in, 0xED, c.payload), c.want);
  }
  // Twice with the same marker: two segments.
  std::string twice = insertSegment(insertSegment(soi + sos, 0xED, "pay"), 0xED, "pay");
  // The first inserted segment is an APPn one itself, so the second call steps over it and adds
  // its own behind.
  EXPECT_EQ(twice, soi + seg + seg + sos);
}

TEST(ExportXmp, APacketTooLargeIsLeftOut) {
  TempDir t;
  exportFacts f;
  f.PreservedName = "big.jpg";
  // Long keywords: the XMP packet passes a segment's size, while their
  // 64-byte IPTC cuts still fit one.
  for (int i = 0; i < 700; i++) f.Keywords.push_back(std::to_string(1000 + i) + std::string(96, 'k'));
  // These two checks guard the setup: if either size moved across the limit, the test would no
  // longer cover the case it is meant for.
  ASSERT_GT(xmpPacket(f).size(), 65533u);
  ASSERT_LE(iptcKeywords(f.Keywords).size(), 65533u);
  std::string out = withExportMeta(exporttest::smallJPEG(), f);
  // The packet is left out as a whole, not cut short, and the keyword segment goes in regardless.
  EXPECT_EQ(leadingMarkers(out), (std::vector<int>{0xD8, 0xED}));
  auto tags = exiftoolTags(t, out);
  EXPECT_EQ(tags.count("XMP-xmp:CreatorTool"), 0u);
  EXPECT_EQ(tags.count("IPTC:Keywords"), 1u);
}

}  // namespace
}  // namespace brindlex
