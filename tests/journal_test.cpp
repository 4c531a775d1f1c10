// The intent journal through the real program: a read-only card among the
// input folders stops nothing else; a change killed between the renames of
// a photo is repaired at the next opening whatever the order of the folders,
// with or without an output; renames by capture date and renaming tag
// batches come back whole from a kill at any step, and their way back works.
// Every case is checked against a content inventory of the folders.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <set>

#include <fmt/ranges.h>

#include "internal/base/json.h"
#include "tests/harness.h"

namespace brindlex::e2e {
namespace {

namespace fs = std::filesystem;
const std::string kCode = "24680";
using Inventory = std::map<std::string, std::string>;

// A folder on a tmpfs of its own when this machine lets tests mount one, so
// that a read-only card gives the file system's own EROFS; else a plain
// folder, made read-only through the file layer's hook.
class Card {
 public:
  explicit Card(const std::string& dir) : dir_(dir) {
    fs::create_directories(dir);
    mounted_ = ::mount("none", dir.c_str(), "tmpfs", 0, "size=32m") == 0;
  }
  ~Card() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  Card(const Card&) = delete;
  Card& operator=(const Card&) = delete;
  // Write-protects the card; the environment the program needs for it.
  std::map<std::string, std::string> protect() {
    if (mounted_ && ::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0) {
      real_ = true;
      return {};
    }
    return {{"BRINDLEX_TEST_READONLY", dir_}};
  }
  bool realEROFS() const { return real_; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  bool mounted_ = false, real_ = false;
};

// A folder on another file system than the temporary folder's: /dev/shm.
class OtherFS {
 public:
  OtherFS() {
    std::string d = "/dev/shm/bdjournal-XXXXXX";
    if (::mkdtemp(d.data())) dir_ = d;
  }
  ~OtherFS() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  std::string out() const { return dir_ + "/out"; }
  bool other(const std::string& than) const {
    struct stat a {}, b {};
    return !dir_.empty() && ::stat(dir_.c_str(), &a) == 0 && ::stat(than.c_str(), &b) == 0 && a.st_dev != b.st_dev;
  }

