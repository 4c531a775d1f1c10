// Facts other programs wrote: XMP packets in their several forms, and JPEGs
// that exiftool wrote ratings and keywords into, read back by the readers
// the export keeps them with.
#include "core/export/photo_facts.h"

#include <gtest/gtest.h>

#include "core/export/export_meta_testutil.h"
#include "internal/base/files.h"

namespace brindlex {
namespace {

using exporttest::run;
using exporttest::smallJPEG;
using testing::TempDir;
using testing::touch;

// Wraps a description in a whole XMP packet: the xpacket lines, with a UTF-8 byte order mark in
// begin, around the xmpmeta and RDF elements. Only the x and rdf prefixes are declared here, so a
// description must declare the prefixes of its own properties.
std::string packet(const std::string& description) {
  return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">" +
         description + "</rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
}

// Puts the list into one string so that a table row can state it: red and sea become red|sea, and
// an empty list becomes an empty string. Order and repeats stay visible, which the expectations
// rely on.
std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : "|") + s;
  return out;
}

TEST(ForeignFacts, XmpPacketsInTheirForms) {
  const std::string dc = " xmlns:dc=\"http://purl.org/dc/elements/1.1/\"";
  const std::string xmp = " xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"";
  // A prefix counts only through the namespace it is bound to: a:Rating bound to the XMP namespace
  // is read, brindlex:Rating is not. Ratings end up in 0 to 5, so 4.0 gives 4, 7 gives 5, and -1
  // or a word gives 0. Keywords are trimmed, empty ones dropped and the escaped ampersand decoded.
  // The packet that breaks off in the middle of a tag still yields kept, while an entity declared
  // by the document itself, which would expand to red four times, yields no keyword.
  struct Case {
    const char* name;
    std::string text;
    int64_t rating;
    std::string keywords;
  } cases[] = {
      {"attribute", packet("<rdf:Description rdf:about=\"\"" + xmp + " xmp:Rating=\"4\"/>"), 4, ""},
      {"element", packet("<rdf:Description" + xmp + "><xmp:Rating>3</xmp:Rating></rdf:Description>"), 3, ""},
      {"another prefix", packet("<rdf:Description xmlns:a=\"http://ns.adobe.com/xap/1.0/\" a:Rating=\"2\"/>"), 2, ""},
      {"a real number", packet("<rdf:Description" + xmp + " xmp:Rating=\"4.0\"/>"), 4, ""},
      {"above five", packet("<rdf:Description" + xmp + " xmp:Rating=\"7\"/>"), 5, ""},
      {"rejected", packet("<rdf:Description" + xmp + " xmp:Rating=\"-1\"/>"), 0, ""},
      {"not a number", packet("<rdf:Description" + xmp + " xmp:Rating=\"good\"/>"), 0, ""},
      {"our own attribute is not a rating",
       packet("<rdf:Description xmlns:brindlex=\"http://brindlex/\" brindlex:Rating=\"4\"/>"), 0, ""},
      {"subject bag",
       packet("<rdf:Description" + dc + "><dc:subject><rdf:Bag><rdf:li> red </rdf:li><rdf:li></rdf:li>"
              "<rdf:li>caf\xC3\xA9 &amp; bar</rdf:li></rdf:Bag></dc:subject></rdf:Description>"),
       0, "red|caf\xC3\xA9 & bar"},
      {"other lists are not keywords",
       packet("<rdf:Description" + dc + "><dc:creator><rdf:Seq><rdf:li>Ann</rdf:li></rdf:Seq></dc:creator>"
              "</rdf:Description>"),
       0, ""},
      {"both, in two descriptions",
       packet("<rdf:Description" + xmp + "><xmp:Rating>5</xmp:Rating></rdf:Description><rdf:Description" + dc +
              "><dc:subject><rdf:Bag><rdf:li>sea</rdf:li></rdf:Bag></dc:subject></rdf:Description>"),
       5, "sea"},
      {"broken after the keywords",
       "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
       "<rdf:Description" + dc + "><dc:subject><rdf:Bag><rdf:li>kept</rdf:li></rdf:Bag></dc:subject><oops",
       0, "kept"},
      {"not XML", "rating 5, tags red", 0, ""},
      {"a document type with entities of its own",
       "<!DOCTYPE x [<!ENTITY a \"red\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
       "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
       "<rdf:Description" + dc + "><dc:subject><rdf:Bag><rdf:li>&b;</rdf:li></rdf:Bag></dc:subject>"
       "</rdf:Description></rdf:RDF></x:xmpmeta>",
       0, ""},
  };
  for (const Case& c : cases) {
    foreignFacts f = xmpFacts(c.text);
    EXPECT_EQ(f.Rating, c.rating) << c.name;
    EXPECT_EQ(joined(f.Keywords), c.keywords) << c.name;
  }
}

