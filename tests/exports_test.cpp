// The multi-output export run through the real program: what lands in the
// run's folder (checked with qpdf, pdfinfo, identify, ffprobe), the notices
// another tab sees, the route's refusals, and that nothing outside the run's
// own folder is ever replaced.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "internal/base/json.h"
#include "internal/base/runner.h"
#include "tests/harness.h"

namespace brindlex::e2e {
namespace {

namespace fs = std::filesystem;
// Multi hands this to the program at start, and the tests that open an event stream themselves
// must repeat it in the URL.
const std::string kCode = "24680";

// ImageMagick does not create missing folders, so the parent is made first. The pixel size matters
// more than the colours: the expected output sizes below are worked out from it.
void picture(const std::string& path, int w, int h, const std::string& grad) {
  fs::create_directories(fs::path(path).parent_path());
  tool({"convert", "-size", std::to_string(w) + "x" + std::to_string(h), "gradient:" + grad, "-quality", "92", path});
}

// Gives width and height in pixels as one string, such as "200x150", so that a size can be checked
// with a single comparison.
std::string size(const std::string& path) { return trimmed(tool({"identify", "-format", "%wx%h", path})); }

// Files below folder, relative and sorted.
std::vector<std::string> filesIn(const std::string& folder) {
  std::vector<std::string> out;
  // A missing folder and one holding nothing but subfolders both give an empty list, so an empty
  // result does not prove that no folder was made.
  if (!fs::exists(folder)) return out;
  for (auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), folder).string());
  // The iterator's order is unspecified, so the list is sorted to compare with a literal one.
  // Bytes decide: a space sorts before "." and "/", which puts "S (3).jpg" before "S.jpg" and
  // "Web- (2)/" before "Web-/".
  std::sort(out.begin(), out.end());
  return out;
}

// With mode "fit" the picture keeps its shape inside w by h, so 400x300 in 200x200 gives 200x150.
// With "crop" the output is exactly w by h.
Json preset(const std::string& name, int w, int h, const std::string& mode) {
  return {{"name", name}, {"w", w}, {"h", h}, {"mode", mode}, {"format", "jpg"}, {"fill", {{"kind", "color"}}}};
}

// The program with its test hooks pointed at files and stems of this test.
class Multi : public Served {
 public:
  // The session id is taken only when the program reports exactly one session; otherwise sid stays
  // empty. A constructor cannot use ASSERT, so each test checks sid itself before going on.
  explicit Multi(std::vector<std::string> args) : Served(std::move(args), kCode) {
    auto sessions = jsonOf(get("api/sessions?x=1"))["sessions"];
    if (sessions.size() == 1) sid = sessions[0]["id"];
  }
  // The order of stems is the order of the run, which shows in the progress notices and in
  // numbered names. root picks the input folder, counted from 0 in the order given to Multi.
  static Json items(const std::vector<std::string>& stems, int root = 0) {
    Json a = Json::array();
    for (const auto& s : stems) a.push_back({{"folder", ""}, {"stem", s}, {"root", root}});
    return a;
  }
  void savePresets(const Json& list) {
    // A failed ASSERT here leaves only this helper, not the calling test, which then carries on
    // without its presets.
    HttpReply r = post("api/exports", {{"cmd", "presets"}, {"presets", list}});
    ASSERT_EQ(r.status, 200) << r.body;
  }
  // Runs and waits for the final notice; the events seen go to lastEvents.
  Json runAndWait(Json body) {
    // body is a copy, so adding the command does not touch the caller's object.
    body["cmd"] = "run";
    return postAndAwaitJob("api/exports", body, sid, lastEvents);
  }
  std::string sid, lastEvents;
};

