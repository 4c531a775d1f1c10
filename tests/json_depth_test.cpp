// Hostile nesting through the real program: JSON nested 100,000 deep on
// every route that takes JSON and in every JSON file the program reads. Each
// is refused or read as a broken file; the program stays up and whole.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "internal/base/json.h"
#include "tests/harness.h"

namespace brindlex::e2e {
namespace {

namespace fs = std::filesystem;
const std::string kCode = "97531";
const std::string kTooDeep = "invalid JSON: nested too deeply";

// depth arrays inside one another: [[[...]]].
std::string arrays(int depth) { return std::string(size_t(depth), '[') + std::string(size_t(depth), ']'); }
// An object whose member key holds an object whose member key holds ...: the
// shape of a request with one deep member.
std::string members(int depth, const std::string& key) {
  std::string s;
  for (int i = 0; i < depth; i++) s += "{\"" + key + "\":";
  s += "0";
  s += std::string(size_t(depth), '}');
  return s;
}

// The error text of a refusal, whether the route answers in JSON or plain text.
std::string errorOf(const HttpReply& r) {
  Json j = jsonOf(r);
  if (j.is_object() && j.contains("error") && j["error"].is_string()) return j["error"];
  std::string b = r.body;
  while (!b.empty() && b.back() == '\n') b.pop_back();
  return b;
}

TEST(JsonDepth, EveryRouteTakingJsonRefusesDeepNesting) {
  TempDir cfg, photos;
  std::string in = photos.path() + "/in";
  spit(in + "/a.jpg", "x");
  Served run({in}, kCode, cfg.path());
  ASSERT_FALSE(run.url.empty()) << run.err();

  const std::string tooLarge = "http: request body too large";
  struct Row {
    std::string route, shape, body, error;
  };
  std::vector<Row> rows;
  // Each route with 100,000 levels as arrays and as nested members; a route
  // whose body ceiling the 100,000 levels pass also gets the deepest body
  // that fits under it.
  struct Route {
    std::string route, key;
    int fits;            // levels of a body under the route's ceiling
    bool overCeiling;    // 100,000 levels are over it
    std::string error;   // the route's own answer to a body that does not decode, when it has one
  } routes[] = {
      {"api/open", "inputs", 100000, false, ""},
      {"api/action", "items", 100000, false, ""},
      {"api/view", "state", 5000, true, ""},          // 64 KiB
      {"api/settings", "middlePile", 100000, false, ""},
      {"api/resources", "cpuPct", 100000, false, ""},  // its first 4096 bytes are read
      {"api/sync", "value", 100000, false, "key: bd.\u2026"},
      {"api/net", "listen", 80, true, ""},            // 1 KiB
      {"api/login", "code", 80, true, ""},             // 1 KiB
  };
  for (const Route& r : routes) {
    std::string deepErr = r.error.empty() ? kTooDeep : r.error;
    std::string hugeErr = r.overCeiling ? tooLarge : deepErr;
    rows.push_back({r.route, "100000 arrays", arrays(100000), hugeErr});
    rows.push_back({r.route, "100000 members", members(100000, r.key), hugeErr});
    rows.push_back({r.route, "100000 unclosed", std::string(100000, '['), hugeErr});
    if (r.overCeiling) {
      rows.push_back({r.route, std::to_string(r.fits) + " arrays", arrays(r.fits), deepErr});
      rows.push_back({r.route, std::to_string(r.fits) + " members", members(r.fits, r.key), deepErr});
    }
    rows.push_back({r.route, "one past the ceiling", arrays(kJsonMaxDepth + 1), deepErr});
  }
  for (const Row& row : rows) {
    auto reply = run.postRaw(row.route, row.body);
    EXPECT_EQ(reply.status, 400) << row.route << " " << row.shape << ": " << reply.body.substr(0, 200);
    EXPECT_EQ(errorOf(reply), row.error) << row.route << " " << row.shape;
  }
  ASSERT_TRUE(run.running()) << run.err();
  EXPECT_EQ(run.get("api/state").status, 200);

  // Nothing of the refused bodies was taken.
  EXPECT_EQ(jsonOf(run.get("api/settings"))["middlePile"], "OK");
  EXPECT_EQ(jsonOf(run.get("api/resources"))["cpuPct"], 90);
  EXPECT_EQ(jsonOf(run.get("api/sync?since=0"))["latest"], 0);
  EXPECT_EQ(jsonOf(run.get("api/state"))["items"].size(), 1u);
  EXPECT_EQ(run.stop(), 130) << run.err();
}

TEST(JsonDepth, ViewStateUpToTheCeilingIsKeptAndDeeperRefused) {
  TempDir cfg, photos;
  std::string in = photos.path() + "/in";
  spit(in + "/a.jpg", "x");
  Served run({in}, kCode, cfg.path());
  ASSERT_FALSE(run.url.empty()) << run.err();
  std::string sid = jsonOf(run.get("api/sessions"))["sessions"][0]["id"];

  // The body is one level, so the state may hold the other 63.
  std::string deepest = members(kJsonMaxDepth - 2, "z");
  std::string state = "{\"stem\":\"a\",\"deep\":" + deepest + "}";
  auto ok = run.postRaw("api/view", "{\"on\":true,\"state\":" + state + "}");
  ASSERT_EQ(ok.status, 200) << ok.body;
  auto refused =
      run.postRaw("api/view", "{\"on\":true,\"state\":{\"stem\":\"b\",\"deep\":" + members(kJsonMaxDepth - 1, "z") + "}}");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(errorOf(refused), kTooDeep);

  // Every new tab's hello carries the kept state, byte for byte.
  std::string hello = "event: changed\ndata: {\"kind\":\"view\",\"on\":true,\"state\":" + state + ",\"hello\":true}\n\n";
  for (int i = 0; i < 3; i++) {
    EventStream tab(run.url, "/api/events?c=tab" + std::to_string(i) + "&ss=" + sid + "&code=" + kCode);
    EXPECT_TRUE(tab.waitFor(hello)) << tab.body().substr(0, 300);
  }
  EXPECT_EQ(run.stop(), 130) << run.err();
}

// Every JSON file the program reads, overwritten with 100,000 levels of
// nesting between two runs: each reads as a file that does not parse does.
TEST(JsonDepth, EveryJsonFileNestedDeepReadsAsBroken) {
  TempDir cfg, photos;
  std::string in = photos.path() + "/in", other = photos.path() + "/other", ev = photos.path() + "/event";
  std::string settings = cfg.path() + "/Brindlex";
  spit(in + "/a.jpg", "x");
  spit(other + "/b.jpg", "y");
  fs::create_directories(ev);
  std::string oldDevice;
  {
    // A first run leaves every file behind with something in it.
    Served run({in}, kCode, cfg.path());
    ASSERT_FALSE(run.url.empty()) << run.err();
    ASSERT_EQ(run.postRaw("api/action", R"({"stem":"a","action":"rate","rating":3})").status, 200);
    ASSERT_EQ(run.postRaw("api/settings", R"({"middlePile":"Bad"})").status, 200);
    ASSERT_EQ(run.postRaw("api/resources", R"({"cpuPct":50})").status, 200);
    ASSERT_EQ(run.postRaw("api/sync", R"({"key":"bd.sort","value":"name"})").status, 200);
    ASSERT_EQ(run.postRaw("api/open", "{\"inputs\":[\"" + other + "\"]}").status, 200);
    EXPECT_EQ(jsonOf(run.get("api/recents"))["recents"].size(), 2u);
    EXPECT_EQ(run.stop(), 130);
    oldDevice = jsonOf(HttpReply{200, {}, {}, readAll(settings + "/device.json")})["id"];
    ASSERT_FALSE(oldDevice.empty());
  }
  std::string logPath;
  for (auto& e : fs::directory_iterator(in + "/.brindlex"))
    if (e.path().extension() == ".jsonl") logPath = e.path().string();
  ASSERT_FALSE(logPath.empty());
  std::string log = readAll(logPath);
  ASSERT_NE(log.find("\"action\":\"rate\""), std::string::npos) << log;

  const std::string deepArrays = arrays(100000), deepMembers = members(100000, "id");
  struct File {
    std::string path, text;
  } files[] = {
      {settings + "/app-settings.json", members(100000, "middlePile")},
      {settings + "/resources.json", members(100000, "cpuPct")},
      {settings + "/synced.json", members(100000, "page/bd.sort")},
      {settings + "/recents.json", deepArrays},
      {settings + "/tools.json", members(100000, "mode")},
      {settings + "/instance.json", deepMembers},
      {in + "/.brindlex/index.json", members(100000, "files")},
      {in + "/.brindlex/folder.json", members(100000, "pile")},
      {ev + "/.brindlex/event.json", members(100000, "inputs")},
      // The log keeps its lines; deep lines before and after them.
      {logPath, deepArrays + "\n" + log + deepMembers + "\n" + std::string(100000, '{') + "\n"},
  };
  for (const File& f : files) spit(f.path, f.text);

  Served run({in}, kCode, cfg.path());
  ASSERT_FALSE(run.url.empty()) << run.err();
  // app-settings.json: the defaults.
  EXPECT_EQ(jsonOf(run.get("api/settings"))["middlePile"], "OK");
  // resources.json: the defaults.
  Json res = jsonOf(run.get("api/resources"));
  EXPECT_EQ(res["cpuPct"], 90);
  EXPECT_EQ(res["cores"], res["cpus"]);
  // synced.json: an empty store.
  EXPECT_EQ(jsonOf(run.get("api/sync?since=0"))["latest"], 0);
  // recents.json: only this run's folder.
  Json recents = jsonOf(run.get("api/recents"))["recents"];
  ASSERT_EQ(recents.size(), 1u) << recents;
  EXPECT_EQ(recents[0]["inputs"], Json::array({in}));
  // instance.json: taken over and rewritten by this run.
  EXPECT_TRUE(jsonOf(HttpReply{200, {}, {}, readAll(settings + "/instance.json")})["pid"].is_number());
  // index.json and folder.json: the folder lists as without them.
  auto state = run.get("api/state");
  ASSERT_EQ(state.status, 200) << state.body;
  Json items = jsonOf(state)["items"];
  ASSERT_EQ(items.size(), 1u) << state.body;
  EXPECT_EQ(items[0]["stem"], "a__3");
  // event.json: an event folder without a record.
  EXPECT_EQ(run.get("api/event?dir=" + ev).body, "{\"created\":\"\",\"updated\":\"\",\"inputs\":[]}\n");
  // The log: its own lines are still read, so the rating is undone after the restart.
  auto undo = run.postRaw("api/undo", "{}");
  EXPECT_EQ(undo.status, 200) << undo.body;
  EXPECT_TRUE(fs::exists(in + "/a.jpg"));
  EXPECT_FALSE(fs::exists(in + "/a__3.jpg"));
  ASSERT_TRUE(run.running()) << run.err();
  EXPECT_EQ(run.stop(), 130) << run.err();
  EXPECT_EQ(run.err().find("Sanitizer"), std::string::npos) << run.err();

  // device.json on its own, since a new device name starts a new log: the
  // program takes a new name and writes it back whole.
  spit(settings + "/device.json", deepMembers);
  Served third({in}, kCode, cfg.path());
  ASSERT_FALSE(third.url.empty()) << third.err();
  EXPECT_EQ(third.get("api/state").status, 200);
  std::string device = jsonOf(HttpReply{200, {}, {}, readAll(settings + "/device.json")})["id"];
  EXPECT_FALSE(device.empty());
  EXPECT_NE(device, oldDevice);
  EXPECT_EQ(third.stop(), 130) << third.err();
}

}  // namespace
}  // namespace brindlex::e2e
