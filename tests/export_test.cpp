// Exporting photos into a folder through the real program: which files land
// in the destination, what exiftool and identify read from them, and the
// route's answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "internal/base/crypto.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/runner.h"
#include "tests/harness.h"

namespace brindlex::e2e {
namespace {

namespace fs = std::filesystem;
// Prog passes this code to the program at startup, and tests that write a request path by hand
// must repeat it as code=, as the event streams do.
const std::string kCode = "13579";

// A decodable camera-like JPEG with EXIF written by exiftool.
void cameraJPEG(const std::string& path, int w, int h, std::vector<std::string> tags) {
  // The folder has to exist before convert runs, since convert does not create the directories of
  // its output path.
  fs::create_directories(fs::path(path).parent_path());
  tool({"convert", "-size", std::to_string(w) + "x" + std::to_string(h), "gradient:red-blue", "-quality", "90",
        path});
  // With -overwrite_original exiftool leaves no "_original" backup beside the picture; such a file
  // would become part of the library under test. Each tag is an argument of its own, so a value
  // with a blank such as "EOS R5" needs no quoting.
  std::vector<std::string> argv{"exiftool", "-q", "-overwrite_original"};
  for (auto& t : tags) argv.push_back(t);
  argv.push_back(path);
  tool(argv);
}

// Gives the first bytes of the SHA-256 digest as hex, two characters per byte: 8 gives 16
// characters, 32 the whole digest. A larger count would read past the end of the digest.
std::string hexSHA(const std::string& s, size_t bytes) {
  Sha256Digest d = sha256(s);
  return hexEncode(d.data(), bytes);
}

// Every file below folder but the manifest's folder, relative and sorted.
std::vector<std::string> written(const std::string& folder) {
  std::vector<std::string> out;
  // A destination that was not created counts as empty, so a case that expects no output passes
  // whether or not the export made the folder.
  if (!fs::exists(folder)) return out;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    // Skipping the entry alone would still let the iterator descend into it, so the recursion has
    // to be cancelled before moving on.
    if (it->path().filename() == ".brindlex") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) out.push_back(fs::relative(it->path(), folder).string());
  }
  // Directory iteration has no fixed order, and callers compare whole lists. The order is by byte,
  // so F_crop-2.jpg comes before F_crop.jpg because '-' sorts below '.'.
  std::sort(out.begin(), out.end());
  return out;
}

// One running program with the id of its session. Tests check sid right after construction,
// because the export calls and event streams below need it.
class Prog : public Served {
 public:
  explicit Prog(std::vector<std::string> args, std::map<std::string, std::string> env = {})
      : Served(std::move(args), kCode, "", std::move(env)) {
    auto sessions = jsonOf(get("api/sessions?x=1"))["sessions"];
    // With no session, or with several, sid stays empty, and the assertion that follows
    // construction in the tests then stops with the program's log.
    if (sessions.size() == 1) sid = sessions[0]["id"];
  }
  // Each stem is looked up at the top level of the first library folder: folder is empty and root
  // is 0. Repeated stems are kept as separate entries, which OneAtATime relies on.
  static Json items(const std::vector<std::string>& stems) {
    Json a = Json::array();
    for (const auto& s : stems) a.push_back({{"folder", ""}, {"stem", s}, {"root", 0}});
    return a;
  }
  // Posts the export and waits for its final notice, which it answers.
  Json exportAndWait(Json body) {
    // Passes lastEvents along so that a test can look at the progress notices after the job has
    // ended, not just at the final one.
    return postAndAwaitJob("api/export", body, sid, lastEvents);
  }
  std::string sid, lastEvents;
};

// With -s3 exiftool prints the bare value and with -n the number behind it, so Orientation reads
// "1" and a latitude "48.5". A tag that is absent prints nothing, so an empty result means "not
// there".
std::string exifTag(const std::string& path, const std::string& tag) {
  return trimmed(tool({"exiftool", "-s3", "-n", "-" + tag, path}));
}