// Everything the hooks need lives under one folder; HOME and TMPDIR too.
struct Env {
  // Must stay the first member: the paths below are initialised from it, in order of declaration.
  TempDir d;
  std::string home = d.path() + "/home", tmp = d.path() + "/tmp", hold = d.path() + "/hold";
  // Create an Env before the Multi, because a program gets its environment when it starts.
  // Declared in that order, the Multi is also destroyed before the folder. The variables are not
  // unset afterwards; the next Env overwrites them.
  Env() {
    fs::create_directories(home);
    fs::create_directories(tmp);
    setenv("HOME", home.c_str(), 1);
    setenv("TMPDIR", tmp.c_str(), 1);
    // Only the path is set here. A test that wants the run held creates the file before starting
    // it and removes it to let the run go on.
    setenv("BRINDLEX_TEST_MULTI_HOLD", hold.c_str(), 1);
    // A photo with the stem "VF" has its video frame refused; a run titled "Raced" finds its
    // folder taken at the last moment.
    setenv("BRINDLEX_TEST_MULTI_VIDEO_FAIL", "VF", 1);
    setenv("BRINDLEX_TEST_MULTI_RACE", "Raced", 1);
  }
};

TEST(Exports, OneRunWritesEveryOutput) {
#ifndef BRINDLEX_TEST_HOOKS
  // GTEST_SKIP returns from the test body, so in a build without the hooks nothing below is run.
  GTEST_SKIP() << "needs the test hooks";
#endif
  Env env;
  std::string in = env.d.path() + "/in";
  picture(in + "/A.jpg", 400, 300, "red-blue");
  picture(in + "/B.jpg", 300, 400, "green-white");
  // Twice as wide as it is high, so that the quarter turn saved below shows in the output size:
  // 400x200 becomes 200x400, which "Fit 200" reduces to 100x200.
  picture(in + "/C.jpg", 400, 200, "yellow-black");
  Multi p({in});
  ASSERT_FALSE(p.sid.empty()) << p.err();
  ASSERT_EQ(p.post("api/edit", {{"folder", ""}, {"stem", "C"}, {"root", 0}, {"rot", 90}}).status, 200);
  p.savePresets({preset("Fit 200", 200, 200, "fit"), preset("Square", 80, 80, "crop")});

  HttpReply g = p.get("api/exports");
  ASSERT_EQ(g.status, 200) << g.body;
  Json opts = jsonOf(g);
  // These eight names together with the size check below pin the exact set of keys, so a key added
  // to the reply has to be added here too.
  for (const char* k : {"presets", "fills", "pages", "resolutions", "encoders", "defaultDest", "running", "last"})
    EXPECT_TRUE(opts.contains(k)) << k;
  EXPECT_EQ(opts.size(), 8u) << opts.dump();
  EXPECT_TRUE(opts["last"].is_null());
  EXPECT_EQ(opts["running"], false);
  // Follows from the HOME that Env set, so the real home folder is not involved.
  EXPECT_EQ(opts["defaultDest"], env.home + "/Pictures/Brindlex Exports");
  EXPECT_EQ(opts["presets"].size(), 2u);
  EXPECT_EQ(opts["fills"]["blur"], "the picture, enlarged and blurred");
  EXPECT_EQ(opts["pages"]["a4"], "A4");

  std::string dest = env.d.path() + "/out";
  // The key is "PDF" here and "pdf" in the cancel test, and both runs must produce a document, so
  // either spelling has to be accepted.
  Json fin = p.runAndWait({{"items", Multi::items({"A", "B", "C"})},
                           {"title", "Trip"},
                           {"dest", dest},
                           {"zip", {{"on", true}, {"jpeg", true}, {"gallery", true}}},
                           {"PDF", {{"on", true}, {"page", "a4"}, {"captions", true}}},
                           {"presets", {"Fit 200", "Square"}},
                           {"video", {{"on", true}, {"res", "320x240"}, {"encoder", "builtin"}, {"dwell", 1000}}}});
  std::string run = dest + "/Trip";
  EXPECT_EQ(fin.value("dest", ""), run);
  EXPECT_FALSE(fin.contains("errors")) << fin.dump();
  EXPECT_EQ(filesIn(run), (std::vector<std::string>{"Fit 200/A.jpg", "Fit 200/B.jpg", "Fit 200/C.jpg", "Square/A.jpg",
                                                    "Square/B.jpg", "Square/C.jpg", "Trip.mp4", "Trip.pdf", "Trip.zip"}));
  // The path goes in as $1, so the shell does not interpret any character in it. unzip -t tests
  // the archive first, and the names are listed only if that passes.
  std::string listing = tool({"sh", "-c", "unzip -tqq \"$1\" && zipinfo -1 \"$1\"", "sh", run + "/Trip.zip"});
  // The newline added to each name ties the match to the end of a listed entry.
  for (const char* n : {"A.jpg", "B.jpg", "C.jpg", "index.html"})
    EXPECT_NE(listing.find(std::string(n) + "\n"), std::string::npos) << n << "\n" << listing;
  EXPECT_EQ(size(run + "/Fit 200/A.jpg"), "200x150");
  EXPECT_EQ(size(run + "/Fit 200/B.jpg"), "150x200");
  EXPECT_EQ(size(run + "/Fit 200/C.jpg"), "100x200");  // turned by its edit
  for (const char* s : {"A", "B", "C"}) EXPECT_EQ(size(run + "/Square/" + s + ".jpg"), "80x80");
  EXPECT_NE(tool({"qpdf", "--check", run + "/Trip.pdf"}).find("No syntax or stream encoding errors"), std::string::npos);
  EXPECT_TRUE(std::regex_search(tool({"pdfinfo", run + "/Trip.pdf"}), std::regex("Pages: +3\n")));
  // -count_frames makes ffprobe decode the stream and count what it reads. Three photos must give
  // three frames: one picture per photo, lasting for its dwell time, not a repeated one.
  std::string probe = tool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                            "stream=codec_name,width,height,nb_read_frames", "-of", "csv=p=0", run + "/Trip.mp4"});
  EXPECT_EQ(trimmed(probe), "hevc,320,240,3");

  // The other tab saw the notices in order.
  const std::string& ev = p.lastEvents;
  // The zip is complete before the first photo's export notice, and the video is finished off
  // after the last photo.
  std::vector<std::string> order = {"zip 3/3\u2026", "export 1/3: A\u2026", "export 2/3: B\u2026", "export 3/3: C\u2026",
                                    "encoding the video\u2026", "\"finished\":true"};
  // Each search starts where the previous notice was found, so a notice that comes too early
  // counts as missing. After a miss the position stays put, and the remaining notices are still
  // checked.
  size_t at = 0;
  for (const auto& m : order) {
    auto f = ev.find(m, at);
    EXPECT_NE(f, std::string::npos) << m << "\n" << ev;
    if (f != std::string::npos) at = f;
  }
  std::string msg = fin.value("msg", "");
  // The outputs are listed in a fixed order: zip, PDF, video with a remark in brackets, then one
  // folder per preset, marked by its slash.
  EXPECT_TRUE(std::regex_search(msg, std::regex("^Exported 3 photo\\(s\\) to .*/Trip in [0-9]+\\.[0-9] s: "
                                                "Trip\\.zip, Trip\\.pdf, Trip\\.mp4 \\(.*\\), Fit 200/, Square/$")))
      << msg;
  EXPECT_NE(p.err().find(msg), std::string::npos) << p.err();
  Json last = jsonOf(p.get("api/exports"))["last"];
  fin.erase("from");  // the tab a notice answers; the stored one answers none
  EXPECT_EQ(last, fin);

  // The turned photo's crop preset is cut around the centre.
  tool({"convert", in + "/C.jpg", "-rotate", "90", "-resize", "80x160", "-gravity", "center", "-crop", "80x80+0+0",
        "+repage", env.d.path() + "/want.png"});
  // compare writes its metric to stderr, hence the redirection, and exits with a non-zero status
  // when the pictures differ at all, hence "|| true". The reference is the middle 80 rows of the
  // turned photo at 80x160.
  std::string rmse = tool({"sh", "-c",
                           "compare -metric RMSE '" + run + "/Square/C.jpg' '" + env.d.path() +
                               "/want.png' null: 2>&1 || true"});
  // The number in brackets is the error scaled to 0..1. The limit of 0.03 leaves room for JPEG
  // loss and a different resampling filter, but not for a cut at the wrong place.
  auto open = rmse.find('(');
  ASSERT_NE(open, std::string::npos) << rmse;
  EXPECT_LT(std::stod(rmse.substr(open + 1)), 0.03) << rmse;
}

