// Notes through the real program: the route's checks and messages, notes
// that follow their photo through renames, moves and undo, an immutable
// library's notes in the output folder, a second device on the same folder,
// and the change notice on another tab's event stream.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <fmt/format.h>

#include "internal/base/json.h"
#include "tests/harness.h"

namespace brindlex::e2e {
namespace {

namespace fs = std::filesystem;
// OnDevice starts the program with this code, and the URLs built by hand below carry it as their
// code parameter, so both must come from here.
const std::string kCode = "24680";

// Percent-encodes each byte outside letters, digits and "_.-", so "../x.jpg" travels as
// "..%2Fx.jpg" and its slash stays inside the query value. The loop variable is unsigned because
// isalnum is undefined for negative values, and so that a byte such as 0xC3 prints as the two
// digits C3.
std::string urlEscape(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (isalnum(c) || c == '_' || c == '.' || c == '-') out += char(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

// A settings folder of its own whose device name is fixed.
struct DeviceSettings {
  explicit DeviceSettings(const std::string& device) {
    // The device name goes into the JSON unescaped, so it must hold no quote or backslash.
    spit(dir.path() + "/Brindlex/device.json", "{\"id\":\"" + device + "\"}");
  }
  // Served is the later base of OnDevice and so is destroyed first; this folder outlives it.
  TempDir dir;
};

// The program on a settings folder of its own whose device name is fixed.
class OnDevice : private DeviceSettings, public Served {
 public:
  // Bases are built in the order the class head lists them, whatever this initialiser list says.
  // DeviceSettings has to stay first there: device.json must be written, and dir must exist,
  // before Served gets the folder's path.
  OnDevice(std::vector<std::string> args, const std::string& device)
      : DeviceSettings(device), Served(std::move(args), kCode, DeviceSettings::dir.path()) {}
  HttpReply notes(const Json& body) { return post("api/notes", body); }
  // The root is a string so that a test can send one that is no number. The pile goes into the URL
  // unescaped, so pass plain names such as "Good".
  HttpReply list(const std::string& file, const std::string& pile = "", const std::string& root = "0") {
    return http("GET", url + "api/notes?f=" + urlEscape(file) + "&d=" + pile + "&r=" + root + "&code=" + kCode);
  }
};

// A UTF-8 text of n code points of two bytes each.
std::string wide(size_t n) {
  std::string s;
  // Two bytes per code point tell a limit on characters from one on bytes: wide(8000) is 16000
  // bytes long and must still be accepted.
  for (size_t i = 0; i < n; i++) s += "\xC3\xA9";
  return s;
}

// All cases run in order against one program and one photo, so the notes left by the accepted ones
// add up, and the listing at the end depends on their number and order.
TEST(Notes, RouteChecksAndMessages) {
  TempDir photos;
  std::string in = photos.path() + "/in";
  spit(in + "/IMG_1.jpg", "photo one");
  // The file really exists, so its refusal comes from the name and not from a missing file, which
  // would give 404 as nope.jpg does.
  spit(in + "/.hidden.jpg", "hidden");
  OnDevice run({in}, "dev-one");
  ASSERT_FALSE(run.url.empty()) << run.err();

  struct Case {
    const char* what;
    Json body;
    int status;
    std::string error;  // the reply's error; "" for success
  };
  // A valid shape; each case changes a single member of a copy, so a refusal can be put down to
  // that member.
  Json rect = {{"kind", "rect"}, {"x", 0.1}, {"y", 0.2}, {"w", 0.3}, {"h", 0.4}, {"rot", 0}};
  auto shaped = [&](const char* k, Json v) {
    Json s = rect;
    s[k] = std::move(v);
    return s;
  };
  // Four cases succeed: the 8000 characters, rot 725, rot -90 and "shouted". They become notes 0
  // to 3 of the listing below, so adding, removing or moving an accepted case means changing those
  // indexes and the count. The two rot cases carry no text: a shape alone is enough for a note.
  std::vector<Case> cases = {
      {"8000 code points with blanks", {{"f", "IMG_1.jpg"}, {"op", "add"}, {"text", " \n" + wide(8000) + "\t "}}, 200,
       ""},
      {"8001 code points", {{"f", "IMG_1.jpg"}, {"op", "add"}, {"text", wide(8001)}}, 400,
       "a note is at most 8000 characters"},
      {"x 2.5", {{"f", "IMG_1.jpg"}, {"op", "add"}, {"shape", shaped("x", 2.5)}}, 400, "shape: out of range"},
      {"w -0.1", {{"f", "IMG_1.jpg"}, {"op", "add"}, {"shape", shaped("w", -0.1)}}, 400, "shape: out of range"},
      {"kind star", {{"f", "IMG_1.jpg"}, {"op", "add"}, {"shape", shaped("kind", "star")}}, 400,
       "shape \"star\": line, arrow, rect or ellipse"},
      {"rot 725", {{"f", "IMG_1.jpg"}, {"op", "add"}, {"shape", shaped("rot", 725)}}, 200, ""},
      {"rot -90", {{"f", "IMG_1.jpg"}, {"op", "add"}, {"shape", shaped("rot", -90)}}, 200, ""},
      {"an empty note", {{"f", "IMG_1.jpg"}, {"op", "add"}, {"text", "   "}}, 400, "an empty note"},
      {"no text at all", {{"f", "IMG_1.jpg"}, {"op", "add"}}, 400, "an empty note"},
      {"edit without id", {{"f", "IMG_1.jpg"}, {"op", "edit"}, {"text", "x"}}, 400, "which note?"},
      {"unknown id", {{"f", "IMG_1.jpg"}, {"op", "delete"}, {"id", "1-nobody"}}, 400, "no such note"},
      {"unknown op", {{"f", "IMG_1.jpg"}, {"op", "move"}}, 400, "op \"move\": add, edit or delete"},
      {"members in any case", {{"F", "IMG_1.jpg"}, {"OP", "add"}, {"Text", "shouted"}, {"R", 0}}, 200, ""},
      {"a path out", {{"f", "../x.jpg"}, {"op", "add"}, {"text", "x"}}, 400, "which photo?"},
      {"a hidden name", {{"f", ".hidden.jpg"}, {"op", "add"}, {"text", "x"}}, 400, "which photo?"},
      {"no name", {{"op", "add"}, {"text", "x"}}, 400, "which photo?"},
      {"root out of range", {{"f", "IMG_1.jpg"}, {"r", 5}, {"op", "add"}, {"text", "x"}}, 404, ""},
      {"an unknown file", {{"f", "nope.jpg"}, {"op", "add"}, {"text", "x"}}, 404, ""},
      {"an unknown pile", {{"f", "IMG_1.jpg"}, {"d", "Nope"}, {"op", "add"}, {"text", "x"}}, 404, ""},
  };
  for (const Case& c : cases) {
    HttpReply r = run.notes(c.body);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    // These replies are plain text, not JSON, so the whole body is compared and the case's error
    // member is not looked at.
    if (c.status == 404) {
      EXPECT_EQ(r.body, "404 page not found\n") << c.what;
      EXPECT_EQ(r.headers["content-type"].rfind("text/plain", 0), 0u) << c.what;
    } else if (c.status == 400) {
      EXPECT_EQ(jsonOf(r)["error"], c.error) << c.what;
    } else {
      EXPECT_EQ(jsonOf(r)["device"], "dev-one") << c.what;
    }
  }
  HttpReply bad = run.postRaw("api/notes", "{\"f\":");
  EXPECT_EQ(bad.status, 400);
  EXPECT_TRUE(jsonOf(bad).contains("error")) << bad.body;
  // This text is also far over 8000 characters; the expected message shows that the size of the
  // body is checked before the length of the note.
  HttpReply big = run.postRaw("api/notes", "{\"f\":\"IMG_1.jpg\",\"op\":\"add\",\"text\":\"" + std::string(70000, 'a') + "\"}");
  EXPECT_EQ(big.status, 400);
  EXPECT_EQ(jsonOf(big)["error"], "http: request body too large");

  // r that is not a number reads as 0.
  Json listed = jsonOf(run.list("IMG_1.jpg", "", "x"));
  // Four notes for the four accepted cases: a refused request has added nothing.
  ASSERT_EQ(listed["notes"].size(), 4u) << listed.dump();
  EXPECT_EQ(listed["key"].get<std::string>().size(), 64u);
  // The blanks around the text were cut off before it was counted and stored.
  EXPECT_EQ(listed["notes"][0]["text"], wide(8000));
  // Whole turns are dropped, 725 - 2 * 360 = 5, while the sign stays: -90 is not turned into 270.
  EXPECT_EQ(listed["notes"][1]["shape"]["rot"], 5);
  EXPECT_EQ(listed["notes"][2]["shape"]["rot"], -90);
  EXPECT_FALSE(listed["notes"][1].contains("edited"));
  EXPECT_EQ(listed["notes"][3]["text"], "shouted");
  for (const Json& n : listed["notes"]) {
    EXPECT_EQ(n["device"], "dev-one");
    EXPECT_EQ(n["mine"], true);
  }
  HttpReply unknown = run.list("nope.jpg");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "404 page not found\n");
  EXPECT_EQ(jsonOf(run.list("../x.jpg"))["error"], "which photo?");
}

TEST(Notes, FollowThePhotoAndReachOtherTabsAndDevices) {
  TempDir photos;
  std::string in = photos.path() + "/in";
  spit(in + "/IMG_1.jpg", "photo one");
  OnDevice run({in}, "dev-one");
  ASSERT_FALSE(run.url.empty()) << run.err();
  auto sessions = jsonOf(http("GET", run.url + "api/sessions?code=" + kCode))["sessions"];
  ASSERT_EQ(sessions.size(), 1u);
  std::string sid = sessions[0]["id"];
  EventStream other(run.url, "/api/events?c=t2&ss=" + sid + "&code=" + kCode);
  // Waiting for the greeting makes sure the stream is listening before the note is added;
  // otherwise the notice could go out unheard.
  ASSERT_TRUE(other.waitFor("\"hello\":true")) << other.body();

  Json added = jsonOf(run.notes({{"f", "IMG_1.jpg"}, {"op", "add"}, {"text", "look here"}, {"user", "ann"}}));
  ASSERT_EQ(added["notes"].size(), 1u) << added.dump();
  std::string id = added["notes"][0]["id"], key = added["key"];
  EXPECT_EQ(added["notes"][0]["user"], "ann");
  ASSERT_TRUE(other.waitFor("\"kind\":\"notes\"")) << other.body();
  // The notice carries the same key as the reply to the add, so another tab can match it to its
  // photo.
  EXPECT_NE(other.body().find("\"key\":\"" + key + "\""), std::string::npos) << other.body();
  EXPECT_NE(other.body().find("\"file\":\"IMG_1.jpg\""), std::string::npos) << other.body();

  Json edited = jsonOf(run.notes({{"f", "IMG_1.jpg"}, {"op", "edit"}, {"id", id}, {"text", "look there"}}));
  ASSERT_EQ(edited["notes"].size(), 1u);
  EXPECT_EQ(edited["notes"][0]["text"], "look there");
  EXPECT_TRUE(edited["notes"][0].contains("edited"));

  // A second program on the same folder is another device: it lists the note, not as its own.
  {
    // The first program keeps running meanwhile, so both have the folder open at once.
    OnDevice second({in}, "dev-two");
    ASSERT_FALSE(second.url.empty()) << second.err();
    Json seen = jsonOf(second.list("IMG_1.jpg"));
    ASSERT_EQ(seen["notes"].size(), 1u) << seen.dump();
    EXPECT_EQ(seen["notes"][0]["mine"], false);
    EXPECT_EQ(seen["device"], "dev-two");
    HttpReply refused = second.notes({{"f", "IMG_1.jpg"}, {"op", "delete"}, {"id", id}});
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(jsonOf(refused)["error"], "only its author can change a note");
    HttpReply refusedEdit = second.notes({{"f", "IMG_1.jpg"}, {"op", "edit"}, {"id", id}, {"text", "mine now"}});
    EXPECT_EQ(jsonOf(refusedEdit)["error"], "only its author can change a note");
  }

  // Rated (a rename), moved into Good, and that move undone: the note goes along.
  auto act = [&](Json body) {
    HttpReply r = run.postRaw("api/action", jsonCompact(body));
    EXPECT_EQ(r.status, 200) << r.body;
  };
  // The rating changes the stem from IMG_1 to IMG_1__3, so every later request has to use the new
  // name.
  act({{"folder", ""}, {"stem", "IMG_1"}, {"action", "rate"}, {"rating", 3}});
  ASSERT_TRUE(fs::exists(in + "/IMG_1__3.jpg"));
  Json renamed = jsonOf(run.list("IMG_1__3.jpg"));
  ASSERT_EQ(renamed["notes"].size(), 1u) << renamed.dump();
  EXPECT_EQ(renamed["notes"][0]["text"], "look there");
  act({{"folder", ""}, {"stem", "IMG_1__3"}, {"action", "good"}});
  ASSERT_TRUE(fs::exists(in + "/Good/IMG_1__3.jpg"));
  Json moved = jsonOf(run.list("IMG_1__3.jpg", "Good"));
  ASSERT_EQ(moved["notes"].size(), 1u) << moved.dump();
  EXPECT_EQ(moved["notes"][0]["text"], "look there");
  HttpReply undo = run.postRaw("api/undo", "{}");
  ASSERT_EQ(undo.status, 200) << undo.body;
  // Undo takes back the last action alone: the photo leaves Good but keeps the name its rating
  // gave it.
  ASSERT_TRUE(fs::exists(in + "/IMG_1__3.jpg"));
  ASSERT_EQ(jsonOf(run.list("IMG_1__3.jpg"))["notes"].size(), 1u);

  // A delete leaves the events in the file; the note is gone from the list.
  Json deleted = jsonOf(run.notes({{"f", "IMG_1__3.jpg"}, {"op", "delete"}, {"id", id}}));
  // Compared with an empty array, so a null or a missing member would fail too.
  EXPECT_EQ(deleted["notes"], Json::array()) << deleted.dump();
  std::ifstream f(in + "/.brindlex/notes-dev-one.jsonl");
  int lines = 0;
  for (std::string l; std::getline(f, l);) lines++;
  // One line each for the add, the edit and the delete. The rename, the move and its undo wrote
  // nothing here, nor did the refused attempts of dev-two.
  EXPECT_EQ(lines, 3);
}

TEST(Notes, ImmutableLibraryKeepsThemInTheOutput) {
  TempDir photos;
  std::string in = photos.path() + "/in", out = photos.path() + "/out";
  spit(in + "/IMG_1.jpg", "photo one");
  fs::create_directories(out);
  {
    OnDevice run({"-immutable", "-output", out, in}, "dev-one");
    ASSERT_FALSE(run.url.empty()) << run.err();
    HttpReply r = run.notes({{"f", "IMG_1.jpg"}, {"op", "add"}, {"text", "kept outside"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_FALSE(fs::exists(in + "/.brindlex/notes-dev-one.jsonl"));
    EXPECT_TRUE(fs::exists(out + "/.brindlex/notes-dev-one.jsonl"));
  }
  // A note written into the input folder by a program that may write there is read as well.
  {
    // Started without -immutable, so its note lands in the input's own .brindlex folder.
    OnDevice plain({in}, "dev-two");
    ASSERT_FALSE(plain.url.empty()) << plain.err();
    ASSERT_EQ(plain.notes({{"f", "IMG_1.jpg"}, {"op", "add"}, {"text", "kept inside"}}).status, 200);
  }
  // The device name is the same as in the first run but the settings folder is new, so the earlier
  // note can't come from there; it has to be read from the output folder.
  OnDevice again({"-immutable", "-output", out, in}, "dev-one");
  ASSERT_FALSE(again.url.empty()) << again.err();
  Json listed = jsonOf(again.list("IMG_1.jpg"));
  // The notes of both folders and both devices come back as one list for the photo.
  ASSERT_EQ(listed["notes"].size(), 2u) << listed.dump();
  EXPECT_EQ(listed["notes"][0]["text"], "kept outside");
  EXPECT_EQ(listed["notes"][1]["text"], "kept inside");
}

}  // namespace
}  // namespace brindlex::e2e
