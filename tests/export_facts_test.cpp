// The facts of re-encoded exported pictures through the real program, read
// back with exiftool: a rating and a tag given in Brindlex (in a normal
// library and in an immutable one, whose state file holds them), what
// another program wrote into a JPEG or its sidecar, the pictures of a
// several-outputs run's presets, and the report of a re-export that had to
// give its gallery page a new name.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>

#include "internal/base/json.h"
#include "internal/base/runner.h"
#include "tests/harness.h"

namespace brindlex::e2e {
namespace {

namespace fs = std::filesystem;
const std::string kCode = "46802";

// A decodable JPEG with the facts exiftool writes into it.
void cameraJPEG(const std::string& path, std::vector<std::string> tags) {
  fs::create_directories(fs::path(path).parent_path());
  tool({"convert", "-size", "320x240", "gradient:red-blue", "-quality", "90", path});
  if (tags.empty()) return;
  std::vector<std::string> argv{"exiftool", "-q", "-overwrite_original"};
  argv.insert(argv.end(), tags.begin(), tags.end());
  argv.push_back(path);
  tool(argv);
}

const std::vector<std::string> kCamera = {"-Make=Canon", "-Model=Canon EOS R5", "-DateTimeOriginal=2026:01:05 10:11:12",
                                          "-GPSLatitude=38.7", "-GPSLatitudeRef=N", "-GPSLongitude=9.1",
                                          "-GPSLongitudeRef=W"};

std::string tag(const std::string& path, const std::string& name) {
  return trimmed(tool({"exiftool", "-s3", "-n", "-sep", ",", "-" + name, path}));
}

Json photo(const std::string& stem) { return {{"folder", ""}, {"stem", stem}, {"root", 0}}; }
// A JSON list of the values (a braced list of one object would not be one).
Json list(const std::vector<Json>& values) {
  Json a = Json::array();
  for (const Json& v : values) a.push_back(v);
  return a;
}

class Prog : public Served {
 public:
  explicit Prog(std::vector<std::string> args) : Served(std::move(args), kCode) {
    auto sessions = jsonOf(get("api/sessions?x=1"))["sessions"];
    if (sessions.size() == 1) sid = sessions[0]["id"];
  }
  // Rates the photo and tags it; its stem afterwards.
  std::string rateAndTag(const std::string& stem, int rating, const std::string& t) {
    HttpReply r =
        post("api/action", {{"folder", ""}, {"stem", stem}, {"root", 0}, {"action", "rate"}, {"rating", rating}});
    EXPECT_EQ(r.status, 200) << r.body;
    std::string now = jsonOf(r)["item"].value("stem", stem);
    HttpReply g =
        post("api/tag", {{"items", list({photo(now)})}, {"add", list({Json(t)})}, {"remove", Json::array()}});
    EXPECT_EQ(g.status, 200) << g.body;
    Json items = jsonOf(g)["items"];
    return items.size() == 1 && items[0].is_object() ? items[0].value("stem", now) : now;
  }
  // A resized copy of the photos into dest; the final notice.
  Json exportResized(const std::string& dest, const Json& items, bool gallery = false) {
    return postAndAwaitJob("api/export",
                           {{"op", "copy"}, {"dest", dest}, {"items", items}, {"maxw", 200}, {"gallery", gallery}},
                           sid, events);
  }
  std::string sid, events;
};

// The one picture an export wrote into dest.
std::string onlyJPEG(const std::string& dest) {
  std::vector<std::string> found;
  for (auto& e : fs::directory_iterator(dest))
    if (e.is_regular_file() && e.path().extension() == ".jpg") found.push_back(e.path().string());
  EXPECT_EQ(found.size(), 1u) << dest;
  return found.empty() ? "" : found[0];
}

TEST(ExportFacts, RatingAndTagsFromTheLibraryReachThePicture) {
  struct Case {
    const char* name;
    bool immutable;
  } cases[] = {{"normal", false}, {"immutable", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    std::string in = d.path() + "/in";
    cameraJPEG(in + "/A.jpg", kCamera);
    std::vector<std::string> args = {in};
    if (c.immutable) args = {"-immutable", "-output", d.path() + "/piles", in};
    Prog p(args);
    ASSERT_FALSE(p.sid.empty()) << p.err();
    std::string stem = p.rateAndTag("A", 4, "red");
    if (c.immutable) {
      EXPECT_EQ(stem, "A") << "an immutable library keeps the name";
    }
    Json fin = p.exportResized(d.path() + "/out", list({photo(stem)}));
    EXPECT_FALSE(fin.contains("errors")) << fin.dump();
    std::string pic = onlyJPEG(d.path() + "/out");
    EXPECT_EQ(tag(pic, "XMP:Rating"), "4");
    EXPECT_EQ(tag(pic, "XMP:Subject"), "red");
    EXPECT_EQ(tag(pic, "IPTC:Keywords"), "red");
    EXPECT_EQ(tag(pic, "EXIF:Model"), "Canon EOS R5");
  }
}

// What another program wrote stays where Brindlex has nothing of its own;
// what Brindlex holds wins.
TEST(ExportFacts, FactsOtherProgramsWroteAreKept) {
  TempDir d;
  std::string in = d.path() + "/in";
  cameraJPEG(in + "/E.jpg", {"-XMP-xmp:Rating=3", "-XMP-dc:Subject=blue", "-XMP-dc:Subject=sky"});
  cameraJPEG(in + "/I.jpg", {"-IPTC:Keywords=harbour", "-IPTC:Keywords=boats"});
  cameraJPEG(in + "/X.jpg", {});
  tool({"exiftool", "-q", "-o", in + "/X.xmp", "-XMP-xmp:Rating=2", "-XMP-dc:Subject=green", in + "/X.jpg"});
  cameraJPEG(in + "/O.jpg", {"-XMP-xmp:Rating=3", "-XMP-dc:Subject=blue", "-IPTC:Keywords=blue"});
  Prog p({in});
  ASSERT_FALSE(p.sid.empty()) << p.err();
  std::string own = p.rateAndTag("O", 5, "mine");
  struct Case {
    std::string stem;
    std::string rating, subject, keywords;
  } cases[] = {
      {"E", "3", "blue,sky", "blue,sky"},
      {"I", "", "boats,harbour", "boats,harbour"},
      {"X", "2", "green", "green"},
      {own, "5", "mine", "mine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stem);
    std::string dest = d.path() + "/out/" + c.stem;
    Json fin = p.exportResized(dest, list({photo(c.stem)}));
    EXPECT_FALSE(fin.contains("errors")) << fin.dump();
    std::string pic = onlyJPEG(dest);
    EXPECT_EQ(tag(pic, "XMP:Rating"), c.rating);
    EXPECT_EQ(tag(pic, "XMP:Subject"), c.subject);
    EXPECT_EQ(tag(pic, "IPTC:Keywords"), c.keywords);
  }
}

// A preset picture of a several-outputs run carries what a single export's does.
TEST(ExportFacts, PresetPicturesCarryTheExportMetadata) {
  TempDir d;
  std::string home = d.path() + "/home";
  fs::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  std::string in = d.path() + "/in";
  cameraJPEG(in + "/A.jpg", kCamera);
  Prog p({in});
  ASSERT_FALSE(p.sid.empty()) << p.err();
  std::string stem = p.rateAndTag("A", 3, "harbour");
  HttpReply cr = p.post("api/credits", {{"photographer", "Ann Example"}, {"copyright", "(c) 2026 Ann Example"}});
  ASSERT_EQ(cr.status, 200) << cr.body;
  Json presets = list({{{"name", "Web 200"}, {"w", 200}, {"h", 200}, {"mode", "fit"}, {"format", "jpg"},
                        {"fill", {{"kind", "color"}}}},
                       {{"name", "PNG 120"}, {"w", 120}, {"h", 120}, {"mode", "fit"}, {"format", "png"},
                        {"fill", {{"kind", "color"}}}}});
  ASSERT_EQ(p.post("api/exports", {{"cmd", "presets"}, {"presets", presets}}).status, 200);
  struct Case {
    const char* title;
    bool noLocation;
  } cases[] = {{"With place", false}, {"No place", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    if (c.noLocation) {
      HttpReply nl = p.post("api/credits", {{"photographer", "Ann Example"}, {"copyright", "(c) 2026 Ann Example"},
                                            {"noLocation", true}});
      ASSERT_EQ(nl.status, 200) << nl.body;
    }
    Json fin = p.postAndAwaitJob("api/exports",
                                 {{"cmd", "run"}, {"items", list({photo(stem)})}, {"title", c.title},
                                  {"dest", d.path() + "/runs"}, {"presets", list({Json("Web 200"), Json("PNG 120")})}},
                                 p.sid, p.events);
    EXPECT_FALSE(fin.contains("errors")) << fin.dump();
    std::string run = d.path() + "/runs/" + c.title;
    // A PNG has no place for IPTC; its keywords are in the XMP packet.
    for (const std::string& pic : {run + "/Web 200/" + stem + ".jpg", run + "/PNG 120/" + stem + ".png"}) {
      SCOPED_TRACE(pic);
      ASSERT_TRUE(fs::exists(pic)) << fin.dump();
      bool png = pic.ends_with(".png");
      EXPECT_EQ(tag(pic, "EXIF:DateTimeOriginal"), "2026:01:05 10:11:12");
      EXPECT_EQ(tag(pic, "EXIF:Make"), "Canon");
      EXPECT_EQ(tag(pic, "EXIF:Model"), "Canon EOS R5");
      EXPECT_EQ(tag(pic, "EXIF:Copyright"), "(c) 2026 Ann Example");
      EXPECT_EQ(tag(pic, "EXIF:Artist"), "Ann Example");
      EXPECT_EQ(tag(pic, "XMP:Rights"), "(c) 2026 Ann Example");
      EXPECT_EQ(tag(pic, "XMP:Rating"), "3");
      EXPECT_EQ(tag(pic, "XMP:Subject"), "harbour");
      EXPECT_EQ(tag(pic, "IPTC:Keywords"), png ? "" : "harbour");
      EXPECT_EQ(tag(pic, "XMP-bdx:Version"), "cropJPG");
      EXPECT_EQ(tag(pic, "EXIF:GPSLatitude").empty(), c.noLocation) << tag(pic, "EXIF:GPSLatitude");
    }
    EXPECT_EQ(trimmed(tool({"pngcheck", "-q", run + "/PNG 120/" + stem + ".png"})), "");
  }
}

// Exporting again into the same folder with the gallery: the changed page
// gets a new name, and the report names that one.
TEST(ExportFacts, ReexportNamesTheGalleryPageItWrote) {
  TempDir d;
  std::string in = d.path() + "/in";
  cameraJPEG(in + "/A.jpg", kCamera);
  cameraJPEG(in + "/B.jpg", kCamera);
  Prog p({in});
  ASSERT_FALSE(p.sid.empty()) << p.err();
  std::string dest = d.path() + "/out";
  Json first = p.exportResized(dest, list({photo("A")}), true);
  EXPECT_NE(first.value("msg", "").find("(open index.html to view)"), std::string::npos) << first.dump();
  Json second = p.exportResized(dest, list({photo("A"), photo("B")}), true);
  std::string msg = second.value("msg", "");
  EXPECT_NE(msg.find("(open index-2.html to view)"), std::string::npos) << msg;
  EXPECT_EQ(msg.find("index.html"), std::string::npos) << msg;
  ASSERT_TRUE(fs::exists(dest + "/index-2.html"));
  std::string page = readAll(dest + "/index-2.html");
  EXPECT_NE(page.find("B_resized.jpg"), std::string::npos);
  EXPECT_EQ(readAll(dest + "/index.html").find("B_resized.jpg"), std::string::npos);
}

}  // namespace
}  // namespace brindlex::e2e