TEST(Export, WhichFilesAreWrittenAndHow) {
  TempDir d;
  std::string in = d.path() + "/in";
  // Orientation 6 marks the stored 640x480 pixels as a picture shown turned by 90 degrees, so its
  // upright size is 480x640. The sizes expected further down start from that.
  cameraJPEG(in + "/A.jpg", 640, 480,
             {"-Make=Canon", "-Model=EOS R5", "-DateTimeOriginal=2026:01:05 10:11:12", "-Orientation#=6",
              "-GPSLatitude=38.7", "-GPSLatitudeRef=N", "-GPSLongitude=9.1", "-GPSLongitudeRef=W"});
  // The upper-case extension matters: one case expects it lowered to B.jpg and another expects it
  // kept. Together with B.CR3 and B.xmp it forms a single photo with three files.
  cameraJPEG(in + "/B.JPG", 64, 48, {"-DateTimeOriginal=2026:01:06 10:00:00"});
  spit(in + "/B.CR3", "not really a raw file, but named as one");
  spit(in + "/B.xmp", "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>");
  cameraJPEG(in + "/D.jpg", 32, 24, {"-DateTimeOriginal=2026:01:07 10:00:00"});
  tool({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-t", "1", "-pix_fmt",
        "yuv420p", in + "/D.mp4"});
  // The same clip under a stem that has no JPEG, so the two video cases differ just in whether a
  // still picture lies beside the clip.
  fs::copy_file(in + "/D.mp4", in + "/V.mp4");
  tool({"convert", "-size", "80x60", "gradient:green-white", d.path() + "/c.png"});
  tool({"heif-enc", "-q", "80", "-o", in + "/C.heic", d.path() + "/c.png"});
  // Taken once all the inputs exist and before the program starts; each later comparison with it
  // shows that the library files were left as they were.
  const auto was = inventory(in);

  Prog p({in});
  ASSERT_FALSE(p.sid.empty()) << p.err();
  struct Case {
    std::string name;
    std::vector<std::string> stems;
    Json opts;
    std::vector<std::string> want;
    std::string problem = {};  // the first problem, when one is expected
  };
  // A raw pair yields the raw file and its sidecar, or just the JPEG when jpeg is set. A stem with
  // both a JPEG and a clip yields the JPEG. A maxw of 10000 is wider than photo A, yet the picture
  // still goes through the resizing path and gets the _resized suffix.
  const std::vector<Case> cases = {
      {"raw-pair", {"B"}, Json::object(), {"B.CR3", "B.xmp"}},
      {"raw-pair-jpeg", {"B"}, {{"jpeg", true}}, {"B.jpg"}},
      {"raw-pair-keepcase", {"B"}, {{"jpeg", true}, {"keepCase", true}}, {"B.JPG"}},
      {"maxw-larger", {"A"}, {{"maxw", 10000}}, {"A_resized.jpg"}},
      {"maxw-smaller", {"A"}, {{"maxw", 240}}, {"A_resized.jpg"}},
      {"resizecrop", {"A"}, {{"crop", "100X50"}}, {"A_resizecrop.jpg"}},
      {"video-with-jpeg", {"D"}, Json::object(), {"D.jpg"}},
      {"video-alone", {"V"}, Json::object(), {"V.mp4"}},
      {"heic-jpeg", {"C"}, {{"jpeg", true}}, {"C.jpg"}},
      {"unknown", {"Z"}, Json::object(), {}, "Z: photo not found (moved outside Brindlex?)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a destination of its own, so files and manifest entries from one case cannot
    // turn into "already there" or a -2 name in the next.
    std::string dest = d.path() + "/out/" + c.name;
    Json body = c.opts;
    body["op"] = "copy";
    body["dest"] = dest;
    body["items"] = Prog::items(c.stems);
    Json fin = p.exportAndWait(body);
    EXPECT_EQ(fin.value("dest", ""), dest);
    EXPECT_EQ(written(dest), c.want);
    if (c.problem.empty()) {
      EXPECT_FALSE(fin.contains("errors")) << fin.dump();
    } else {
      ASSERT_TRUE(fin.contains("errors")) << fin.dump();
      EXPECT_EQ(fin["errors"][0], c.problem);
    }
    EXPECT_EQ(inventory(in), was);
  }
  EXPECT_NE(p.err().find("export problems: Z: photo not found (moved outside Brindlex?)"), std::string::npos)
      << p.err();
  std::string out = d.path() + "/out/";
  // Byte copies.
  EXPECT_EQ(readAll(out + "raw-pair/B.CR3"), readAll(in + "/B.CR3"));
  EXPECT_EQ(readAll(out + "raw-pair/B.xmp"), readAll(in + "/B.xmp"));
  EXPECT_EQ(readAll(out + "raw-pair-jpeg/B.jpg"), readAll(in + "/B.JPG"));
  EXPECT_EQ(readAll(out + "video-with-jpeg/D.jpg"), readAll(in + "/D.jpg"));
  EXPECT_EQ(readAll(out + "video-alone/V.mp4"), readAll(in + "/V.mp4"));
  // Pictures written again: upright, sized, with their metadata.
  EXPECT_EQ(trimmed(tool({"identify", "-format", "%wx%h", out + "maxw-larger/A_resized.jpg"})), "480x640");
  // The width limit applies to the upright picture: 480x640 limited to 240 wide is halved to
  // 240x320. The larger limit above left 480x640 as it was, so pictures are not enlarged.
  EXPECT_EQ(trimmed(tool({"identify", "-format", "%wx%h", out + "maxw-smaller/A_resized.jpg"})), "240x320");
  // The crop box gives the exact output size, so the 3:4 picture loses part of its height to
  // become 2:1.
  EXPECT_EQ(trimmed(tool({"identify", "-format", "%wx%h", out + "resizecrop/A_resizecrop.jpg"})), "100x50");
  EXPECT_EQ(trimmed(tool({"identify", "-format", "%wx%h", out + "heic-jpeg/C.jpg"})), "80x60");
  std::string a = out + "maxw-larger/A_resized.jpg";
  // The pixels have already been turned, so the tag has to be reset; a copied value of 6 would
  // make viewers turn the picture a second time.
  EXPECT_EQ(exifTag(a, "Orientation"), "1");
  EXPECT_EQ(exifTag(a, "Make"), "Canon");
  EXPECT_EQ(exifTag(a, "Model"), "EOS R5");
  EXPECT_EQ(exifTag(a, "DateTimeOriginal"), "2026:01:05 10:11:12");
  EXPECT_EQ(exifTag(a, "ImageDescription"), "Exported by Brindlex from A.jpg");
  EXPECT_EQ(exifTag(a, "XMP-bdx:Version"), "cropJPG");
  // The photo's id is 8 bytes of a hash over a joined key that holds the capture time with a
  // trailing dot and the file name in capitals, so A.jpg enters as A.JPG. DerivedFrom then hashes
  // that id with the kind of source file, here cameraJPG, and keeps 16 bytes.
  std::string id = hexSHA("bdx1||2026:01:05 10:11:12.|0|A.JPG", 8);
  EXPECT_EQ(exifTag(a, "XMP-bdx:DerivedFrom"), hexSHA("bdx1v|" + id + "|cameraJPG", 16));
  // Shows that the position is written by default; without this the empty value expected after the
  // credits change would prove nothing.
  EXPECT_NE(exifTag(a, "GPSLatitude"), "");
  EXPECT_EQ(exifTag(out + "heic-jpeg/C.jpg", "XMP-bdx:Version"), "cameraJPG");

  // With noLocation in the credits no position is written.
  HttpReply cr = p.post("api/credits", {{"noLocation", true}});
  // The credits setting stays in force for later exports of this program, so this step has to come
  // after the checks that expect a position.
  ASSERT_EQ(cr.status, 200) << cr.body;
  Json fin = p.exportAndWait({{"op", "copy"}, {"dest", out + "noloc"}, {"items", Prog::items({"A"})}, {"maxw", 100}});
  EXPECT_FALSE(fin.contains("errors")) << fin.dump();
  EXPECT_EQ(exifTag(out + "noloc/A_resized.jpg", "GPSLatitude"), "");
  // The camera make is still there, so the setting removed the position and not the metadata as a
  // whole.
  EXPECT_EQ(exifTag(out + "noloc/A_resized.jpg", "Make"), "Canon");
  EXPECT_EQ(inventory(in), was);
}

// A position guessed from the photos around it (the folder's guess file) is
// a location too: the -nogps option leaves it out as it leaves out GPS.
TEST(Export, GuessedPositionFollowsTheNoLocationOption) {
  TempDir d;
  std::string in = d.path() + "/in";
  cameraJPEG(in + "/G.jpg", 64, 48, {"-DateTimeOriginal=2026:01:05 10:11:12"});
  // The picture itself carries no GPS tags, so a position found in the exported file can come just
  // from this guess.
  spit(in + "/.brindlex/geo.json",
       R"({"G": {"lat": 48.5, "lon": 2.25, "from": "P", "dt": 60, "how": "near", "at": "2026-01-06T00:00:00Z"}})");
  const auto was = inventory(in);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string lat, lon;
  };
  const Case cases[] = {
      {"guessed", {in}, "48.5", "2.25"},
      {"nogps", {"-nogps", in}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The option is a command-line argument, so each case needs a program of its own; it ends with
    // the loop body, before the next one starts.
    Prog p(c.args);
    ASSERT_FALSE(p.sid.empty()) << p.err();
    std::string dest = d.path() + "/out/" + c.name;
    Json fin = p.exportAndWait({{"op", "copy"}, {"dest", dest}, {"items", Prog::items({"G"})}, {"maxw", 32}});
    EXPECT_FALSE(fin.contains("errors")) << fin.dump();
    std::string out = dest + "/G_resized.jpg";
    ASSERT_TRUE(fs::exists(out)) << fin.dump();
    EXPECT_EQ(exifTag(out, "GPSLatitude"), c.lat);
    EXPECT_EQ(exifTag(out, "GPSLongitude"), c.lon);
    // GPSPosition is derived by exiftool from the separate coordinate tags, so it is present
    // exactly in the case that expects coordinates.
    EXPECT_EQ(exifTag(out, "GPSPosition") != "", !c.lat.empty());
    EXPECT_EQ(inventory(in), was);
  }
}

// Edited photos are written again; re-exporting after the crop changed adds
// a -2 file by default and replaces the earlier one in sync mode.
TEST(Export, EditsAndReexports) {
  TempDir d;
  std::string in = d.path() + "/in";
  // The stem ends in an underscore on purpose: the expected output is F_crop.jpg, so the suffix
  // does not add a second one.
  cameraJPEG(in + "/F_.jpg", 200, 100, {"-DateTimeOriginal=2026:01:05 10:11:12"});
  cameraJPEG(in + "/R.JPG", 200, 100, {"-DateTimeOriginal=2026:01:06 10:11:12"});
  // These bytes cannot be decoded as a raw image, so the turned picture expected for R has to be
  // made from R.JPG.
  spit(in + "/R.NEF", "raw bytes");
  spit(in + "/P.pdf",
       "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj 2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj "
       "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 100]>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n");
  Prog p({in});
  ASSERT_FALSE(p.sid.empty()) << p.err();
  // The crop is left, top, width and height as fractions of the picture: {0, 0, 0.5, 0.5} on
  // 200x100 gives the 100x50 checked below. An empty vector sends no crop key. A failed ASSERT
  // leaves just this lambda, and the test goes on.
  auto edit = [&](const std::string& stem, int rot, std::vector<double> crop) {
    Json b = {{"folder", ""}, {"stem", stem}, {"root", 0}, {"rot", rot}};
    if (!crop.empty()) b["crop"] = crop;
    HttpReply r = p.post("api/edit", b);
    ASSERT_EQ(r.status, 200) << r.body;
  };
  edit("F_", 0, {0.0, 0.0, 0.5, 0.5});
  edit("R", 90, {});
  // Taken after the edits, so a difference found later would come from the exports and not from
  // storing an edit.
  const auto was = inventory(in);
  std::string out = d.path() + "/out/";
  auto run = [&](const std::string& dest, Json extra) {
    Json b = {{"op", "copy"}, {"dest", out + dest}, {"items", Prog::items({"F_", "R", "P"})}, {"jpeg", true}};
    // The extra entries are written last, so they can add keys such as mode or replace one of the
    // defaults above.
    for (auto it = extra.begin(); it != extra.end(); ++it) b[it.key()] = it.value();
    Json fin = p.exportAndWait(b);
    EXPECT_FALSE(fin.contains("errors")) << fin.dump();
    return fin;
  };
  run("plain", Json::object());
  run("sync", {{"mode", "sync"}});
  // The jpeg option does not affect the PDF, which is copied byte for byte, while the two edited
  // photos come out as new pictures.
  EXPECT_EQ(written(out + "plain"), (std::vector<std::string>{"F_crop.jpg", "P.pdf", "R.jpg"}));
  EXPECT_EQ(readAll(out + "plain/P.pdf"), readAll(in + "/P.pdf"));
  EXPECT_EQ(trimmed(tool({"identify", "-format", "%wx%h", out + "plain/F_crop.jpg"})), "100x50");
  EXPECT_EQ(trimmed(tool({"identify", "-format", "%wx%h", out + "plain/R.jpg"})), "100x200");
  std::string r = out + "plain/R.jpg";
  EXPECT_EQ(exifTag(r, "XMP-bdx:Version"), "cameraJPG");
  std::string id = hexSHA("bdx1||2026:01:06 10:11:12.|0|R.JPG", 8);
  // The id is built from the name R.JPG, but the source kind is raw, since the photo as a whole is
  // a raw pair.
  EXPECT_EQ(exifTag(r, "XMP-bdx:DerivedFrom"), hexSHA("bdx1v|" + id + "|raw", 16));
  EXPECT_EQ(exifTag(r, "Orientation"), "1");

  EXPECT_EQ(inventory(in), was);
  // The opposite quarter has the same 100x50 size, so a size check could not tell the two crops
  // apart; the bytes are compared instead.
  edit("F_", 0, {0.5, 0.5, 0.5, 0.5});
  const auto edited = inventory(in);
  // Has to be read before the second sync run, which puts the new picture under the same name.
  std::string before = readAll(out + "sync/F_crop.jpg");
  Json fin = run("plain", Json::object());
  // Of the three photos just F_ has changed: it is added under a new name, while R and the PDF
  // count as already there. In sync mode below the same photo counts as changed instead.
  EXPECT_NE(fin.value("msg", "").find("1 added, 2 already there"), std::string::npos) << fin.dump();
  EXPECT_EQ(written(out + "plain"), (std::vector<std::string>{"F_crop-2.jpg", "F_crop.jpg", "P.pdf", "R.jpg"}));
  fin = run("sync", {{"mode", "sync"}});
  EXPECT_NE(fin.value("msg", "").find("2 already there, 1 changed"), std::string::npos) << fin.dump();
  EXPECT_EQ(written(out + "sync"), (std::vector<std::string>{"F_crop.jpg", "P.pdf", "R.jpg"}));
  EXPECT_NE(readAll(out + "sync/F_crop.jpg"), before);
  EXPECT_EQ(inventory(in), edited);
}

// A PDF whose page has no width is shown in the gallery at the size of a
// letter page; one with a size keeps its own.
TEST(Export, GalleryEntryOfAPDFWithoutASize) {
  TempDir d;
  std::string in = d.path() + "/in";
  auto pdf = [](const std::string& box) {
    return "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj 2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj "
           "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[" + box + "]>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";
  };
  spit(in + "/Blank.pdf", pdf("0 0 0 792"));
  spit(in + "/Wide.pdf", pdf("0 0 842 595"));
  Prog p({in});
  ASSERT_FALSE(p.sid.empty()) << p.err();
  const std::string out = d.path() + "/out";
  Json fin = p.exportAndWait({{"op", "copy"}, {"dest", out}, {"items", Prog::items({"Blank", "Wide"})}, {"gallery", true}});
  EXPECT_FALSE(fin.contains("errors")) << fin.dump();
  EXPECT_EQ(written(out), (std::vector<std::string>{"Blank.pdf", "Wide.pdf", "index.html"}));
  std::string html = readAll(out + "/index.html");
  const std::string mark = "const DATA = ";
  size_t at = html.find(mark);
  ASSERT_NE(at, std::string::npos);
  size_t end = html.find(";\n</script>", at);
  ASSERT_NE(end, std::string::npos);
  // The page holds its data as JSON between the mark and the end of the script, so the length is
  // the distance between the two, less the mark itself.
  Json data = Json::parse(html.substr(at + mark.size(), end - at - mark.size()));
  std::map<std::string, std::pair<int, int>> sizes;
  for (const Json& it : data["items"]) {
    EXPECT_TRUE(it.value("doc", false)) << it;
    // A missing width or height becomes 0, and a name that is absent from the page also yields 0
    // by 0 below, so both show up as a size mismatch.
    sizes[it.value("name", "")] = {it.value("w", 0), it.value("h", 0)};
  }
  // The longer side becomes 1600 and the other is cut to a whole number. Letter is 612x792 points,
  // and 612 * 1600 / 792 = 1236.4 gives 1236. For the wide page 595 * 1600 / 842 = 1130.6 gives
  // 1130.
  EXPECT_EQ(sizes["Blank"], std::make_pair(1236, 1600));
  EXPECT_EQ(sizes["Wide"], std::make_pair(1600, 1130));
}

// A second export while one runs is refused and leaves the first alone.
TEST(Export, OneAtATime) {
  TempDir d;
  std::string in = d.path() + "/in";
  // The picture is large so that the first export is still busy when the second request arrives;
  // with a tiny one the refusal might not be seen.
  cameraJPEG(in + "/BIG.jpg", 4000, 3000, {"-DateTimeOriginal=2026:01:05 10:11:12"});
  Prog p({in});
  ASSERT_FALSE(p.sid.empty()) << p.err();
  // The stream is opened and greeted before the export is posted, since a notice sent before the
  // connection stands could be missed.
  EventStream ev(p.url, "/api/events?c=t9&ss=" + p.sid + "&code=" + kCode);
  ASSERT_TRUE(ev.waitFor("\"hello\":true"));
  // Twelve references to one photo count as twelve items in the total and the progress, but
  // produce one file: 1 added, 11 already there.
  std::vector<std::string> stems(12, "BIG");
  Json body = {{"op", "copy"}, {"dest", d.path() + "/out"}, {"items", Prog::items(stems)}, {"maxw", 64}};
  HttpReply first = p.post("api/export", body);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(jsonOf(first)["total"], 12);
  HttpReply second = p.post("api/export", body);
  EXPECT_EQ(second.status, 409) << second.body;
  EXPECT_EQ(jsonOf(second).value("error", ""), "an export is already running");
  ASSERT_TRUE(ev.waitFor("\"finished\":true", std::chrono::seconds(120))) << ev.body();
  EXPECT_EQ(ev.body().find("\"errors\""), std::string::npos) << ev.body();
  EXPECT_NE(ev.body().find("1 added, 11 already there"), std::string::npos) << ev.body();
  EXPECT_NE(ev.body().find("copy 12/12\u2026"), std::string::npos) << ev.body();
  EXPECT_NE(p.err().find("Saved 12 photo(s) to " + d.path() + "/out in "), std::string::npos) << p.err();
}

TEST(Export, RouteAnswers) {
  TempDir d;
  std::string in = d.path() + "/in";
  cameraJPEG(in + "/IMG_1.jpg", 32, 24, {"-DateTimeOriginal=2026:01:05 10:11:12"});
  const auto was = inventory(in);
  const std::string home = d.path() + "/home";
  fs::create_directories(home);
  // HOME points into the temporary folder, so the "~" destination near the end writes there and
  // not into the real home of whoever runs the tests.
  Prog p({in}, {{"HOME", home}});
  ASSERT_FALSE(p.sid.empty()) << p.err();
  HttpReply get = p.get("api/export?code=" + kCode);
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(trimmed(get.body), "POST only");
  Json one = Prog::items({"IMG_1"});
  // Returns text rather than Json because the table also holds a body that does not parse, and all
  // of them go through postRaw.
  auto body = [&](Json extra) {
    Json b = {{"op", "copy"}, {"dest", d.path() + "/out"}, {"items", one}};
    for (auto it = extra.begin(); it != extra.end(); ++it) b[it.key()] = it.value();
    return jsonCompact(b);
  };
  const std::string cropMsg = "--resizecrop wants WIDTHxHEIGHT, e.g. 256x256";
  const std::string box = d.path() + "/box.zip";
  std::filesystem::create_directories(box);
  struct Case {
    std::string body, want;
  };
  // An empty want means that the wording is left open: the reply must still be a 400 with some
  // message. Op and mode values are matched with their case, so "Copy" and "Sync" are refused, and
  // a destination of blanks counts as none.
  const Case cases[] = {
      {"{", ""},
      {body({{"maxw", 1.5}}), ""},
      {body({{"op", "Copy"}}), "op must be zip or copy"},
      {body({{"crop", "0x10"}}), cropMsg},
      {body({{"crop", "10x"}}), cropMsg},
      {body({{"crop", "10x20001"}}), cropMsg},
      {body({{"crop", "x"}}), cropMsg},
      {body({{"maxw", -1}}), "sizes must be positive"},
      {body({{"items", Json::array()}}), "no photos to export"},
      {body({{"dest", "  "}}), "no destination given"},
      {body({{"org", {"--bydate", "nope"}}}), ""},
      {body({{"mode", "Sync"}}), "mode is append, sync or replace"},
      {body({{"op", "zip"}, {"dest", box}}), box + " is a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    HttpReply r = p.postRaw("api/export", c.body);
    EXPECT_EQ(r.status, 400) << r.body;
    std::string msg = jsonOf(r).value("error", "");
    EXPECT_FALSE(msg.empty());
    if (!c.want.empty()) {
      EXPECT_EQ(msg, c.want);
    }
  }
  // The string value alone is 16 MiB (16 << 20 bytes), so the whole body is a little larger than
  // that.
  HttpReply big = p.postRaw("api/export", "{\"dest\":\"" + std::string(16 << 20, 'x') + "\"}");
  EXPECT_EQ(big.status, 400);

  // A capital X and keys in any case are taken; after the refused modes a new
  // export starts at once. One photo: one progress notice, then the final one.
  Json fin = p.exportAndWait(Json::parse(body({{"CROP", "16X8"}, {"Mode", "sync"}})));
  // Searching backwards from position 0 can match just at the start, so this checks that the
  // message begins with the text; the time taken follows it and varies.
  EXPECT_EQ(fin.value("msg", "").rfind("Saved 1 photo(s) to " + d.path() + "/out in ", 0), 0u) << fin.dump();
  EXPECT_NE(fin.value("msg", "").find(": 1 added"), std::string::npos) << fin.dump();
  size_t progress = 0;
  // Each hit moves the position one character on, so the same notice is not counted twice.
  for (size_t at = 0; (at = p.lastEvents.find("\"done\":", at)) != std::string::npos; ++at) ++progress;
  EXPECT_EQ(progress, 1u) << p.lastEvents;
  EXPECT_NE(p.lastEvents.find("\"msg\":\"copy 1/1\u2026\""), std::string::npos) << p.lastEvents;
  EXPECT_EQ(written(d.path() + "/out"), std::vector<std::string>{"IMG_1_resizecrop.jpg"});

  // Organised by year and month.
  Json org = Json::parse(body({{"dest", "sorted"}, {"org", {"--byyear", "--bymonth"}}}));
  fin = p.exportAndWait(org);
  // A bare name as destination ends up beside the library folder, not inside it.
  EXPECT_EQ(fin.value("dest", ""), d.path() + "/sorted");
  EXPECT_EQ(written(d.path() + "/sorted"), std::vector<std::string>{"2026/202601/IMG_1.jpg"});

  // The home folder, blanks around it.
  fin = p.exportAndWait(Json::parse(body({{"dest", " ~ "}})));
  // The blanks are trimmed before "~" is resolved, and the final notice reports the resolved path.
  EXPECT_EQ(fin.value("dest", ""), home);
  EXPECT_EQ(readAll(home + "/IMG_1.jpg"), readAll(in + "/IMG_1.jpg"));

  EXPECT_EQ(inventory(in), was);
}

// Whether path holds a whole JPEG, as a cut-short write would not.
bool wholeJPEG(const std::string& path) {
  std::string b = readAll(path);
  // A JPEG begins with FF D8 and ends with FF D9, and a write that was cut short lacks the end
  // mark. The size test comes first because size() - 2 would wrap around on an empty string.
  return b.size() > 4 && b.compare(0, 2, "\xFF\xD8") == 0 && b.compare(b.size() - 2, 2, "\xFF\xD9") == 0;
}

// The k-th mutating file operation of the program failing, for every k from
// its start to past the export: the library never changes, no output name
// holds a partial file, a failed replacement keeps its earlier copy, and the
// manifest always decodes.
TEST(Export, FaultAtEveryOperation) {
#ifndef BRINDLEX_TEST_HOOKS
  GTEST_SKIP() << "needs the test build's fault points";
#else
  TempDir d;
  std::string in = d.path() + "/in";
  cameraJPEG(in + "/A.jpg", 64, 48, {"-DateTimeOriginal=2026:01:05 10:11:12"});
  cameraJPEG(in + "/C.jpg", 32, 24, {"-DateTimeOriginal=2026:01:06 10:11:12"});
  cameraJPEG(in + "/D.jpg", 24, 32, {"-DateTimeOriginal=2026:01:07 10:11:12"});
  const std::string base = d.path() + "/base";
  {
    // An earlier save of A cropped and C; then A's crop changes.
    Prog p({in});
    ASSERT_FALSE(p.sid.empty()) << p.err();
    auto crop = [&](std::vector<double> c) {
      HttpReply r = p.post("api/edit", {{"folder", ""}, {"stem", "A"}, {"root", 0}, {"rot", 0}, {"crop", c}});
      ASSERT_EQ(r.status, 200) << r.body;
    };
    crop({0.0, 0.0, 0.5, 0.5});
    Json fin = p.exportAndWait({{"op", "copy"}, {"dest", base}, {"items", Prog::items({"A", "C"})}, {"mode", "sync"}, {"jpeg", true}});
    ASSERT_FALSE(fin.contains("errors")) << fin.dump();
    // The crop changes without another export, so A_crop.jpg in base is now out of date. Append
    // therefore has to add a file and sync has to replace one.
    crop({0.5, 0.5, 0.5, 0.5});
  }
  ASSERT_EQ(written(base), (std::vector<std::string>{"A_crop.jpg", "C.jpg"}));
  const std::string oldA = readAll(base + "/A_crop.jpg");
  const auto was = inventory(in);

  for (std::string mode : {"append", "sync"}) {
    bool seenError = false;
    int cleanAfter = 0;
    // The loop ends after six clean runs in a row once a failure has been seen, that is, when k
    // lies past the last operation. Clean runs before the first failure do not count, and a new
    // failure sets the count back to zero.
    for (int64_t k = 1; k < 400 && cleanAfter < 6; ++k) {
      SCOPED_TRACE(mode + " k " + std::to_string(k));
      std::string dest = d.path() + "/out-" + mode + "-" + std::to_string(k);
      // Each k starts from a fresh copy of the earlier save, manifest included, so damage from one
      // run cannot hide or cause a failure in the next.
      fs::copy(base, dest, fs::copy_options::recursive);
      bool failed = false;
      {
        // The inner block ends the program before the files are examined below, so nothing is
        // still writing to them.
        Prog p({in}, {{"BRINDLEX_TEST_FAIL_OP", std::to_string(k)}});
        // A fault may hit while the program starts, leaving no address or session. The export is
        // then skipped, but the checks on the library and the destination still apply.
        if (!p.url.empty() && !p.sid.empty()) {
          // The three photos cover the different outcomes: A has a changed crop, C is already
          // saved and D is new.
          Json body = {{"op", "copy"}, {"dest", dest}, {"items", Prog::items({"A", "C", "D"})}, {"mode", mode},
                       {"jpeg", true}};
          EventStream ev(p.url, "/api/events?c=t9&ss=" + p.sid + "&code=" + kCode);
          EXPECT_TRUE(ev.waitFor("\"hello\":true")) << ev.body();
          HttpReply r = p.post("api/export", body);
          // A refusal (the folder could not be made) is this run's failure.
          failed = r.status != 200;
          if (!failed) {
            EXPECT_TRUE(ev.waitFor("\"finished\":true", std::chrono::seconds(60))) << ev.body();
            std::string fin = ev.body().substr(ev.body().rfind("\"finished\""));
            failed = fin.find("\"errors\"") != std::string::npos;
          }
        }
      }
      if (failed) {
        seenError = true;
        cleanAfter = 0;
      } else if (seenError) {
        ++cleanAfter;
      }
      EXPECT_EQ(inventory(in), was);
      // Unlike written(), this walk also enters the manifest's folder, so a leftover part file is
      // found there too.
      for (auto it = fs::recursive_directory_iterator(dest); it != fs::recursive_directory_iterator(); ++it)
        EXPECT_EQ(it->path().filename().string().find(".brindlex-part-"), std::string::npos) << it->path();
      for (const std::string& n : written(dest)) {
        std::string f = dest + "/" + n;
        if (n == "C.jpg" || n == "D.jpg") {
          // C and D are plain copies and must equal their sources. A is encoded again, so it can
          // just be checked for being whole.
          EXPECT_EQ(readAll(f), readAll(in + "/" + n));
        } else if (n == "A_crop.jpg" || n == "A_crop-2.jpg") {
          EXPECT_TRUE(wholeJPEG(f)) << n;
        } else {
          ADD_FAILURE() << "unexpected " << n;
        }
      }
      // The earlier copy goes only when its replacement is in place.
      std::string a = readAll(dest + "/A_crop.jpg");
      // In append mode the new crop goes to a -2 name, so the earlier file must keep its exact
      // bytes whatever fails. In sync mode it may be the old or the new picture, but it has to be
      // whole.
      if (mode == "append") {
        EXPECT_EQ(a, oldA);
      }
      EXPECT_TRUE(wholeJPEG(dest + "/A_crop.jpg"));
      auto m = jsonDecode(readAll(dest + "/.brindlex/export.json"));
      EXPECT_TRUE(m.ok() && m->contains("files"));
      fs::remove_all(dest);
    }
    // Without a failure seen, the fault setting had no effect and the checks above proved little.
    // The count of 6 shows that the loop ended past the last fault and did not just run out at k =
    // 399.
    EXPECT_TRUE(seenError) << mode;
    EXPECT_EQ(cleanAfter, 6) << mode;
  }
#endif
}

// Op zip over HTTP: the archive takes the photos, readers accept it, and the
// report shows the counts of each save.
TEST(Export, ZipArchives) {
  TempDir d;
  std::string in = d.path() + "/in";
  for (const char* s : {"A", "B", "C"}) cameraJPEG(in + "/" + s + ".jpg", 64, 48, {"-DateTimeOriginal=2026:01:05 10:11:12"});
  Prog p({in});
  ASSERT_FALSE(p.sid.empty()) << p.err();
  // The request below names the destination without an extension, and the program is expected to
  // add .zip.
  const std::string zip = d.path() + "/out.zip";
  Json body = {{"op", "zip"}, {"dest", d.path() + "/out"}, {"items", Prog::items({"A", "B", "C"})}};
  Json fin = p.exportAndWait(body);
  EXPECT_EQ(fin.value("dest", ""), zip) << fin.dump();
  EXPECT_NE(fin.value("msg", "").find(": 3 added"), std::string::npos) << fin.dump();
  // The path is passed as $1 rather than pasted into the command, so its characters need no
  // quoting. unzip -tqq prints nothing for a sound archive, and the names are listed just when
  // that test succeeds.
  EXPECT_EQ(tool({"sh", "-c", "unzip -tqq \"$1\" && zipinfo -1 \"$1\"", "sh", zip}), "A.jpg\nB.jpg\nC.jpg\n");
  // Streaming readers take it from the front: each stored entry's header carries its sizes.
  EXPECT_EQ(hexSHA(tool({"sh", "-c", "funzip < \"$1\"", "sh", zip}), 32), hexSHA(readAll(in + "/A.jpg"), 32));
  // The count of 3 means that each of the three entries has its sizes in the header before its
  // data and no descriptor after it.
  EXPECT_EQ(tool({"sh", "-c", "zipinfo -v \"$1\" | grep -c 'extended local header: *no'", "sh", zip}), "3\n");
  const std::string before = hexSHA(*readFile(zip), 32);

  // Again: everything is there and the archive stays as it was.
  fin = p.exportAndWait(body);
  EXPECT_NE(fin.value("msg", "").find(": 3 already there"), std::string::npos) << fin.dump();
  // Equal hashes show that the archive's bytes are the same, which is stricter than finding the
  // same entries in it.
  EXPECT_EQ(hexSHA(*readFile(zip), 32), before);

  // Synced with one photo: the others go.
  body["items"] = Prog::items({"B"});
  body["mode"] = "sync";
  fin = p.exportAndWait(body);
  // B is the one photo still asked for, so A and C are the two removed; the archive must pass the
  // reader's test again afterwards.
  EXPECT_NE(fin.value("msg", "").find(": 1 already there, 2 removed"), std::string::npos) << fin.dump();
  EXPECT_EQ(tool({"sh", "-c", "unzip -tqq \"$1\" && zipinfo -1 \"$1\"", "sh", zip}), "B.jpg\n");
}

}  // namespace
}  // namespace brindlex::e2e
