// Batches of culling actions, pinned against a recorded run: the tree they
// leave, the log lines, the intent records, the undo steps and the replies
// must stay exactly what they were when a batch listed the piles again for
// every photo.
//
// BRINDLEX_TEST_WRITE_GOLDEN=1 rewrites the recorded run instead of comparing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/library/actions.h"
#include "core/library/batch_listing.h"
#include "core/library/cull_test_util.h"
#include "core/library/file_index.h"
#include "core/library/intent.h"
#include "core/library/metadata_dir.h"
#include "core/library/metadata_log.h"
#include "core/library/test_tree.h"
#include "core/library/undo.h"
#include "core/platform/settings_dir.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/vfs/testhooks.h"

namespace brindlex {
namespace {

// The log held over a batch answers as a pass over the whole log does,
// also for entries added after it was read.
TEST(HeldLog, NamesTheEntriesAPassWould) {
  auto entry = [](const char* action, std::vector<filePair> files) {
    logEntry e;
    e.action = action;
    e.files = std::move(files);
    e.history.push_back(e);
    e.undo = undoOp{};
    return e;
  };
  std::vector<logEntry> log = {entry("good", {{"IMG_1.jpg", "Good/IMG_1.jpg"}, {"IMG_1.xmp", "Good/IMG_1.xmp"}}),
                               entry("rate", {{"IMG_1.jpg", "IMG_1__2.jpg"}}),
                               entry("same", {{"IMG_2.jpg", "IMG_2.jpg"}}),
                               entry("new", {{"", "IMG_1.jpg"}}),
                               entry("none", {})};
  heldLog held({log.begin(), log.begin() + 3});
  for (size_t i = 3; i < log.size(); i++) held.add(log[i]);
  for (std::string name : {"IMG_1.jpg", "IMG_1__2.jpg", "IMG_2.jpg", "Good/IMG_1.xmp", "IMG_3.jpg", ""}) {
    auto want = entriesNaming(log, name), got = held.naming(name);
    ASSERT_EQ(got.size(), want.size()) << name;
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_EQ(jsonCompact(logEntryJson(got[i])), jsonCompact(logEntryJson(want[i]))) << name;
      EXPECT_TRUE(got[i].history.empty() && !got[i].undo) << name;
    }
  }
}

#ifdef BRINDLEX_TEST_HOOKS

using testing::slurp;
using testing::TempDir;
using testing::touch;
namespace fs = std::filesystem;

constexpr const char* kDevice = "culltest";

// ctest names the source folder.
std::string goldenPath() {
  const char* src = std::getenv("BRINDLEX_SOURCE_DIR");
  return std::string(src ? src : ".") + "/core/library/testdata/actions_batch.golden";
}

class Batches : public ::testing::Test {
 protected:
  void SetUp() override {
    setDataDirForTest(settings.path());
    setBackgroundOnSource([] { return false; });
    setIndexFlushDelay(std::chrono::hours(1));
    logCaptureForTest(&log);
  }
  void TearDown() override {
    vfs::testOnOp(nullptr);
    logCaptureForTest(nullptr);
    setBackgroundOnSource(nullptr);
    setDataDirForTest("");
  }
  void open(std::vector<std::string> in, const std::string& out = "") {
    lib = std::make_unique<Library>(kDevice);
    ASSERT_TRUE(lib->OpenOpts(in, out, false, false, false, "").ok());
  }

  // Paths relative to the test's folder; clock values, ids and times
  // dropped, as they differ from run to run.
  std::string rel(std::string s) const {
    for (size_t at; (at = s.find(t.path())) != std::string::npos;) s.replace(at, t.path().size(), "T");
    return s;
  }
  Json normal(const Json& j) const {
    if (j.is_string()) return rel(j.get<std::string>());
    if (j.is_array()) {
      Json out = Json::array();
      for (const Json& x : j) out.push_back(normal(x));
      return out;
    }
    if (!j.is_object()) return j;
    Json out = Json::object();
    for (auto it = j.begin(); it != j.end(); ++it) {
      static const char* volatileKeys[] = {"id", "ID", "time", "zone", "hlc", "mtime", "undone"};
      if (std::find_if(std::begin(volatileKeys), std::end(volatileKeys),
                       [&](const char* k) { return it.key() == k; }) != std::end(volatileKeys))
        continue;
      out[rel(it.key())] = normal(it.value());
    }
    return out;
  }
  std::string normalLine(const std::string& line) const {
    auto j = jsonDecode(line);
    return j.ok() ? jsonCompact(normal(*j)) : "unreadable: " + rel(line);
  }

  // Every photo file with its content, then every log file line by line.
  std::string tree() const {
    std::vector<std::string> files, logs;
    for (auto it = fs::recursive_directory_iterator(t / "lib"); it != fs::recursive_directory_iterator(); ++it) {
      if (!it->is_regular_file()) continue;
      std::string p = it->path().string();
      std::string name = it->path().filename().string();
      if (p.find("/.brindlex/") == std::string::npos) {
        files.push_back(p);
      } else if (name.compare(0, 4, "log-") == 0) {
        logs.push_back(p);
      }
    }
    std::sort(files.begin(), files.end());
    std::sort(logs.begin(), logs.end());
    std::string out;
    for (const std::string& f : files) out += "file " + rel(f) + " = " + slurp(f) + "\n";
    for (const std::string& l : logs) {
      out += "log " + rel(l) + "\n";
      std::istringstream in(slurp(l));
      for (std::string line; std::getline(in, line);)
        if (!line.empty()) out += "  " + normalLine(line) + "\n";
    }
    return out;
  }

