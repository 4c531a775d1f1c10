// Saved filters through the real program: names, listing, the store's layout
// and concurrent saves.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <thread>

#include "internal/base/json.h"
#include "internal/base/runner.h"
#include "tests/harness.h"

namespace brindlex::e2e {
namespace {

const std::string kCode = "13579";

struct Listed {
  std::vector<std::string> names;
  std::map<std::string, Json> byName;
};

Listed listed(const HttpReply& r) {
  Listed out;
  Json j = jsonOf(r);
  for (const Json& f : j["filters"]) {
    out.names.push_back(f["name"].get<std::string>());
    out.byName[f["name"].get<std::string>()] = f;
  }
  return out;
}

std::set<std::string> stems(const Json& filter) {
  std::set<std::string> out;
  for (const Json& it : filter["items"]) out.insert(it["f"].get<std::string>() + "/" + it["s"].get<std::string>());
  return out;
}

TEST(Filters, SaveListAndStore) {
  TempDir d, cfg;
  std::string in = d.path() + "/in";
  spit(in + "/IMG_1.jpg", bareJPEG(40, 30));
  spit(in + "/Good/IMG_2.jpg", bareJPEG(40, 30));
  spit(in + "/Public/IMG_3.jpg", bareJPEG(40, 30));
  spit(in + "/Bad/IMG_4.jpg", bareJPEG(40, 30));
  spit(in + "/Delete/IMG_5.jpg", bareJPEG(40, 30));
  Served run({in}, kCode, cfg.path());
  ASSERT_FALSE(run.url.empty()) << run.err();

  std::string eighty;
  for (int i = 0; i < 80; i++) eighty += "\u00e9";
  const std::string rule = "a filter's name: 1\u201380 characters, no / or \\";
  struct Row {
    std::string name, expr;
    int status;
    std::string error;
  } rows[] = {
      {eighty, "", 200, ""},  // deleting a name never saved is fine
      {eighty, "folder:good", 200, ""},
      {eighty + "x", "", 400, rule},
      {"a/b", "", 400, rule},
      {"a\\b", "", 400, rule},
      {"   ", "", 400, rule},
      {"all", "  ", 200, ""},
      {"all", "", 200, ""},
      {"all", "", 200, ""},
      {"All", "", 200, ""},
      {"A", "folder:/", 200, ""},
      {" a ", "rating>=0", 200, ""},
      {"bad", "rating:abc", 400, "strconv.Atoi: parsing \"abc\": invalid syntax"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name + " " + r.expr);
    auto reply = run.post("api/filters", {{"name", r.name}, {"expr", r.expr}});
    EXPECT_EQ(reply.status, r.status) << reply.body;
    if (r.status != 200) {
      EXPECT_EQ(jsonOf(reply).value("error", ""), r.error);
    }
  }
  // "all" was saved empty (a deletion), so store an empty-matching one by hand below.
  auto l = listed(run.get("api/filters"));
  ASSERT_EQ(l.names.size(), 3u) << jsonCompact(jsonOf(run.get("api/filters")));
  EXPECT_EQ(std::set<std::string>(l.names.begin(), l.names.begin() + 2), (std::set<std::string>{"A", "a"}));
  EXPECT_EQ(l.names[2], eighty);
  EXPECT_EQ(stems(l.byName["A"]), (std::set<std::string>{"/IMG_1"}));
  EXPECT_EQ(stems(l.byName["a"]), (std::set<std::string>{"/IMG_1", "Good/IMG_2", "Public/IMG_3"}));
  EXPECT_EQ(stems(l.byName[eighty]), (std::set<std::string>{"Good/IMG_2"}));
  EXPECT_TRUE(l.byName["A"]["items"].is_array());
  EXPECT_FALSE(l.byName["A"].contains("error"));

  // The store as written: two-space indent, sorted keys, mode 0600.
  std::string path = cfg.path() + "/Brindlex/views.json";
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(readAll(path), "{\n  \"A\": \"folder:/\",\n  \"a\": \"rating\\u003e=0\",\n  \"" + eighty + "\": \"folder:good\"\n}\n");

  // An expression that no longer parses, and one that matches everything.
  spit(path, R"({"old": "Rating>=4", "every": "", "none": "#nothing"})");
  l = listed(run.get("api/filters"));
  ASSERT_EQ(l.names, (std::vector<std::string>{"every", "none", "old"}));
  EXPECT_EQ(stems(l.byName["every"]), (std::set<std::string>{"/IMG_1", "Good/IMG_2", "Public/IMG_3"}));
  EXPECT_TRUE(l.byName["none"]["items"].is_array());
  EXPECT_TRUE(l.byName["none"]["items"].empty());
  EXPECT_TRUE(l.byName["old"]["items"].empty());
  EXPECT_EQ(l.byName["old"].value("error", "").substr(0, 23), "filter word \"Rating>=4\"");

  // A malformed store reads as empty.
  spit(path, "{\"x\": ");
  EXPECT_TRUE(listed(run.get("api/filters")).names.empty());

  // A body cut at 8,192 bytes fails to decode.
  auto cut = run.postRaw("api/filters", "{\"name\":\"long\",\"expr\":\"" + std::string(9000, 'x') + "\"}");
  EXPECT_EQ(cut.status, 400) << cut.body;
}

TEST(Filters, ConcurrentSavesAllSurvive) {
  TempDir d, cfg;
  spit(d.path() + "/in/IMG_1.jpg", bareJPEG(40, 30));
  Served run({d.path() + "/in"}, kCode, cfg.path());
  ASSERT_FALSE(run.url.empty()) << run.err();
  std::vector<std::thread> ts;
  std::vector<int> status(50);
  for (int i = 0; i < 50; i++)
    ts.emplace_back([&, i] {
      status[i] = run.post("api/filters", {{"name", "f" + std::to_string(i)}, {"expr", "rating>=" + std::to_string(i)}}).status;
    });
  for (auto& t : ts) t.join();
  for (int i = 0; i < 50; i++) EXPECT_EQ(status[i], 200) << i;
  auto store = jsonDecode(readAll(cfg.path() + "/Brindlex/views.json"));
  ASSERT_TRUE(store.ok());
  EXPECT_EQ(store->size(), 50u);
  EXPECT_EQ(listed(run.get("api/filters")).names.size(), 50u);
}


// A JPEG naming a camera and a capture time, as exiftool writes them.
void cameraJPEG(const std::string& path, const std::string& model, const std::string& when) {
  spit(path, bareJPEG(32, 24));
  auto r = runProgram({"exiftool", "-q", "-overwrite_original", "-Model=" + model, "-DateTimeOriginal=" + when, path},
                      std::chrono::seconds(60));
  ASSERT_TRUE(r.ok() && r->exitCode == 0) << path;
}

// Two sessions of one program on two libraries share the saved filters, and
// each lists its own library's matches: both hold an IMG_1, so a listing
// through the other session's library would find the wrong camera and day.
TEST(Filters, EachSessionListsItsOwnLibraryOverHTTP) {
  TempDir d, cfg;
  std::string one = d.path() + "/one", two = d.path() + "/two";
  cameraJPEG(one + "/IMG_1.jpg", "Z7", "2026:03:01 10:00:00");
  cameraJPEG(two + "/IMG_1.jpg", "EOS R5", "2025:03:01 10:00:00");
  spit(two + "/IMG_2.jpg", bareJPEG(32, 24));  // no camera, no time
  Served run({one}, kCode, cfg.path());
  ASSERT_FALSE(run.url.empty()) << run.err();
  for (auto [name, expr] : std::vector<std::pair<std::string, std::string>>{
           {"new", "after:2026-01-01"}, {"old", "before:2026-01-01"}, {"z7", "camera:z7"}, {"canon", "camera:r5"},
           {"unknown", "camera:unknown"}}) {
    auto r = run.post("api/filters", {{"name", name}, {"expr", expr}});
    ASSERT_EQ(r.status, 200) << name << ": " << r.body;
  }
  auto sessions = jsonOf(run.get("api/sessions"))["sessions"];
  ASSERT_EQ(sessions.size(), 1u) << sessions.dump();
  std::string first = sessions[0]["id"];
  auto opened = run.post("api/open", {{"inputs", {two}}, {"new", true}});
  ASSERT_EQ(opened.status, 200) << opened.body;
  std::string second = jsonOf(opened)["session"];
  ASSERT_NE(second, first);

  auto counts = [&](const std::string& session) {
    auto r = run.get("api/filters?ss=" + session);
    EXPECT_EQ(r.status, 200) << r.body;
    std::map<std::string, std::set<std::string>> out;
    for (const auto& [name, f] : listed(r).byName) out[name] = stems(f);
    return out;
  };
  using M = std::map<std::string, std::set<std::string>>;
  const M mine{{"canon", {}}, {"new", {"/IMG_1"}}, {"old", {}}, {"unknown", {}}, {"z7", {"/IMG_1"}}};
  const M theirs{{"canon", {"/IMG_1"}}, {"new", {}}, {"old", {"/IMG_1"}}, {"unknown", {"/IMG_2"}}, {"z7", {}}};
  // In turn, so that neither listing keeps the library of the one before.
  EXPECT_EQ(counts(first), mine);
  EXPECT_EQ(counts(second), theirs);
  EXPECT_EQ(counts(first), mine);
  EXPECT_EQ(counts(second), theirs);
}

}  // namespace
}  // namespace brindlex::e2e