TEST(Exports, RefusalsAndNames) {
#ifndef BRINDLEX_TEST_HOOKS
  GTEST_SKIP() << "needs the test hooks";
#endif
  Env env;
  std::string in = env.d.path() + "/in", in2 = env.d.path() + "/in2";
  picture(in + "/A.jpg", 120, 90, "red-blue");
  picture(in + "/S.jpg", 90, 120, "red-blue");
  // Same stem as the photo in the first input but with the sides swapped; the run with two "S"
  // photos needs both roots.
  picture(in2 + "/S.jpg", 120, 90, "green-blue");
  picture(in + "/VF.jpg", 120, 90, "red-white");
  Multi p({in, in2});
  ASSERT_FALSE(p.sid.empty()) << p.err();
  p.savePresets({preset("Small", 40, 40, "fit"), preset("Best * 2 | web", 30, 30, "crop")});
  std::string dest = env.d.path() + "/out";
  Json one = Multi::items({"A"});

  struct Refused {
    std::string name;
    Json body;
    std::string error;
  };
  // An empty error text means that the wording is left open: the reply must still be a 400 with
  // some message.
  const std::vector<Refused> refused = {
      {"no-output", {{"items", one}, {"dest", dest}}, "choose at least one output"},
      {"no-items", {{"dest", dest}, {"pdf", {{"on", true}}}}, "no photos to export"},
      {"unknown-preset", {{"items", one}, {"dest", dest}, {"presets", {"x"}}}, "no preset \"x\""},
      {"relative", {{"items", one}, {"dest", "Exports"}, {"presets", {"Small"}}}, "the export folder needs a full path"},
      {"bad-res", {{"items", one}, {"dest", dest}, {"video", {{"on", true}, {"res", "33x33"}}}}, ""},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    Json b = c.body;
    b["cmd"] = "run";
    HttpReply r = p.post("api/exports", b);
    EXPECT_EQ(r.status, 400) << r.body;
    if (!c.error.empty()) EXPECT_EQ(jsonOf(r).value("error", ""), c.error);
    else EXPECT_FALSE(jsonOf(r).value("error", "").empty());
  }
  // Looked at after all the rows, since a refusal has to come before the destination is created.
  EXPECT_FALSE(fs::exists(dest));
  HttpReply bad = p.post("api/exports", {{"cmd", "go"}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(jsonOf(bad).value("error", ""), "cmd: presets, run");

  struct Named {
    std::string name;
    Json body;
    std::string folder;  // the run's folder, a regex below its destination
    std::vector<std::string> files;
  };
  // In a title "/" and ":" turn into dashes and the final "*" is dropped, so "A/B: C*" gives "A-B-
  // C". In a preset's folder "*" becomes a multiplication sign and "|" a dash. A blank title falls
  // back to the program's name with date and time.
  const std::vector<Named> named = {
      {"title", {{"title", "A/B: C*"}, {"presets", {"Small"}}}, "A-B- C", {"Small/A.jpg"}},
      {"default-title", {{"title", "  "}, {"presets", {"Small"}}}, "Brindlex \\d{4}-\\d\\d-\\d\\d \\d\\d\\.\\d\\d",
       {"Small/A.jpg"}},
      {"preset-folder", {{"title", "P"}, {"presets", {"Best * 2 | web"}}}, "P", {"Best \u00d7 2 - web/A.jpg"}},
  };
  for (const auto& c : named) {
    SCOPED_TRACE(c.name);
    Json b = c.body;
    b["items"] = one;
    // Every row gets its own destination, so no run meets a folder left by another. The regex has
    // to match the whole path, so a " (2)" at the end would fail.
    b["dest"] = dest + "/" + c.name;
    Json fin = p.runAndWait(b);
    EXPECT_FALSE(fin.contains("errors")) << fin.dump();
    std::string got = fin.value("dest", "");
    EXPECT_TRUE(std::regex_match(got, std::regex(".*/" + c.name + "/" + c.folder))) << got;
    EXPECT_EQ(filesIn(got), c.files);
  }

  // Two photos with one stem: the second carries its number in the run.
  Json two = Json::array({Multi::items({"S"}, 0)[0], Multi::items({"A"}, 0)[0], Multi::items({"S"}, 1)[0]});
  Json fin = p.runAndWait({{"items", two}, {"title", "Same"}, {"dest", dest}, {"presets", {"Small"}}});
  // The number is the photo's place in the run, counted from 1, not a count of duplicates: the
  // second "S" is the third item, so it becomes "S (3).jpg".
  EXPECT_EQ(filesIn(dest + "/Same"), (std::vector<std::string>{"Small/A.jpg", "Small/S (3).jpg", "Small/S.jpg"}));

  // "~" is the home folder.
  fin = p.runAndWait({{"items", one}, {"title", "Home"}, {"dest", " ~/Exports "}, {"presets", {"Small"}}});
  // The blanks around " ~/Exports " are trimmed before "~" is replaced by HOME.
  EXPECT_EQ(fin.value("dest", ""), env.home + "/Exports/Home");
  EXPECT_EQ(filesIn(env.home + "/Exports/Home"), std::vector<std::string>{"Small/A.jpg"});

  // A failing frame abandons the video: no close, no private folder left.
  fin = p.runAndWait({{"items", Multi::items({"A", "VF", "S"})},
                      {"title", "Vid"},
                      {"dest", dest},
                      {"video", {{"on", true}, {"res", "160x120"}, {"encoder", "ffmpeg"}}}});
  ASSERT_TRUE(fin.contains("errors")) << fin.dump();
  // One problem only: the refused frame ends the video, so "S", which comes after "VF", adds no
  // error of its own.
  EXPECT_EQ(fin["errors"], Json::array({"VF (video): test: frame refused"}));
  EXPECT_EQ(fin.value("msg", "").find(".mp4"), std::string::npos) << fin.dump();
  EXPECT_EQ(filesIn(dest + "/Vid"), std::vector<std::string>{});
  EXPECT_EQ(filesIn(env.tmp), std::vector<std::string>{});
  // filesIn does not report folders, so the entries themselves are examined for a private folder
  // left behind empty.
  for (auto& e : fs::directory_iterator(env.tmp))
    EXPECT_EQ(e.path().filename().string().rfind("brindlex-video-", 0), std::string::npos) << e.path();
  EXPECT_NE(p.err().find("export problems: VF (video): test: frame refused"), std::string::npos);
}

TEST(Exports, OneExportAtATime) {
#ifndef BRINDLEX_TEST_HOOKS
  GTEST_SKIP() << "needs the test hooks";
#endif
  Env env;
  std::string in = env.d.path() + "/in";
  picture(in + "/A.jpg", 120, 90, "red-blue");
  Multi p({in});
  ASSERT_FALSE(p.sid.empty()) << p.err();
  // Json::array is spelled out because braces around a single Json value can be read as a copy of
  // that value instead of a list of one.
  p.savePresets(Json::array({preset("Small", 40, 40, "fit")}));
  std::string dest = env.d.path() + "/out";
  // The hold file must exist before the run is posted; otherwise this small export could finish
  // before the second request arrives.
  spit(env.hold, "");
  EventStream ev(p.url, "/api/events?c=t9&ss=" + p.sid + "&code=" + kCode);
  // Waiting for the greeting ensures that the stream is connected before the run starts, so its
  // first notices are not missed.
  ASSERT_TRUE(ev.waitFor("\"hello\":true"));
  Json body = {{"cmd", "run"}, {"items", Multi::items({"A"})}, {"title", "T"}, {"dest", dest}, {"presets", {"Small"}}};
  HttpReply r1 = p.post("api/exports", body);
  ASSERT_EQ(r1.status, 200) << r1.body;
  // The reply comes while the run is still held, so it carries the chosen folder and the photo
  // count but no result.
  EXPECT_EQ(jsonOf(r1), (Json{{"dest", dest + "/T"}, {"total", 1}}));
  ASSERT_TRUE(ev.waitFor("export 1/1: A"));
  EXPECT_EQ(jsonOf(p.get("api/exports"))["running"], true);
  HttpReply r2 = p.post("api/exports", body);
  EXPECT_EQ(r2.status, 400);
  EXPECT_EQ(jsonOf(r2).value("error", ""), "an export is already running");
  // "T" belongs to the held run, so the refused one had already moved on to the next free name.
  // Its folder stays, empty.
  EXPECT_TRUE(fs::is_directory(dest + "/T (2)"));
  EXPECT_TRUE(fs::is_empty(dest + "/T (2)"));
  // The single export has a route of its own but gives way to a running multi-output export, with
  // the same message.
  HttpReply single = p.post("api/export", {{"op", "copy"}, {"dest", dest + "/single"}, {"items", Multi::items({"A"})}});
  EXPECT_NE(single.status, 200);
  EXPECT_EQ(jsonOf(single).value("error", ""), "an export is already running");
  fs::remove(env.hold);
  ASSERT_TRUE(ev.waitFor("\"finished\":true", std::chrono::seconds(30))) << ev.body();
  EXPECT_EQ(filesIn(dest + "/T"), std::vector<std::string>{"Small/A.jpg"});
  // Done: the single export runs again.
  HttpReply again = p.post("api/export", {{"op", "copy"}, {"dest", dest + "/single"}, {"items", Multi::items({"A"})}});
  EXPECT_EQ(again.status, 200) << again.body;
  // The first run's final notice is already in this stream, so the second one has to be waited
  // for.
  ASSERT_TRUE(ev.waitFor("\"finished\":true", std::chrono::seconds(30), 2));
}

// A cancel stops the run after the photo it is at: the PDF and the preset's
// folder hold the finished photo, whole, and the report says how far it got.
TEST(Exports, CancelKeepsWholeOutputsOfTheFinishedPhotos) {
#ifndef BRINDLEX_TEST_HOOKS
  GTEST_SKIP() << "needs the test hooks";
#endif
  Env env;
  std::string in = env.d.path() + "/in";
  for (const char* s : {"A", "B", "C"}) picture(in + "/" + s + ".jpg", 120, 90, "red-blue");
  Multi p({in});
  ASSERT_FALSE(p.sid.empty()) << p.err();
  p.savePresets(Json::array({preset("Small", 40, 40, "fit")}));
  std::string dest = env.d.path() + "/out";
  // With no run to stop, the command answers 409, unlike the 400 of a malformed request.
  EXPECT_EQ(p.post("api/exports", {{"cmd", "cancel"}}).status, 409) << "nothing runs yet";
  spit(env.hold, "");
  EventStream ev(p.url, "/api/events?c=t9&ss=" + p.sid + "&code=" + kCode);
  ASSERT_TRUE(ev.waitFor("\"hello\":true"));
  Json body = {{"cmd", "run"}, {"items", Multi::items({"A", "B", "C"})}, {"title", "T"}, {"dest", dest},
               {"presets", {"Small"}}, {"pdf", {{"on", true}}}};
  HttpReply r = p.post("api/exports", body);
  ASSERT_EQ(r.status, 200) << r.body;
  // The order of the next steps fixes the result: the run is held at photo 1, the cancel is
  // accepted, and only then is the hold removed. Released earlier, the run could get to B before
  // the cancel.
  ASSERT_TRUE(ev.waitFor("export 1/3: A"));
  HttpReply c = p.post("api/exports", {{"cmd", "cancel"}});
  EXPECT_EQ(c.status, 200) << c.body;
  fs::remove(env.hold);
  ASSERT_TRUE(ev.waitFor("\"finished\":true", std::chrono::seconds(30))) << ev.body();
  Json last = jsonOf(p.get("api/exports"))["last"];
  EXPECT_EQ(last.value("cancelled", false), true) << last.dump();
  // rfind with position 0 tests for a prefix, so whatever follows the folder in the message is
  // left open.
  EXPECT_EQ(last.value("msg", "").rfind("Cancelled after 1 of 3 photo(s): exported 1 photo(s) to " + dest + "/T", 0), 0u)
      << last.dump();
  EXPECT_EQ(filesIn(dest + "/T"), (std::vector<std::string>{"Small/A.jpg", "T.pdf"}));
  EXPECT_EQ(size(dest + "/T/Small/A.jpg"), "40x30");
  EXPECT_NE(tool({"qpdf", "--check", dest + "/T/T.pdf"}).find("No syntax or stream encoding errors"), std::string::npos);
  EXPECT_TRUE(std::regex_search(tool({"pdfinfo", dest + "/T/T.pdf"}), std::regex("Pages: +1\n")));
  EXPECT_EQ(jsonOf(p.get("api/exports"))["running"], false);
}

// Nothing outside the run's own folder is replaced: odd preset names, names
// that map to one folder, and a folder that appears just before it is made.
TEST(Exports, NeverReplacesFiles) {
#ifndef BRINDLEX_TEST_HOOKS
  GTEST_SKIP() << "needs the test hooks";
#endif
  Env env;
  std::string in = env.d.path() + "/in";
  picture(in + "/A.jpg", 120, 90, "red-blue");
  picture(in + "/B.jpg", 90, 120, "red-blue");
  Multi p({in});
  ASSERT_FALSE(p.sid.empty()) << p.err();
  // "." and ".." would name the run's folder and its parent if used as they are, and both "Web"
  // names map to "Web-". The four sizes differ, so each output shows which preset wrote it.
  p.savePresets({preset("..", 40, 40, "fit"), preset(".", 30, 30, "fit"), preset("Web?", 20, 20, "fit"),
                 preset("Web|", 10, 10, "fit")});
  std::string dest = env.d.path() + "/out";
  spit(dest + "/A.jpg", "mine");
  spit(dest + "/Odd/A.jpg", "mine too");
  spit(dest + "/Raced/theirs.txt", "");  // replaced by the hook's own below
  fs::remove_all(dest + "/Raced");
  // Taken after the user's files are in place and before the first run, to be compared once that
  // run's own folder is left out.
  auto was = inventory(dest);

  Json fin = p.runAndWait(
      {{"items", Multi::items({"A", "B"})}, {"title", "Odd"}, {"dest", dest}, {"presets", {"..", ".", "Web?", "Web|"}}});
  std::string run = dest + "/Odd (2)";
  EXPECT_EQ(fin.value("dest", ""), run);
  EXPECT_FALSE(fin.contains("errors")) << fin.dump();
  EXPECT_EQ(filesIn(run), (std::vector<std::string>{"Web- (2)/A.jpg", "Web- (2)/B.jpg", "Web-/A.jpg", "Web-/B.jpg",
                                                    "preset ../A.jpg", "preset ../B.jpg", "preset ./A.jpg",
                                                    "preset ./B.jpg"}));
  EXPECT_EQ(size(run + "/preset ../A.jpg"), "40x30");
  // 120x90 reduced to a width of 30 gives a height of 22.5, rounded up to 23; likewise 7.5 becomes
  // 8 for the width of 10.
  EXPECT_EQ(size(run + "/preset ./A.jpg"), "30x23");
  EXPECT_EQ(size(run + "/Web-/A.jpg"), "20x15");
  EXPECT_EQ(size(run + "/Web- (2)/A.jpg"), "10x8");
  EXPECT_NE(fin.value("msg", "").find(": preset ../, preset ./, Web-/, Web- (2)/"), std::string::npos) << fin.dump();
  auto now = inventory(dest);
  // erase returns the next valid iterator; advancing an erased one would be undefined.
  for (auto it = now.begin(); it != now.end();)
    it = it->first.rfind("Odd (2)/", 0) == 0 ? now.erase(it) : std::next(it);
  EXPECT_EQ(now, was);

  // The hook makes "Raced" between the name test and the mkdir.
  fin = p.runAndWait({{"items", Multi::items({"A"})}, {"title", "Raced"}, {"dest", dest}, {"presets", {"."}}});
  // The name was free when tested but taken when the folder was made, so the run must go on to the
  // next number and not write into the existing folder.
  EXPECT_EQ(fin.value("dest", ""), dest + "/Raced (2)");
  EXPECT_EQ(filesIn(dest + "/Raced"), std::vector<std::string>{"theirs.txt"});
  EXPECT_EQ(readAll(dest + "/Raced/theirs.txt"), "not the run's\n");
  EXPECT_EQ(filesIn(dest + "/Raced (2)"), std::vector<std::string>{"preset ./A.jpg"});
}

TEST(Exports, ZipOnlyDecodesNothing) {
#ifndef BRINDLEX_TEST_HOOKS
  GTEST_SKIP() << "needs the test hooks";
#endif
  Env env;
  std::string in = env.d.path() + "/in";
  picture(in + "/A.jpg", 120, 90, "red-blue");
  Multi p({in});
  ASSERT_FALSE(p.sid.empty()) << p.err();
  Json fin = p.runAndWait({{"items", Multi::items({"A"})}, {"title", "Z"}, {"dest", env.d.path() + "/out"},
                           {"zip", {{"on", true}, {"jpeg", true}}}});
  // The hook build reports how many photos the run decoded. With only a zip of a JPEG source asked
  // for, that has to be zero.
  EXPECT_NE(p.err().find("test: multi decodes 0"), std::string::npos) << p.err();
  EXPECT_FALSE(fin.contains("errors")) << fin.dump();
  std::string zip = env.d.path() + "/out/Z/Z.zip";
  // An exact comparison: no gallery was requested, so there must be no index.html beside the
  // photo.
  EXPECT_EQ(tool({"sh", "-c", "unzip -tqq \"$1\" && zipinfo -1 \"$1\"", "sh", zip}), "A.jpg\n");
  EXPECT_TRUE(std::regex_search(fin.value("msg", ""), std::regex(": Z\\.zip$"))) << fin.dump();
}

// What other programs read of the document and the slideshow: the PDF's
// title with every character and a trailer exiftool accepts, and a Main
// profile HEVC stream tagged hvc1, as ffmpeg's own files are.
TEST(Exports, DocumentAndSlideshowAsOtherProgramsReadThem) {
  Env env;
  std::string in = env.d.path() + "/in";
  picture(in + "/A.jpg", 400, 300, "red-blue");
  picture(in + "/B.jpg", 300, 400, "green-white");
  Multi p({in});
  ASSERT_FALSE(p.sid.empty()) << p.err();
  // The ampersand and the dash outside ASCII have to survive in the folder name, the file names
  // and the PDF's title.
  const std::string title = "Paris & Lyon \u2014 client";
  Json fin = p.runAndWait({{"items", Multi::items({"A", "B"})},
                           {"title", title},
                           {"dest", env.d.path() + "/out"},
                           {"PDF", {{"on", true}, {"page", "a5"}}},
                           {"video", {{"on", true}, {"res", "320x240"}, {"encoder", "builtin"}, {"dwell", 800}}}});
  EXPECT_FALSE(fin.contains("errors")) << fin.dump();
  std::string run = env.d.path() + "/out/" + title + "/" + title;
  std::string pdf = readAll(run + ".pdf");
  // Without this check a shorter file would make the unsigned subtraction below wrap around.
  ASSERT_GT(pdf.size(), 6u);
  EXPECT_EQ(pdf.substr(pdf.size() - 6), "%%EOF\n");
  EXPECT_EQ(tool({"exiftool", "-s3", "-Title", run + ".pdf"}), title + "\n");
  // exiftool prints nothing for a tag that is absent, so empty output means that it had no warning
  // to give.
  EXPECT_EQ(tool({"exiftool", "-s3", "-Warning", run + ".pdf"}), "");
  std::string probe = tool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=codec_name,profile,codec_tag_string,pix_fmt", "-of", "csv=p=0", run + ".mp4"});
  EXPECT_EQ(trimmed(probe), "hevc,Main,hvc1,yuv420p");
}

}  // namespace
}  // namespace brindlex::e2e