  std::string undoSteps() {
    std::lock_guard<std::mutex> lock(lib->mu);
    std::string out;
    for (const undoOp& u : lib->undo) out += "undo " + jsonCompact(normal(undoOpJson(u))) + "\n";
    return out;
  }

  std::string reply(const ActManyResult& r) const {
    std::string out;
    for (const auto& it : r.items) {
      if (!it) {
        out += "item null\n";
        continue;
      }
      out += fmt::format("item {} {} root {} file {} rating {} files {}\n", it->Folder, it->Stem, it->Root, it->File,
                         it->Rating, fmt::join(it->Files, ","));
    }
    for (const std::string& e : r.errors) out += "error " + rel(e) + "\n";
    for (const auto& [k, v] : r.counts) out += fmt::format("count {} {}\n", k, v);
    return out;
  }

  // Records every rename of a photo file with the number of photos the
  // intent record had planned by then, and the intent record as it stood
  // before it was removed.
  void watch(const std::string& intentFolder) {
    std::string intent = joinPath(joinPath(intentFolder, kMetaDirName), intentFileName(kDevice));
    vfs::testOnOp([this, intent](int64_t, std::string_view op, std::string_view path) {
      std::string p(path);
      if (op == "rename" && p.find("/.brindlex") == std::string::npos) {
        std::string rec = slurp(intent);
        size_t planned = size_t(std::count(rec.begin(), rec.end(), '\n'));
        events += fmt::format("rename {} (planned {})\n", rel(p), planned);
        if (onRename) onRename(p);
      }
      if (op == "remove" && p == intent) {
        std::istringstream in(slurp(intent));
        for (std::string line; std::getline(in, line);)
          if (!line.empty()) events += "intent " + normalLine(line) + "\n";
      }
    });
  }

  std::string batch(const std::string& title, const std::vector<PhotoRef>& refs, const std::string& action,
                    int64_t rating = 0, const std::string& user = "") {
    events.clear();
    ActManyResult r = ActMany(*lib, refs, action, rating, user);
    return "== " + title + "\n" + events + reply(r) + undoSteps() + tree();
  }