 private:
  std::string dir_;
};

std::string content(const std::string& name) {
  std::string s(20000 + name.size() * 131, '\0');
  uint32_t x = 2166136261u;
  for (char c : name) x = (x ^ uint8_t(c)) * 16777619u;
  for (char& c : s) {
    x = x * 1664525u + 1013904223u;
    c = char(x >> 24);
  }
  return s;
}

Inventory inventoryOf(const std::string& folder) {
  if (!fs::exists(folder)) return {};
  return inventory(folder);
}

// Every pile folder below the folders that holds nothing at all.
std::set<std::string> emptyPileFolders(const std::vector<std::string>& folders) {
  std::set<std::string> out;
  for (const std::string& f : folders)
    for (const char* pile : {"Good", "OK", "Bad", "Delete", "Public"}) {
      std::string p = f + "/" + pile;
      if (fs::is_directory(p) && fs::is_empty(p)) out.insert(p);
    }
  return out;
}

HttpReply post(Served& s, const std::string& route, const Json& body) { return s.post(route, body); }

Json act(const std::string& folder, const std::string& stem, const std::string& action, int rating = 0) {
  return Json{{"folder", folder}, {"stem", stem}, {"root", 0}, {"action", action}, {"rating", rating}};
}

std::vector<std::string> warningsOf(Served& s) {
  Json st = jsonOf(s.get("api/state"));
  std::vector<std::string> out;
  if (st.contains("warnings") && st["warnings"].is_array())
    for (const Json& w : st["warnings"]) out.push_back(w.get<std::string>());
  return out;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Journal, ReadOnlyCardStopsNothingElse) {
#ifndef BRINDLEX_TEST_HOOKS
  GTEST_SKIP() << "needs the file layer's hooks";
#endif
  struct Row {
    const char* name;
    bool cardFirst;
    bool output;
  };
  for (const Row& row : std::vector<Row>{{"read-only card first", true, false},
                                         {"read-only card second", false, false},
                                         {"card first, output on another file system", true, true},
                                         {"card second, output on another file system", false, true}}) {
    SCOPED_TRACE(row.name);
    TempDir base, cfg;
    OtherFS other;
    std::string work = base.path() + "/work";
    Card card(base.path() + "/card");
    for (const char* f : {"CARD_1.jpg", "CARD_1.NEF"}) spit(card.dir() + "/" + f, content(f));
    for (const char* f : {"IMG_7.NEF", "IMG_7.xmp", "IMG_7.jpg", "IMG_8.jpg"}) spit(work + "/" + f, content(f));
    auto env = card.protect();
    std::string out = row.output ? other.out() : "";
    if (row.output) {
      ASSERT_TRUE(other.other(base.path())) << "/dev/shm is on the temporary folder's file system";
    }
    std::vector<std::string> args = row.cardFirst ? std::vector<std::string>{card.dir(), work}
                                                  : std::vector<std::string>{work, card.dir()};
    if (row.output) args = concat({"-output", out}, args);
    const std::string cardBefore = snapshot(card.dir());
    const Inventory workBefore = inventoryOf(work);
    std::string piles = row.output ? out : work;

    Served s(args, kCode, cfg.path(), env);
    ASSERT_FALSE(s.url.empty()) << s.err();
    auto r = post(s, "api/action", act("", "IMG_7", "good"));
    ASSERT_EQ(r.status, 200) << r.body;
    for (const char* f : {"IMG_7.NEF", "IMG_7.xmp", "IMG_7.jpg"}) {
      EXPECT_EQ(inventoryOf(piles)[std::string("Good/") + f], workBefore.at(f)) << f;
    }
    r = post(s, "api/action", Json{{"items", Json::array({Json{{"folder", ""}, {"stem", "IMG_8"}, {"root", 0}}})},
                                   {"action", "delete"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(jsonOf(r)["errors"].empty()) << r.body;
    r = post(s, "api/action", act("Good", "IMG_7", "rate", 3));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(fs::exists(piles + "/Good/IMG_7__3.NEF"));

    // The card's own photo cannot move: refused whole, no pile folder made.
    std::set<std::string> emptyBefore = emptyPileFolders({work, out, card.dir()});
    const Inventory piledBefore = inventoryOf(piles);
    r = post(s, "api/action", act("", "CARD_1", "good"));
    EXPECT_NE(r.status, 200) << r.body;
    EXPECT_NE(jsonOf(r).value("error", "").find("read-only file system"), std::string::npos) << r.body;
    EXPECT_EQ(emptyPileFolders({work, out, card.dir()}), emptyBefore);
    EXPECT_EQ(inventoryOf(piles), piledBefore);

    for (int i = 0; i < 3; i++) {
      r = post(s, "api/undo", Json::object());
      EXPECT_EQ(r.status, 200) << "undo " << i << ": " << r.body;
    }
    r = post(s, "api/undo", Json::object());
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(jsonOf(r)["error"], "nothing to undo");
    EXPECT_EQ(inventoryOf(work), workBefore);
    if (row.output) {
      EXPECT_EQ(inventoryOf(out), Inventory{});
    }
    EXPECT_EQ(snapshot(card.dir()), cardBefore) << "something was written into the read-only card";
    if (!card.realEROFS()) std::cerr << "no tmpfs could be mounted: the card is read-only through the file layer\n";
  }
}

// The program, to be killed where the file layer pauses it.
struct Paused {
  Paused(std::vector<std::string> args, std::map<std::string, std::string> env)
      : p(concat({"-no-browser", "-keep-running", "-code", kCode}, args), std::move(env)) {
    url = waitForURL(p);
  }
  // Posts body and waits until the program pauses or answers; true when it paused.
  bool pausesOn(const std::string& route, const Json& body) {
    std::string target = url + route + "?code=" + kCode;
    std::string text = jsonCompact(body);
    reply = std::async(std::launch::async, [target, text] {
      return http("POST", target, {"Content-Type: application/json", "X-BD-Client: t1"}, text);
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
      if (p.err().find("test: paused at file operation") != std::string::npos) return true;
      if (reply.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready)
        return p.err().find("test: paused at file operation") != std::string::npos;
    }
    ADD_FAILURE() << "neither paused nor answered: " << p.err();
    return false;
  }
  void kill() {
    p.signal(SIGKILL);
    p.wait();
    if (reply.valid()) reply.wait();
  }
  Program p;
  std::string url;
  std::future<HttpReply> reply;
};

std::map<std::string, std::string> pauseAt(int64_t k, const std::string& under, const std::string& ops) {
  return {{"BRINDLEX_TEST_PAUSE_AT", std::to_string(k)},
          {"BRINDLEX_TEST_PAUSE_OPS", ops},
          {"BRINDLEX_TEST_PAUSE_UNDER", under},
          // Background writes that would shift the count.
          {"BRINDLEX_TEST_PAUSE_SKIP", "index.json"}};
}

std::map<std::string, std::string> merged(std::map<std::string, std::string> a,
                                          const std::map<std::string, std::string>& b) {
  a.insert(b.begin(), b.end());
  return a;
}

// Runs the program on args, posts body to route and kills it where the k-th
// operation paused it; false, the reply checked, when it answered instead.
bool killedAt(int64_t k, const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
              const std::string& under, const std::string& ops, const std::string& route, const Json& body) {
  Paused run(args, merged(env, pauseAt(k, under, ops)));
  EXPECT_FALSE(run.url.empty()) << run.p.err();
  if (run.url.empty()) return false;
  if (!run.pausesOn(route, body)) {
    HttpReply r = run.reply.get();
    EXPECT_EQ(r.status, 200) << r.body;
    Json j = jsonOf(r);
    EXPECT_TRUE(!j.contains("errors") || j["errors"].is_null() || j["errors"].empty()) << r.body;
    return false;
  }
  run.kill();
  return true;
}

bool hasRecord(const std::string& folder) {
  std::string meta = folder + "/.brindlex";
  if (!fs::is_directory(meta)) return false;
  for (const auto& e : fs::directory_iterator(meta)) {
    std::string n = e.path().filename().string();
    if (n.rfind("intent-", 0) == 0 && n.size() > 6 && n.substr(n.size() - 6) == ".jsonl") return true;
  }
  return false;
}

TEST(Journal, KilledBetweenRenamesRepairedWhateverTheFolders) {
#ifndef BRINDLEX_TEST_HOOKS
  GTEST_SKIP() << "needs the file layer's hooks";
#endif
  const std::vector<std::string> triple = {"IMG_7.NEF", "IMG_7.xmp", "IMG_7.jpg"};
  struct Row {
    const char* name;
    bool immutable;          // a copy in Good moved to Delete; else the root photo moved to Good
    bool reopenWithOutput;   // reopened with -output added; else with the folders in the other order
  };
  for (const Row& row : std::vector<Row>{{"reopened with the folders in the other order", false, false},
                                         {"reopened with an output added", false, true},
                                         {"immutable, a copy between piles, folders in the other order", true,
                                          false}}) {
    int64_t pauses = 0;
    for (int64_t k = 1;; k++) {
      std::string what = std::string(row.name) + ", killed at pause " + std::to_string(k);
      SCOPED_TRACE(what);
      TempDir base, cfg;
      OtherFS other;
      std::string work = base.path() + "/work";
      Card card(base.path() + "/card");
      spit(card.dir() + "/CARD_1.jpg", content("CARD_1.jpg"));
      std::string from = row.immutable ? "Good" : "", to = row.immutable ? "Delete" : "Good";
      std::string src = row.immutable ? work + "/Good" : work, dst = work + "/" + to;
      for (const std::string& f : triple) spit(src + "/" + f, content(f));
      auto env = card.protect();
      const std::string cardBefore = snapshot(card.dir());
      const Inventory original = inventoryOf(work);
      std::vector<std::string> flags = row.immutable ? std::vector<std::string>{"-immutable"} : std::vector<std::string>{};
      // With the environment's XDG folder, both runs are one device.
      env["XDG_CONFIG_HOME"] = cfg.path();
      if (!killedAt(k, concat(flags, {card.dir(), work}), env, work, "rename,remove", "api/action",
                    act(from, "IMG_7", row.immutable ? "delete" : "good")))
        break;
      pauses++;
      bool record = hasRecord(work);
      int sources = 0, targets = 0;
      for (const std::string& f : triple) {
        sources += fs::exists(src + "/" + f);
        targets += fs::exists(dst + "/" + f);
      }
      // The one outcome: finished only when every target is there or every source gone.
      bool finished = targets == 3 || sources == 0;

      std::vector<std::string> args = {work, card.dir()};
      if (row.reopenWithOutput) args = {"-output", other.out(), card.dir(), work};
      Served s(concat(flags, args), kCode, cfg.path(), env);
      ASSERT_FALSE(s.url.empty()) << s.err();
      std::vector<std::string> warnings = warningsOf(s);
      if (record) {
        std::string said = "An interrupted action was repaired: moving IMG_7 to " + to + "/IMG_7 was " +
                           (finished ? "finished." : "rolled back.");
        EXPECT_EQ(warnings, std::vector<std::string>{said});
      } else {
        EXPECT_EQ(warnings, std::vector<std::string>{});
        EXPECT_EQ(inventoryOf(work), original) << "nothing repaired, so nothing may have changed";
      }
      Inventory now = inventoryOf(work);
      for (const std::string& f : triple) {
        std::string at = (finished ? dst : src) + "/" + f;
        EXPECT_EQ(now[fs::relative(at, work).string()], original.at(fs::relative(src + "/" + f, work).string()))
            << f << " is not where the repair takes the photo";
      }
      EXPECT_EQ(now.size(), original.size()) << "a file doubled or lost";
      // Undo takes back the finished move; then nothing is left to undo.
      auto r = post(s, "api/undo", Json::object());
      if (finished) {
        EXPECT_EQ(r.status, 200) << r.body;
        r = post(s, "api/undo", Json::object());
      }
      EXPECT_EQ(r.status, 409) << r.body;
      EXPECT_EQ(jsonOf(r)["error"], "nothing to undo");
      EXPECT_EQ(inventoryOf(work), original);
      EXPECT_FALSE(hasRecord(work));
      EXPECT_EQ(snapshot(card.dir()), cardBefore);
    }
    // The record's name, each of the three renames, the record's removal.
    EXPECT_GE(pauses, 5) << row.name;
  }
}

// Opened without the output its record names, an interrupted move is not
// repaired behind the user's back but named; with the output it is repaired.
TEST(Journal, ARecordNamingAFolderNotOpenedIsToldAndKept) {
#ifndef BRINDLEX_TEST_HOOKS
  GTEST_SKIP() << "needs the file layer's hooks";
#endif
  TempDir base, cfg;
  std::string work = base.path() + "/work", out = base.path() + "/out";
  const std::vector<std::string> triple = {"IMG_7.NEF", "IMG_7.xmp", "IMG_7.jpg"};
  for (const std::string& f : triple) spit(work + "/" + f, content(f));
  const Inventory original = inventoryOf(work);
  std::map<std::string, std::string> env = {{"XDG_CONFIG_HOME", cfg.path()}};
  // The pauses: the record's name, then each file's rename; the third
  // leaves one file moved.
  ASSERT_TRUE(killedAt(3, {"-output", out, work}, env, work, "rename,remove", "api/action", act("", "IMG_7", "good")));
  ASSERT_EQ(inventoryOf(out).size(), 1u);
  const Inventory split = inventoryOf(work);
  {
    Served s({work}, kCode, cfg.path());
    ASSERT_FALSE(s.url.empty()) << s.err();
    std::vector<std::string> warnings = warningsOf(s);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("An interrupted action could not be repaired: it names " + out + "/Good/", 0), 0u)
        << warnings[0];
    EXPECT_NE(warnings[0].find("open the folders it was made with to repair it."), std::string::npos);
    EXPECT_EQ(inventoryOf(work), split);
  }
  Served s({"-output", out, work}, kCode, cfg.path());
  ASSERT_FALSE(s.url.empty()) << s.err();
  EXPECT_EQ(warningsOf(s),
            std::vector<std::string>{"An interrupted action was repaired: moving IMG_7 to Good/IMG_7 was rolled back."});
  EXPECT_EQ(inventoryOf(work), original);
  EXPECT_EQ(inventoryOf(out), Inventory{});
  EXPECT_FALSE(hasRecord(work));
  EXPECT_FALSE(hasRecord(out));
}

// A JPEG that exiftool gave a capture time and a camera.
std::string datedJPEG(const std::string& path) {
  spit(path, bareJPEG(16, 16));
  tool({"exiftool", "-q", "-overwrite_original", "-DateTimeOriginal=2020:12:14 10:18:19", "-SubSecTimeOriginal=940",
        "-Model=Z7ii", path});
  return readAll(path);
}

// The stems of the photo files in folder (sidecars included).
std::set<std::string> stemsIn(const std::string& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    std::string n = e.path().filename().string();
    out.insert(n.substr(0, n.rfind('.')));
  }
  return out;
}

TEST(Journal, RenameByCaptureDateKilledAtEveryStep) {
#ifndef BRINDLEX_TEST_HOOKS
  GTEST_SKIP() << "needs the file layer's hooks";
#endif
  const std::string dated = "20201214T101819.940";
  int64_t pauses = 0;
  for (int64_t k = 1;; k++) {
    std::string what = "killed at pause " + std::to_string(k);
    SCOPED_TRACE(what);
    TempDir base, cfg;
    std::string work = base.path() + "/work";
    std::string jpeg = datedJPEG(work + "/DSC_4155.jpg");
    spit(work + "/DSC_4155.NEF", content("DSC_4155.NEF"));
    std::map<std::string, std::string> env = {{"XDG_CONFIG_HOME", cfg.path()}};
    Json body{{"items", Json::array({Json{{"folder", ""}, {"stem", "DSC_4155"}, {"root", 0}}})}, {"to", "date"}};
    if (!killedAt(k, {work}, env, work, "rename,write", "api/rename", body)) break;
    pauses++;
    bool record = hasRecord(work), splitAtKill = stemsIn(work).size() > 1;
    Served s({work}, kCode, cfg.path());
    ASSERT_FALSE(s.url.empty()) << s.err();
    std::vector<std::string> warnings = warningsOf(s);
    std::set<std::string> stems = stemsIn(work);
    ASSERT_EQ(stems.size(), 1u) << "the photo is split: " << fmt::format("{}", fmt::join(stems, ", "));
    std::string stem = *stems.begin();
    bool renamed = stem.rfind(dated, 0) == 0;
    EXPECT_TRUE(renamed || stem == "DSC_4155") << stem;
    // Told when a file had moved; a rename planned but not begun is passed over.
    if (renamed || splitAtKill) {
      ASSERT_TRUE(record);
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0].rfind("An interrupted action was repaired: moving DSC_4155 to " + dated, 0), 0u)
          << warnings[0];
      EXPECT_NE(warnings[0].find(renamed ? " was finished." : " was rolled back."), std::string::npos) << warnings[0];
    } else {
      EXPECT_EQ(warnings, std::vector<std::string>{});
    }
    if (renamed) {
      // The repair made the rename one undo step, and the original name is kept.
      auto r = post(s, "api/undo", Json::object());
      EXPECT_EQ(r.status, 200) << r.body;
      EXPECT_EQ(stemsIn(work), std::set<std::string>{"DSC_4155"});
    }
    // There and back through the route: the original name is always found.
    stem = "DSC_4155";
    for (std::string to : {"date", "original"}) {
      auto r = post(s, "api/rename",
                    Json{{"items", Json::array({Json{{"folder", ""}, {"stem", stem}, {"root", 0}}})}, {"to", to}});
      ASSERT_EQ(r.status, 200) << r.body;
      Json reply = jsonOf(r);
      EXPECT_TRUE(reply["errors"].is_null()) << to << ": " << r.body;
      ASSERT_TRUE(reply["items"].is_array() && reply["items"][0].is_object()) << r.body;
      stem = reply["items"][0].value("stem", "");
    }
    EXPECT_EQ(stemsIn(work), std::set<std::string>{"DSC_4155"});
    EXPECT_EQ(readAll(work + "/DSC_4155.jpg"), jpeg);
    EXPECT_EQ(readAll(work + "/DSC_4155.NEF"), content("DSC_4155.NEF"));
    EXPECT_FALSE(hasRecord(work));
  }
  // The record, the two renames, the sidecar, the logs.
  EXPECT_GE(pauses, 5);
}

TEST(Journal, RenamingTagBatchKilledAtEveryStep) {
#ifndef BRINDLEX_TEST_HOOKS
  GTEST_SKIP() << "needs the file layer's hooks";
#endif
  const std::vector<std::string> files = {"IMG_1.jpg", "IMG_1.NEF", "IMG_2.jpg", "IMG_2.NEF"};
  int64_t pauses = 0;
  for (int64_t k = 1;; k++) {
    std::string what = "killed at pause " + std::to_string(k);
    SCOPED_TRACE(what);
    TempDir base, cfg;
    std::string work = base.path() + "/work";
    for (const std::string& f : files) spit(work + "/" + f, content(f));
    const Inventory original = inventoryOf(work);
    std::map<std::string, std::string> env = {{"XDG_CONFIG_HOME", cfg.path()}};
    Json body{{"items", Json::array({Json{{"folder", ""}, {"stem", "IMG_1"}, {"root", 0}},
                                     Json{{"folder", ""}, {"stem", "IMG_2"}, {"root", 0}}})},
              {"add", Json::array({"beach"})}};
    if (!killedAt(k, {work}, env, work, "rename,write", "api/tag", body)) break;
    pauses++;
    bool record = hasRecord(work);
    Served s({work}, kCode, cfg.path());
    ASSERT_FALSE(s.url.empty()) << s.err();
    std::vector<std::string> warnings = warningsOf(s);
    // Each photo whole, under its old name or its tagged one.
    std::set<std::string> stems = stemsIn(work);
    for (const std::string p : {"IMG_1", "IMG_2"}) {
      bool old = stems.count(p) > 0, tagged = stems.count(p + "_beach_") > 0;
      EXPECT_NE(old, tagged) << p << " is split or gone";
      if (record && tagged) {
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find(p + " to " + p + "_beach_"), std::string::npos) << warnings[0];
      }
    }
    if (!record) {
      EXPECT_TRUE(warnings.empty());
    }
    // Undo until nothing is left: every file back under its name, unchanged;
    // only sidecars the tagging made may stay.
    for (int i = 0; i < 3; i++)
      if (post(s, "api/undo", Json::object()).status != 200) break;
    Inventory now = inventoryOf(work);
    for (const auto& [path, sha] : original) {
      if (path.find(".xmp") != std::string::npos) {
        EXPECT_TRUE(now.count(path)) << path;
      } else {
        EXPECT_EQ(now[path], sha) << path;
      }
    }
    for (const auto& [path, sha] : now) {
      EXPECT_TRUE(original.count(path) || path.find(".xmp") != std::string::npos) << "left over: " << path;
    }
    EXPECT_FALSE(hasRecord(work));
  }
  EXPECT_GE(pauses, 5);
}

TEST(Journal, AProtectedFileIsARefusalNotAFault) {
  TempDir base, cfg;
  std::string in = base.path() + "/in";
  spit(in + "/IMG_1.JPG", content("IMG_1.JPG"));
  spit(in + "/IMG_2.jpg", content("IMG_2.jpg"));
  spit(in + "/.immutable", "*.JPG\n");
  Served s({in}, kCode, cfg.path());
  ASSERT_FALSE(s.url.empty()) << s.err();
  const Inventory before = inventoryOf(in);
  auto r = post(s, "api/action", act("", "IMG_1", "good"));
  EXPECT_EQ(r.status, 409) << r.body;
  EXPECT_NE(jsonOf(r).value("error", "").find("protected by .immutable"), std::string::npos) << r.body;
  EXPECT_EQ(inventoryOf(in), before);
  EXPECT_EQ(emptyPileFolders({in}), std::set<std::string>{}) << "the refused move left its pile folder";
  // A move whose way back the rules closed meanwhile: the undo is refused the same way.
  ASSERT_EQ(post(s, "api/action", act("", "IMG_2", "good")).status, 200);
  spit(in + "/Good/.immutable", "*.jpg\n");
  r = post(s, "api/undo", Json::object());
  EXPECT_EQ(r.status, 409) << r.body;
  EXPECT_NE(jsonOf(r).value("error", "").find("protected by .immutable"), std::string::npos) << r.body;
  EXPECT_EQ(readAll(in + "/Good/IMG_2.jpg"), content("IMG_2.jpg"));
}

}  // namespace
}  // namespace brindlex::e2e
