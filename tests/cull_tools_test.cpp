// Rotation, crop, tags and the star through the real program: the replies,
// the file names (as ls lists them), the sidecars (as exiftool reads them),
// the state file of an immutable library, undo and the other tabs' notices.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "internal/base/json.h"
#include "internal/base/runner.h"
#include "tests/harness.h"

namespace brindlex::e2e {
namespace {

namespace fs = std::filesystem;
// Starts the program on small JPEGs, sends it edits, tags and stars over HTTP, and checks each
// change in the reply and again on disk. Folder lays out the photos, Prog runs the server with
// this access code and wraps the calls, and ls() and ours() turn the disk state into short strings
// to compare. Tagging renames a photo, so a later call has to use the stem the last reply gave.
// Steps within a test share one server and one folder and build on each other, so their order
// matters.
const std::string kCode = "24680";

// The folder's file names as ls lists them, one line, blank-separated.
std::string ls(const std::string& folder) {
  // A missing folder reads "(none)" and an empty one "", so tests can tell a folder that was
  // emptied from one that was never made.
  if (!fs::exists(folder)) return "(none)";
  std::string out = tool({"ls", "-1", folder});
  std::replace(out.begin(), out.end(), '\n', ' ');
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// What exiftool reads of our properties: "Rotate=90 Tags=red", in its order.
std::string ours(const std::string& sidecar) {
  // Three results besides properties: "(none)" for no sidecar, "?" when exiftool gives no usable
  // JSON, and "" for a sidecar holding none of our properties.
  if (!fs::exists(sidecar)) return "(none)";
  Json j = jsonDecode(tool({"exiftool", "-j", "-XMP-brindlex:all", sidecar})).valueOr(Json());
  std::string out;
  if (!j.is_array() || j.empty()) return "?";
  for (const auto& [k, v] : j[0].items()) {
    // These two are not edits, and SourceFile holds a path that changes with each temporary
    // folder, so they stay out of the expected strings.
    if (k == "SourceFile" || k == "CreatedSidecar") continue;
    if (!out.empty()) out += " ";
    // Strings go in without quotes and other values as JSON, so the number 90 gives Rotate=90.
    out += k + "=" + (v.is_string() ? v.get<std::string>() : v.dump());
  }
  return out;
}

// Each call returns the raw reply without checking it, so the same helpers serve for refusals as
// well.
class Prog : public Served {
 public:
  explicit Prog(std::vector<std::string> args) : Served(std::move(args), kCode) {}
  // The members of extra are set last and so win over the defaults, for example to name another
  // root.
  HttpReply edit(const std::string& folder, const std::string& stem, const Json& extra) {
    Json body = {{"folder", folder}, {"stem", stem}, {"root", 0}};
    for (const auto& [k, v] : extra.items()) body[k] = v;
    return post("api/edit", body);
  }
  // Builds the photo list that tag and star calls share. Root is fixed at 0, the input folder, so
  // a photo in a separate output folder can't be reached this way.
  static Json refs(const std::vector<std::pair<std::string, std::string>>& photos) {
    Json items = Json::array();
    for (const auto& [folder, stem] : photos) items.push_back({{"folder", folder}, {"stem", stem}, {"root", 0}});
    return items;
  }
  // Both lists travel in one request, so a test can add and remove tags in a single step that one
  // undo takes back.
  HttpReply tag(const std::vector<std::pair<std::string, std::string>>& photos, const Json& add, const Json& remove) {
    return post("api/tag", {{"items", refs(photos)}, {"add", add}, {"remove", remove}});
  }
  HttpReply best(const std::vector<std::pair<std::string, std::string>>& photos, bool on) {
    return post("api/best", {{"items", refs(photos)}, {"on", on}});
  }
  HttpReply undo() { return post("api/undo", Json::object()); }
};

// The folder member d must stay declared before in, whose initial value uses it. Photos go one
// level down, which leaves room beside them for an output folder that is cleaned up with the rest.
struct Folder {
  TempDir d;
  std::string in = d.path() + "/in";
  explicit Folder(const std::vector<std::string>& names) {
    for (const std::string& n : names) spit(in + "/" + n, bareJPEG(40, 30));
  }
};

// Gives "" when the reply has no error member, so a comparison with an expected message fails
// instead of throwing.
std::string errorOf(const HttpReply& r) { return jsonOf(r).value("error", std::string()); }

TEST(CullTools, EditsTable) {
  Folder f({"IMG_1.jpg"});
  Prog run({f.in});
  ASSERT_FALSE(run.url.empty()) << run.err();
  // The rows share one photo and run in order, so each starts from what the row before left.
  // Expected angles are wrapped into 0 to 359 and cut down to a quarter turn: 450 gives 90, -45
  // becomes 315 and then 270, and 45 gives 0, shown as null. A crop may pass the edge by a hair:
  // 0.5 + 0.5001 is accepted, 0.5 + 0.5002 is not.
  struct Row {
    const char* name;
    std::string body;  // the members besides the photo
    int status;
    std::string want;  // the item's rot and crop, or the error
  } rows[] = {
      {"450", R"({"rot":450})", 200, R"(rot=90 crop=null)"},
      {"-90", R"({"rot":-90})", 200, R"(rot=270 crop=null)"},
      {"45", R"({"rot":45})", 200, R"(rot=null crop=null)"},
      {"-45", R"({"rot":-45,"crop":null})", 200, R"(rot=270 crop=null)"},
      {"full crop", R"({"rot":0,"crop":[0,0,1,1]})", 200, R"(rot=null crop=[0,0,1,1])"},
      {"1.0001", R"({"crop":[0.5,0,0.5001,1]})", 200, R"(rot=null crop=[0.5,0,0.5001,1])"},
      {"1.0002", R"({"crop":[0.5,0,0.5002,1]})", 400, "bad crop"},
      {"empty crop", R"({"crop":[]})", 400, "bad crop"},
      {"three numbers", R"({"crop":[0.1,0.1,0.5]})", 400, "bad crop"},
      {"null clears", R"({"crop":null})", 200, R"(rot=null crop=null)"},
      {"rot 90.5", R"({"rot":90.5})", 400, "json: cannot unmarshal number into field rot of type int"},
      {"rot \"90\"", R"({"rot":"90"})", 400, "json: cannot unmarshal string into field rot of type int"},
      {"crop of texts", R"({"crop":["a"]})", 400, "json: cannot unmarshal a value into field crop of type []float64"},
      {"no such photo", R"({"stem":"IMG_404","rot":90})", 404, "photo not found (moved outside Brindlex?)"},
      {"bad folder", R"({"folder":"Nope","rot":90})", 500, "bad folder \"Nope\""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Json extra = jsonDecode(r.body).valueOr(Json::object());
    Json body = {{"folder", ""}, {"stem", "IMG_1"}, {"root", 0}};
    // Members of the row replace the defaults, which is how the rows for a missing photo and a bad
    // folder change the stem or the folder.
    for (const auto& [k, v] : extra.items()) body[k] = v;
    auto reply = run.post("api/edit", body);
    EXPECT_EQ(reply.status, r.status) << reply.body;
    // A refusal carries no item, so only its message is compared.
    if (r.status != 200) {
      EXPECT_EQ(errorOf(reply), r.want);
      continue;
    }
    Json item = jsonOf(reply)["item"];
    // A missing member is printed as null, so rot=null means that the item has no rotation.
    EXPECT_EQ("rot=" + item.value("rot", Json()).dump() + " crop=" + item.value("crop", Json()).dump(), r.want);
  }
  // The code is right here, so the refusal is for the method alone.
  EXPECT_EQ(http("GET", run.url + "api/edit?code=" + kCode).status, 405);
  EXPECT_EQ(http("GET", run.url + "api/edit?code=" + kCode).body, "POST only\n");
}

TEST(CullTools, EditUndoSidecarAndOtherTab) {
  Folder f({"IMG_1.jpg"});
  Prog run({f.in});
  ASSERT_FALSE(run.url.empty()) << run.err();
  EventStream other(run.url, "/api/events?c=tab2&code=" + kCode);
  // The edit must wait for this greeting. Sent earlier, its notice could go out before the second
  // tab is listening.
  ASSERT_TRUE(other.waitFor("\"hello\":true")) << other.body();

  ASSERT_EQ(run.edit("", "IMG_1", {{"rot", 90}}).status, 200);
  EXPECT_EQ(ours(f.in + "/IMG_1.xmp"), "Rotate=90");
  // The notice arrives on its own time, after the reply to the edit, so the body may be searched
  // only once it is in.
  ASSERT_TRUE(other.waitFor("\"kind\":\"action\"")) << other.body();
  EXPECT_NE(other.body().find("\"item\":{\"folder\":\"\",\"stem\":\"IMG_1\""), std::string::npos) << other.body();
  EXPECT_NE(other.body().find("\"rot\":90"), std::string::npos) << other.body();

  ASSERT_EQ(run.edit("", "IMG_1", {{"rot", 90}, {"crop", {0.1, 0.2, 0.5, 0.5}}}).status, 200);
  // The sidecar writes crop numbers with five decimals, while the log entry checked below keeps
  // them short, as 0.1.
  EXPECT_EQ(ours(f.in + "/IMG_1.xmp"), "Rotate=90 Crop=0.10000 0.20000 0.50000 0.50000");
  // Undo brings back the edit before, then none (and our sidecar goes).
  auto u = run.undo();
  ASSERT_EQ(u.status, 200) << u.body;
  EXPECT_EQ(jsonOf(u)["item"].value("rot", 0), 90);
  // Undo restores the whole earlier edit, so the crop that came with the second one has to vanish
  // and not just keep its old angle.
  EXPECT_FALSE(jsonOf(u)["item"].contains("crop"));
  EXPECT_EQ(ours(f.in + "/IMG_1.xmp"), "Rotate=90");
  ASSERT_EQ(run.undo().status, 200);
  // ls leaves out names that start with a dot, so the program's .brindlex folder doesn't show up
  // here.
  EXPECT_EQ(ls(f.in), "IMG_1.jpg");

  // The log entry.
  std::string log;
  // Log files are found by prefix at any depth and joined in no fixed order, so the checks below
  // look for single entries and not for their sequence.
  for (const auto& e : fs::recursive_directory_iterator(f.in + "/.brindlex"))
    if (e.path().filename().string().rfind("log-", 0) == 0) log += readAll(e.path().string());
  EXPECT_NE(log.find("\"note\":\"rotate 90, crop [0.1 0.2 0.5 0.5]\""), std::string::npos) << log;
  EXPECT_NE(log.find("\"note\":\"rotate 90, crop []\""), std::string::npos) << log;
}

TEST(CullTools, ImmutableEditsGoToTheStateFileThenToGood) {
  Folder f({"IMG_1.jpg"});
  std::string out = f.d.path() + "/out";
  Prog run({"-immutable", "-output", out, f.in});
  ASSERT_FALSE(run.url.empty()) << run.err();
  auto e = run.edit("", "IMG_1", {{"rot", 180}, {"crop", {0, 0, 0.5, 0.5}}});
  ASSERT_EQ(e.status, 200) << e.body;
  EXPECT_EQ(jsonOf(e)["item"].value("rot", 0), 180);
  // No sidecar may appear beside the original. The edit is kept in the output folder instead.
  EXPECT_EQ(ls(f.in), "IMG_1.jpg");
  std::string state = readAll(out + "/.brindlex/state.json");
  // The blank after the colon matters: the state file is written in a spaced layout, unlike the
  // event text.
  EXPECT_NE(state.find("\"rot\": 180"), std::string::npos) << state;
  ASSERT_EQ(run.undo().status, 200);
  EXPECT_EQ(readAll(out + "/.brindlex/state.json").find("\"rot\""), std::string::npos);

  ASSERT_EQ(run.post("api/action", {{"folder", ""}, {"stem", "IMG_1"}, {"root", 0}, {"action", "good"}}).status, 200);
  // Root 1 is the output folder. The copy in its Good folder may be changed, so this edit gets a
  // real sidecar while the input stays untouched.
  auto g = run.post("api/edit", {{"folder", "Good"}, {"stem", "IMG_1"}, {"root", 1}, {"rot", 270}});
  ASSERT_EQ(g.status, 200) << g.body;
  EXPECT_EQ(ours(out + "/Good/IMG_1.xmp"), "Rotate=270");
  EXPECT_EQ(ls(f.in), "IMG_1.jpg");
}

TEST(CullTools, TagsAndStarsTable) {
  Folder f({"IMG_1.jpg", "IMG_2.jpg", "IMG_3.jpg", "IMG_4.jpg", "IMG_5_red_.jpg", "IMG_6.jpg"});
  spit(f.in + "/Bad/IMG_7.jpg", bareJPEG(40, 30));
  spit(f.in + "/Good/IMG_8.jpg", bareJPEG(40, 30));
  Prog run({f.in});
  ASSERT_FALSE(run.url.empty()) << run.err();
  using P = std::vector<std::pair<std::string, std::string>>;
  struct Row {
    const char* name;
    // A function and not a finished reply, because the request must go out when its row's turn
    // comes, after the earlier rows have renamed files.
    std::function<HttpReply()> call;
    int status;
    std::string reply;    // the error, or the stems of the items and the problems
    std::string root;     // ls of the input folder afterwards ("" to skip)
    std::string sidecar;  // a sidecar and what exiftool reads of it ("" to skip)
    std::string reads;
  };
  // Items come back in the order asked, with null for a photo that failed. One missing photo of
  // two gives "IMG_6_sky_ null errors=[...]", still with status 200.
  auto stems = [](const HttpReply& r) {
    Json j = jsonOf(r);
    std::string out;
    for (const Json& it : j["items"]) out += (it.is_null() ? std::string("null") : it.value("stem", "")) + " ";
    out += "errors=" + j["errors"].dump();
    return out;
  };
  // Each letter is allowed in a tag, so the length is the only reason left for a refusal.
  std::string long41(41, 'a');
  Row rows[] = {
      {"red", [&] { return run.tag(P{{"", "IMG_1"}}, {"red"}, Json::array()); }, 200, "IMG_1_red_ errors=null",
       "Bad Good IMG_1_red_.jpg IMG_1_red_.xmp IMG_2.jpg IMG_3.jpg IMG_4.jpg IMG_5_red_.jpg IMG_6.jpg", "IMG_1_red_.xmp",
       "Tags=red"},
      {"Red again keeps the names",
       [&] { return run.tag(P{{"", "IMG_1_red_"}}, {"Red"}, Json::array()); }, 200, "IMG_1_red_ errors=null",
       "Bad Good IMG_1_red_.jpg IMG_1_red_.xmp IMG_2.jpg IMG_3.jpg IMG_4.jpg IMG_5_red_.jpg IMG_6.jpg", "IMG_1_red_.xmp",
       "Tags=red"},
      {"RED removes red", [&] { return run.tag(P{{"", "IMG_1_red_"}}, Json::array(), {"RED"}); }, 200,
       "IMG_1 errors=null", "Bad Good IMG_1.jpg IMG_2.jpg IMG_3.jpg IMG_4.jpg IMG_5_red_.jpg IMG_6.jpg", "IMG_1.xmp",
       "(none)"},
      {"added and removed is removed", [&] { return run.tag(P{{"", "IMG_2"}}, {"x"}, {"X"}); }, 200,
       "IMG_2 errors=null", "", "IMG_2.xmp", "(none)"},
      {"41 bytes", [&] { return run.tag(P{{"", "IMG_2"}}, {long41}, Json::array()); }, 400,
       "tags use letters, digits and dashes: \"" + long41 + "\"", "", "", ""},
      {"a lone #", [&] { return run.tag(P{{"", "IMG_2"}}, {"#"}, Json::array()); }, 400,
       "tags use letters, digits and dashes: \"\"", "", "", ""},
      {"a dot", [&] { return run.tag(P{{"", "IMG_2"}}, {"ok"}, {"a.b"}); }, 400,
       "tags use letters, digits and dashes: \"a.b\"", "", "", ""},
      {"no tag", [&] { return run.tag(P{{"", "IMG_2"}}, Json::array(), Json::array()); }, 400, "no tag given", "",
       "", ""},
      {"best and red", [&] { return run.tag(P{{"", "IMG_3"}}, {"best", "#Red wine"}, Json::array()); }, 200,
       "IMG_3_best_Red-wine_ errors=null", "", "IMG_3_best_Red-wine_.xmp", "Tags=best,Red-wine"},
      {"and back", [&] { return run.tag(P{{"", "IMG_3_best_Red-wine_"}}, Json::array(), {"best", "red-WINE"}); },
       200, "IMG_3 errors=null", "", "IMG_3.xmp", "(none)"},
      {"the -1 clash", [&] {
         // Written only now, since the file listings of the earlier rows don't expect it. It
         // occupies the name IMG_4 would get, so the tagged photo becomes IMG_4_red_-1.
         spit(f.in + "/IMG_4_red_.jpg", bareJPEG(40, 30));
         return run.tag(P{{"", "IMG_4"}}, {"red"}, Json::array());
       },
       200, "IMG_4_red_-1 errors=null", "", "IMG_4_red_-1.xmp", "Tags=red"},
      {"a name tag without a sidecar counts",
       [&] { return run.tag(P{{"", "IMG_5_red_"}}, {"blue"}, Json::array()); }, 200,
       "IMG_5_red_blue_ errors=null", "", "IMG_5_red_blue_.xmp", "Tags=red,blue"},
      {"a missing stem", [&] { return run.tag(P{{"", "IMG_6"}, {"", "IMG_404"}}, {"sky"}, Json::array()); }, 200,
       "IMG_6_sky_ null errors=[\"IMG_404: photo not found (moved outside Brindlex?)\"]", "", "IMG_6_sky_.xmp",
       "Tags=sky"},
      {"a star in Bad moves to Good", [&] { return run.best(P{{"Bad", "IMG_7"}}, true); }, 200,
       "IMG_7_best_ errors=null", "", "Good/IMG_7_best_.xmp", "Tags=best"},
      {"a star in Good stays", [&] { return run.best(P{{"Good", "IMG_8"}}, true); }, 200, "IMG_8_best_ errors=null",
       "", "Good/IMG_8_best_.xmp", "Tags=best"},
      {"unstarring never moves", [&] { return run.best(P{{"Good", "IMG_7_best_"}}, false); }, 200,
       "IMG_7 errors=null", "", "Good/IMG_7.xmp", "(none)"},
  };
  // Order matters across rows: IMG_7 starts in Bad, its star moves it to Good as IMG_7_best_, and
  // the later row takes the star off under that new name.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    HttpReply reply = r.call();
    EXPECT_EQ(reply.status, r.status) << reply.body;
    if (r.status == 200) {
      EXPECT_EQ(stems(reply), r.reply) << reply.body;
    } else {
      EXPECT_EQ(errorOf(reply), r.reply);
    }
    if (!r.root.empty()) {
      EXPECT_EQ(ls(f.in), r.root);
    }
    if (!r.sidecar.empty()) {
      EXPECT_EQ(ours(f.in + "/" + r.sidecar), r.reads);
    }
  }
  EXPECT_EQ(ls(f.in + "/Good"), "IMG_7.jpg IMG_8_best_.jpg IMG_8_best_.xmp");
  // Empty and not "(none)": the Bad folder stays after its only photo has left.
  EXPECT_EQ(ls(f.in + "/Bad"), "");
  Json moved = jsonOf(run.best(P{{"Good", "IMG_7"}}, false));
  EXPECT_EQ(moved["moved"], false);
  // An empty list still answers true, so moved tells what starring does in this mode and not
  // whether a photo was moved.
  EXPECT_EQ(jsonOf(run.best(P{}, true))["moved"], true);
  EXPECT_EQ(http("GET", run.url + "api/tag?code=" + kCode).status, 405);
  EXPECT_EQ(http("PUT", run.url + "api/best?code=" + kCode).body, "POST only\n");
}

TEST(CullTools, OneUndoTakesBackAWholeBatch) {
  Folder f({"IMG_1.jpg", "IMG_2.jpg"});
  // A sidecar with a rating and nothing of ours. It has to follow its photo through the rename and
  // the move, and come back as it was.
  spit(f.in + "/IMG_2.xmp", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                             "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"2\"/></rdf:RDF></x:xmpmeta>");
  spit(f.in + "/Bad/IMG_3.jpg", bareJPEG(40, 30));
  // Taken before the program starts, so it shows the folder without any trace of it.
  const auto before = inventory(f.in);
  Prog run({f.in});
  ASSERT_FALSE(run.url.empty()) << run.err();
  auto b = run.best({{"", "IMG_1"}, {"", "IMG_2"}, {"Bad", "IMG_3"}}, true);
  ASSERT_EQ(b.status, 200) << b.body;
  // Photos from the top folder and from Bad all end up in Good, each with a sidecar for its star.
  EXPECT_EQ(ls(f.in + "/Good"), "IMG_1_best_.jpg IMG_1_best_.xmp IMG_2_best_.jpg IMG_2_best_.xmp IMG_3_best_.jpg IMG_3_best_.xmp");
  auto u = run.undo();
  ASSERT_EQ(u.status, 200) << u.body;
  EXPECT_EQ(inventory(f.in), before);
  // Good remains as an empty folder after the undo. The inventory still matches, so it doesn't
  // count empty folders.
  EXPECT_EQ(ls(f.in), "Bad Good IMG_1.jpg IMG_2.jpg IMG_2.xmp");
}

TEST(CullTools, TaggingOftenNeverLengthensTheName) {
  // The second round deletes the sidecar after each step, which leaves the file name as the only
  // record of the tags.
  for (bool sidecar : {true, false}) {
    SCOPED_TRACE(sidecar ? "with its sidecar" : "without its sidecar");
    Folder f({"IMG_1.jpg"});
    Prog run({f.in});
    ASSERT_FALSE(run.url.empty()) << run.err();
    std::string stem = "IMG_1";
    for (int i = 0; i < 10; i++) {
      // Even steps put blue in place of red and odd steps the reverse, so the names alternate
      // between IMG_1_blue_ and IMG_1_red_. A tag that stayed in the name would make it longer
      // with each step.
      auto r = run.tag({{"", stem}}, {i % 2 ? "red" : "blue"}, {i % 2 ? "blue" : "red"});
      ASSERT_EQ(r.status, 200) << r.body;
      // The file has just been renamed, so the next request must use the stem from this reply.
      stem = jsonOf(r)["items"][0].value("stem", "");
      EXPECT_EQ(stem, i % 2 ? "IMG_1_red_" : "IMG_1_blue_");
      if (!sidecar) fs::remove(f.in + "/" + stem + ".xmp");
    }
  }
}

TEST(CullTools, ImmutableTagsGoToTheStateFile) {
  Folder f({"IMG_1.jpg"});
  // The rating of 4 is there to be found again in the copied sidecar, next to our tag.
  spit(f.in + "/IMG_1.xmp", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                             "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"4\"/></rdf:RDF></x:xmpmeta>");
  std::string out = f.d.path() + "/out";
  Prog run({"-immutable", "-output", out, f.in});
  ASSERT_FALSE(run.url.empty()) << run.err();
  auto t = run.tag({{"", "IMG_1"}}, {"red"}, Json::array());
  ASSERT_EQ(t.status, 200) << t.body;
  // The reply shows the tag although neither the file name nor the sidecar in the input has
  // changed.
  EXPECT_EQ(jsonOf(t)["items"][0]["tags"], Json({"red"}));
  EXPECT_EQ(ls(f.in), "IMG_1.jpg IMG_1.xmp");
  EXPECT_NE(readAll(out + "/.brindlex/state.json").find("\"red\""), std::string::npos);
  std::string log;
  for (const auto& e : fs::recursive_directory_iterator(out + "/.brindlex"))
    if (e.path().filename().string().rfind("log-", 0) == 0) log += readAll(e.path().string());
  EXPECT_NE(log.find("\"action\":\"tag\""), std::string::npos) << log;
  EXPECT_NE(log.find("\"mode\":\"state\""), std::string::npos) << log;
  // A copy into Good takes the record's tags into its name and its copied
  // sidecar; undo takes the copies away again.
  ASSERT_EQ(run.post("api/action", {{"folder", ""}, {"stem", "IMG_1"}, {"root", 0}, {"action", "good"}}).status, 200);
  EXPECT_EQ(ls(out + "/Good"), "IMG_1_red_.jpg IMG_1_red_.xmp");
  EXPECT_EQ(ours(out + "/Good/IMG_1_red_.xmp"), "Tags=red");
  // The copied sidecar keeps the rating from the original. With -s3 exiftool prints the bare
  // value, hence just 4 and a line end.
  EXPECT_EQ(tool({"exiftool", "-s3", "-XMP-xmp:Rating", out + "/Good/IMG_1_red_.xmp"}), "4\n");
  auto back = run.undo();
  ASSERT_EQ(back.status, 200) << back.body;
  EXPECT_EQ(ls(out + "/Good"), "");
  // No move to Good in immutable mode.
  auto b = run.best({{"", "IMG_1"}}, true);
  EXPECT_EQ(jsonOf(b)["moved"], false);
  EXPECT_EQ(ls(out + "/Good"), "");
  // The copy to Good is already undone, so two steps are left: the star, then the red tag. Only
  // after both is the state file free of the tag.
  ASSERT_EQ(run.undo().status, 200);
  ASSERT_EQ(run.undo().status, 200);
  EXPECT_EQ(readAll(out + "/.brindlex/state.json").find("\"red\""), std::string::npos);
  EXPECT_EQ(ls(f.in), "IMG_1.jpg IMG_1.xmp");
}

// In event mode a star is a tag like any other: the photo is not copied or
// moved into the event's Good folder, and the input stays as it was.
TEST(CullTools, EventModeStarsWithoutMovingToGood) {
  TempDir d;
  std::string top = d.path() + "/in", out = d.path() + "/ev";
  spit(top + "/Good/IMG_1.jpg", bareJPEG(40, 30));
  Prog run({"-event", out, top});
  ASSERT_FALSE(run.url.empty()) << run.err();
  // Listed after the start, so the comparison below covers only what the star does.
  std::string before = ls(top + "/Good");
  // The photo is named with an empty folder although its file lies in the input's Good folder.
  // That is how event mode addresses it.
  auto b = run.best({{"", "IMG_1"}}, true);
  ASSERT_EQ(b.status, 200) << b.body;
  EXPECT_EQ(jsonOf(b)["moved"], false);
  EXPECT_EQ(jsonOf(b)["items"][0]["tags"], Json({"best"})) << b.body;
  EXPECT_EQ(ls(top + "/Good"), before);
  // Reads "(none)" and not "", so the event's Good folder was not even created.
  EXPECT_EQ(ls(out + "/Good"), "(none)");
}

}  // namespace
}  // namespace brindlex::e2e