  TempDir settings, t;
  std::string log, events;
  std::function<void(const std::string&)> onRename;
  std::unique_ptr<Library> lib;
};

TEST_F(Batches, MatchTheRecordedRun) {
  // One root: a RAW+JPEG with its sidecar and developer output, names
  // taken in the pile, a photo already rated, the middle pile.
  for (auto [name, content] : std::vector<std::pair<std::string, std::string>>{
           {"in/IMG_1.jpg", "j1"},          {"in/IMG_1.NEF", "r1"},       {"in/IMG_1.NEF.xmp", "x1"},
           {"in/DxO/IMG_1_DxO.jpg", "d1"},  {"in/IMG_2.jpg", "j2"},       {"in/IMG_2.xmp", "x2"},
           {"in/Good/IMG_2.jpg", "g2"},     {"in/Good/IMG_2-1.xmp", "g2x"}, {"in/IMG_5.jpg", "j5"},
           {"in/IMG_6.jpg", "j6"},          {"in/IMG_8.jpg", "j8"},       {"in/OK/IMG_1.jpg", "ok1"},
           {"in/OK/IMG_1.CR2", "ok1raw"},   {"in/Good/IMG_7.jpg", "g7"},  {"in/Good/IMG_7__3.jpg", "g73"},
           {"in/Good/IMG_7.xmp", "g7x"},   {"in/IMG_9.jpg", "j9"},       {"in/IMG_9.NEF", "r9"},
           {"in/IMG_9.xmp", "x9"},          {"in/IMG_10.jpg", "j10"},     {"in/IMG_10.xmp", "x10"}})
    touch(t / ("lib/" + name), content);
  open({t / "lib/in"});
  ASSERT_TRUE(ActAt(*lib, {"", "IMG_8", 0}, "rate", 1, "").ok());
  watch(t / "lib/in");
  // While the second photo moves, another program takes one photo and a
  // file of another away, and a name in the pile that a later photo would
  // have had; while one photo moves, a name it is moving to is taken.
  onRename = [&](const std::string& p) {
    if (p == t / "lib/in/IMG_2.jpg") {
      fs::remove(t / "lib/in/IMG_5.jpg");
      fs::remove(t / "lib/in/IMG_9.NEF");
      touch(t / "lib/in/Good/IMG_6.jpg", "squatter");
    }
    if (p == t / "lib/in/IMG_10.jpg" && !fs::exists(t / "lib/in/Good/IMG_10.xmp"))
      touch(t / "lib/in/Good/IMG_10.xmp", "squatter");
  };
  std::string got = batch("good", {{"", "IMG_1", 0}, {"", "IMG_2", 0}, {"", "IMG_1", 0}, {"Bad", "IMG_1", 0},
                                    {"", "IMG_5", 0}, {"", "IMG_6", 0}, {"", "IMG_8__1", 0}, {"Delete", "nope", 0},
                                    {"Good", "IMG_2", 0}, {"", "IMG_9", 0}, {"", "IMG_10", 0}, {"", "IMG_10", 0}},
                          "good");
  onRename = nullptr;
  got += batch("rate 3", {{"Good", "IMG_1", 0}, {"Good", "IMG_1-1", 0}, {"Good", "IMG_7", 0}, {"Good", "IMG_6-1", 0}},
               "rate", 3);
  got += batch("votes", {{"Good", "IMG_1__3", 0}, {"Good", "IMG_7-1__3", 0}, {"Good", "IMG_2-2", 0}}, "rate", 2, "bob");
  got += batch("bad", {{"Good", "IMG_2-2__bob2", 0}, {"Good", "IMG_6-1__3", 0}}, "bad");
  got += batch("bad user", {{"Good", "IMG_1__3__bob2", 0}}, "rate", 2, "Bob");
  ASSERT_TRUE(Undo(*lib).ok());
  ASSERT_TRUE(Undo(*lib).ok());
  got += "== undone twice\n" + undoSteps() + tree();

  // Two roots into one output folder: one stem in both roots is one photo
  // whose two JPEGs cannot share a name; a name taken in the output's pile.
  for (auto [name, content] : std::vector<std::pair<std::string, std::string>>{
           {"two/a/IMG_1.jpg", "a1"},
           {"two/b/IMG_1.jpg", "b1"},
           {"two/b/IMG_1.CR2", "b1raw"},
           {"two/a/IMG_3.NEF", "a3raw"},
           {"two/b/IMG_3.jpg", "b3"},
           {"two/out/Good/IMG_3.jpg", "o3"},
           {"two/b/IMG_4.jpg", "b4"}})
    touch(t / ("lib/" + name), content);
  open({t / "lib/two/a", t / "lib/two/b"}, t / "lib/two/out");
  watch(t / "lib/two/out");
  got += batch("two roots",
               {{"", "IMG_1", 0}, {"", "IMG_3", 1}, {"", "IMG_4", 1}, {"", "IMG_1", 1}, {"Good", "IMG_3", 2}},
               "good");
  got += batch("two roots delete", {{"Good", "IMG_3-1", 2}, {"Good", "IMG_3", 2}}, "delete");

  if (std::getenv("BRINDLEX_TEST_WRITE_GOLDEN")) {
    fs::create_directories(fs::path(goldenPath()).parent_path());
    std::ofstream(goldenPath(), std::ios::binary) << got;
    GTEST_SKIP() << "wrote " << goldenPath();
  }
  std::string want = slurp(goldenPath());
  ASSERT_FALSE(want.empty()) << "no recorded run at " << goldenPath();
  EXPECT_EQ(got, want);
}

// A batch lists each folder it touches once and reads each source folder's
// merged log once, however many photos it moves; one photo costs the same.
TEST_F(Batches, ListEachFolderOnce) {
  for (int i = 1; i <= 40; i++) {
    std::string stem = t / ("lib/in/IMG_" + std::to_string(i));
    touch(stem + ".jpg", "j" + std::to_string(i));
    touch(stem + ".NEF", "r" + std::to_string(i));
    touch(stem + ".NEF.xmp", "x" + std::to_string(i));
  }
  touch(t / "lib/in/Good/IMG_3.jpg", "taken");
  open({t / "lib/in"});
  std::vector<PhotoRef> refs;
  for (int i = 1; i <= 40; i++) refs.push_back({"", "IMG_" + std::to_string(i), 0});
  struct Row {
    const char* name;
    std::string pile, action;
    int64_t rating;
    size_t listings, logReads;
  };
  for (const Row& row : std::vector<Row>{{"move", "", "good", 0, 2, 1},
                                         {"rate", "Good", "rate", 2, 1, 0},
                                         {"move from the middle pile", "Good", "bad", 0, 2, 1}}) {
    for (PhotoRef& r : refs) r.Folder = row.pile;
    size_t listings = actionFolderListingsForTest(), reads = mergedLogReadsForTest();
    ActManyResult r = ActMany(*lib, refs, row.action, row.rating, "");
    EXPECT_EQ(r.errors, std::vector<std::string>{}) << row.name;
    EXPECT_EQ(actionFolderListingsForTest() - listings, row.listings) << row.name;
    EXPECT_EQ(mergedLogReadsForTest() - reads, row.logReads) << row.name;
    for (size_t i = 0; i < refs.size(); i++) refs[i].Stem = r.items[i]->Stem;
  }
  size_t listings = actionFolderListingsForTest();
  ASSERT_TRUE(ActAt(*lib, {"Bad", refs[0].Stem, 0}, "delete", 0, "").ok());
  EXPECT_EQ(actionFolderListingsForTest() - listings, 2u);
}

#endif

}  // namespace
}  // namespace brindlex