// exiftool is the other program: what it writes into a JPEG is found there.
TEST(ForeignFacts, WhatExiftoolWroteIntoAJPEG) {
  TempDir t;
  struct Case {
    const char* name;
    // Repeating a list tag in one exiftool call adds a further item. In the Latin row exiftool
    // stores é as a single byte, and the reader must still hand back its two UTF-8 bytes. In the
    // mixed row b comes before a although the XMP arguments are given first.
    std::vector<std::string> args;
    int64_t rating;
    std::string keywords;
  } cases[] = {
      {"xmp", {"-XMP-xmp:Rating=3", "-XMP-dc:Subject=red", "-XMP-dc:Subject=sea"}, 3, "red|sea"},
      {"iptc in utf-8", {"-charset", "iptc=UTF8", "-IPTC:CodedCharacterSet=UTF8", "-IPTC:Keywords=caf\xC3\xA9"}, 0,
       "caf\xC3\xA9"},
      {"iptc in latin-1", {"-charset", "iptc=Latin", "-IPTC:Keywords=caf\xC3\xA9", "-IPTC:Keywords=port"}, 0,
       "caf\xC3\xA9|port"},
      {"xmp and iptc, in the order of their segments", {"-XMP-xmp:Rating=2", "-XMP-dc:Subject=a", "-IPTC:Keywords=b"}, 2,
       "b|a"},
      {"nothing", {"-Artist=Ann"}, 0, ""},
  };
  for (const Case& c : cases) {
    std::string p = t / (std::string(c.name) + ".jpg");
    touch(p, smallJPEG());
    std::vector<std::string> argv{"exiftool", "-q", "-overwrite_original"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back(p);
    ASSERT_EQ(run(argv).exitCode, 0) << c.name;
    std::string bytes = readFile(p).value();
    foreignFacts f = jpegFacts(bytes);
    EXPECT_EQ(f.Rating, c.rating) << c.name;
    EXPECT_EQ(joined(f.Keywords), c.keywords) << c.name;
    // The leading segments hold all of it and end before the picture's own segments.
    std::string head = leadingSegments(bytes);
    // Together these two checks say that head is a true prefix of the file: the same bytes from
    // the start, and shorter than the whole.
    EXPECT_EQ(bytes.compare(0, head.size(), head), 0) << c.name;
    EXPECT_LT(head.size(), bytes.size()) << c.name;
    // Reading the head alone must give the same keywords, because keepForeignFacts gets only that
    // part of the source file.
    EXPECT_EQ(joined(jpegFacts(head).Keywords), c.keywords) << c.name;
    // A file cut anywhere is read as far as it goes, never past its end.
    for (size_t cut = 0; cut < head.size(); cut += 7) (void)jpegFacts(std::string_view(bytes).substr(0, cut));
  }
  EXPECT_EQ(leadingSegments("not a JPEG at all"), "");
}

TEST(ForeignFacts, KeptOnlyWhereThePhotoHasNoneOfItsOwn) {
  TempDir t;
  std::string side = t / "P.xmp";
  // The two keywords differ only in case. Just Side is expected back, so the merge folds case and
  // keeps the first spelling, whereas the reader itself leaves repeats in.
  touch(side, packet("<rdf:Description xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
                     "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmp:Rating=\"2\"><dc:subject><rdf:Bag>"
                     "<rdf:li>Side</rdf:li><rdf:li>side</rdf:li></rdf:Bag></dc:subject></rdf:Description>"));
  std::string jpeg = t / "P.jpg";
  touch(jpeg, smallJPEG());
  // Rating 4 and the keyword inside differ from what the sidecar holds, so a result shows which of
  // the two it came from.
  ASSERT_EQ(run({"exiftool", "-q", "-overwrite_original", "-XMP-xmp:Rating=4", "-IPTC:Keywords=inside", jpeg}).exitCode,
            0);
  std::string head = leadingSegments(readFile(jpeg).value());
  // Here rating and keywords are what the photo has already, and each is judged alone: a photo
  // rated 1 keeps its 1 and still receives Side and inside. A lacking rating comes from the first
  // source that has one, while lacking keywords are gathered from sidecar and picture alike.
  struct Case {
    const char* name;
    int64_t rating;
    std::vector<std::string> keywords;
    int64_t wantRating;
    std::string wantKeywords;
  } cases[] = {
      {"none of its own: the sidecar's rating first, every keyword", 0, {}, 2, "Side|inside"},
      {"its own rating", 1, {}, 1, "Side|inside"},
      {"its own keywords", 0, {"mine"}, 2, "mine"},
      {"both its own", 5, {"mine"}, 5, "mine"},
  };
  for (const Case& c : cases) {
    exportFacts f;
    f.Rating = c.rating;
    f.Keywords = c.keywords;
    // The JPEG is listed ahead of the sidecar, yet the sidecar's 2 is expected over the picture's
    // 4, so the order of the list does not decide.
    keepForeignFacts(f, {jpeg, side}, head);
    EXPECT_EQ(f.Rating, c.wantRating) << c.name;
    EXPECT_EQ(joined(f.Keywords), c.wantKeywords) << c.name;
  }
}

}  // namespace
}  // namespace brindlex
