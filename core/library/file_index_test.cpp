/*
 * Checks the file index through the library that fills it, and through the objects indexFor hands
 * out. Each test builds real folders in a scratch tree, lets factsOf or the background pass store
 * facts, then reads index.json back from disk. The index table and the hooks are process-wide, so
 * lib and a direct indexFor call reach the same index, and the hooks have to be reset after each
 * test. Tests that count what is stored switch the pass off, or hold it in the facts-stored hook,
 * before they open the library.
 */
#include "core/library/file_index.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <set>
#include <thread>

#include "core/library/library.h"
#include "core/library/test_tree.h"
#include "core/platform/settings_dir.h"
#include "internal/base/gofmt.h"
#include "internal/base/log.h"
#include "internal/vfs/vfs.h"

namespace brindlex {
namespace {

using testing::slurp;
using testing::TempDir;
using testing::touch;
namespace fs = std::filesystem;

// Repeatable filler: the same n and seed give the same bytes, which is how two files become copies
// of each other. Only the top byte of the 32-bit state is kept. For seed 1 the state starts at 2,
// the first step gives 1017233273, and the first byte is 0x3C.
std::string content(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = seed + 1;
  for (char& c : s) {
    x = x * 1664525u + 1013904223u;
    c = char(x >> 24);
  }
  return s;
}

// Text that doesn't decode gives a default Json, so a check that a name is absent also holds when
// there is no readable index. Pair it with a check that something is present.
Json indexJson(const std::string& folder) {
  auto j = jsonDecode(slurp(folder + "/.brindlex/index.json"));
  return j.ok() ? *j : Json();
}

// Points the data folder and the log at members of the fixture, and undoes every process-wide
// setting a test may have changed.
class Index : public ::testing::Test {
 protected:
  void SetUp() override {
    setDataDirForTest(settings.path());
    logCaptureForTest(&log);
  }
  void TearDown() override {
    // The capture holds a pointer to log, so it has to be dropped before the fixture goes away.
    logCaptureForTest(nullptr);
    setBackgroundOnSource(nullptr);
    setFactsStoredHook(nullptr);
    setCopiesHook(nullptr);
    // The same 2 seconds that apply when no delay is set.
    setIndexFlushDelay(std::chrono::seconds(2));
    setDataDirForTest("");
  }
  TempDir settings, t;
  std::string log;
};

TEST_F(Index, FactsAreKeptWhileTheFileIsUnchanged) {
  // With the pass off, the puts that the hook hears below come from the factsOf calls alone.
  setBackgroundOnSource([] { return false; });
  touch(t / "f/a.jpg", content(70000, 1));
  touch(t / "f/b.jpg", content(100, 2));
  fs::create_directories(t / "f/.brindlex");
  // A stored entry is served only if both size and modification time match, so the handwritten one
  // needs the file's real time.
  auto bStat = *vfs::Stat(t / "f/b.jpg");
  // An index written earlier, with a full hash for b.jpg.
  Json earlier = Json::object();
  // Neither hash is a real digest, so getting them back proves that the entry was used and nothing
  // was computed.
  earlier["files"]["b.jpg"] = Json{{"size", 100}, {"mtime", bStat.modTimeNs}, {"headsha256", "old"}, {"sha256", "full"}};
  touch(t / "f/.brindlex/index.json", jsonIndent(earlier, 1));
  Library lib;
  ASSERT_TRUE(lib.OpenOpts({t / "f"}, "", false, false, false, "").ok());
  std::vector<std::string> stored;
  setFactsStoredHook([&](const std::string& p, const fileFacts&) { stored.push_back(p); });

  auto b = lib.factsOf(t / "f/b.jpg");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->headsha256, "old");
  EXPECT_EQ(b->sha256, "full");
  auto a = lib.factsOf(t / "f/a.jpg");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->size, 70000);
  EXPECT_EQ(a->headsha256.size(), 64u);
  // b.jpg was answered from the index and caused no put, so a.jpg is the only path heard.
  EXPECT_EQ(stored, (std::vector<std::string>{t / "f/a.jpg"}));
  EXPECT_FALSE(lib.factsOf(t / "f/none.jpg"));
  EXPECT_FALSE(lib.factsOf(t / "f"));

  // Touched: fingerprinted again, the full hash is gone.
  fs::last_write_time(t / "f/b.jpg", fs::last_write_time(t / "f/b.jpg") + std::chrono::seconds(5));
  // The size is still 100; the changed time alone makes the entry stale. The quick facts that
  // replace it carry no full hash.
  b = lib.factsOf(t / "f/b.jpg");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->headsha256.size(), 64u);
  EXPECT_TRUE(b->sha256.empty());

  // A flush writes the index indented by one blank, mode 0644, without the removed file.
  fs::remove(t / "f/a.jpg");
  // This is the very index lib has been filling, now with permission to write.
  auto idx = indexFor(t / "f", true);
  EXPECT_TRUE(idx->dirty());
  idx->flush();
  EXPECT_FALSE(idx->dirty());
  std::string text = slurp(t / "f/.brindlex/index.json");
  EXPECT_EQ(text.substr(0, 13), "{\n \"files\": {");
  EXPECT_EQ(testing::modeOf(t / "f/.brindlex/index.json"), 0644u);
  Json j = indexJson(t / "f");
  EXPECT_FALSE(j["files"].contains("a.jpg"));
  EXPECT_EQ(j["files"]["b.jpg"], factsJson(*b));
  EXPECT_FALSE(fs::exists(t / "f/.brindlex/index.json.tmp"));
}

TEST_F(Index, FlushNeverMakesTheMetadataFolder) {
  setBackgroundOnSource([] { return false; });
  touch(t / "g/a.jpg", "x");
  touch(t / "h/.brindlex/index.json", "{broken");
  touch(t / "h/a.jpg", "y");
  Library lib;
  ASSERT_TRUE(lib.factsOf(t / "g/a.jpg"));
  indexFor(t / "g", true)->flush();
  EXPECT_FALSE(fs::exists(t / "g/.brindlex"));
  // The flush had nowhere to write, so the index keeps its changes for a later one.
  EXPECT_TRUE(indexFor(t / "g", false)->dirty());
  // A broken index reads as empty and is replaced.
  ASSERT_TRUE(lib.factsOf(t / "h/a.jpg"));
  indexFor(t / "h", true)->flush();
  EXPECT_TRUE(indexJson(t / "h")["files"].contains("a.jpg"));
  // An index that may not be written stays unwritten until someone may.
  touch(t / "k/.brindlex/x");
  touch(t / "k/a.jpg", "z");
  auto k = indexFor(t / "k", false);
  k->put("a.jpg", *quickFacts(t / "k/a.jpg"));
  k->flush();
  EXPECT_FALSE(fs::exists(t / "k/.brindlex/index.json"));
  indexFor(t / "k", true);
  indexFor(t / "k", false);  // never lowered again
  // The refused flush left the entry pending, so this one writes it without another put.
  k->flush();
  EXPECT_TRUE(fs::exists(t / "k/.brindlex/index.json"));
}

TEST_F(Index, TheBackgroundPassFillsEveryFolder) {
  // Used for two files in different input folders, so that their fingerprints agree.
  std::string photo = content(90000, 7);
  touch(t / "in1/IMG_1.jpg", photo);
  touch(t / "in1/IMG_1.xmp", "sidecar");
  touch(t / "in1/.hidden.jpg", "h");
  touch(t / "in1/notes.txt", "unknown format");
  touch(t / "in1/Good/IMG_3.jpg", content(5000, 3));
  touch(t / "in2/copy-of-1.jpg", photo);
  touch(t / "in2/IMG_2.jpg", content(20000, 8));
  touch(t / "in3/IMG_4.jpg", content(100, 9));
  // in3 is left out on purpose: its file is indexed in memory but can't be written.
  for (const char* d : {"in1/.brindlex", "in1/Good/.brindlex", "in2/.brindlex"}) fs::create_directories(t / d);

  setBackgroundOnSource([] { return false; });
  {
    Library off;
    ASSERT_TRUE(off.OpenOpts({t / "in1", t / "in2", t / "in3"}, "", false, false, false, "").ok());
    off.waitForIndexing();
    EXPECT_FALSE(fs::exists(t / "in1/.brindlex/index.json"));
  }
  setBackgroundOnSource([] { return true; });
  Library lib;
  ASSERT_TRUE(lib.OpenOpts({t / "in1", t / "in2", t / "in3"}, "", false, false, false, "").ok());
  lib.waitForIndexing();
  Json i1 = indexJson(t / "in1"), i2 = indexJson(t / "in2");
  std::set<std::string> names1, names2;
  for (auto it = i1["files"].begin(); it != i1["files"].end(); ++it) names1.insert(it.key());
  for (auto it = i2["files"].begin(); it != i2["files"].end(); ++it) names2.insert(it.key());
  // The sidecar, the hidden file and the unknown format were passed over.
  EXPECT_EQ(names1, (std::set<std::string>{"IMG_1.jpg"}));
  EXPECT_EQ(names2, (std::set<std::string>{"IMG_2.jpg", "copy-of-1.jpg"}));
  EXPECT_TRUE(indexJson(t / "in1/Good")["files"].contains("IMG_3.jpg"));
  EXPECT_FALSE(fs::exists(t / "in3/.brindlex"));  // the pass never makes a metadata folder
  // Two photos under in1, two in in2 and one in in3, which counts although its index was never
  // written.
  EXPECT_NE(log.find("indexed 5 files in "), std::string::npos) << log;

  // The photo's copy in the other input folder, found by its fingerprint.
  auto facts = lib.factsOf(t / "in1/IMG_1.jpg");
  ASSERT_TRUE(facts);
  std::string found;
  for (auto it = i2["files"].begin(); it != i2["files"].end(); ++it)
    if ((*it)["headsha256"] == facts->headsha256 && (*it)["3samplesha256"] == facts->samplesha256) found = it.key();
  EXPECT_EQ(found, "copy-of-1.jpg");

  // No copies are known in this build: the reply is empty; a copies hook fills it.
  EXPECT_EQ(jsonCompact(copiesReply(lib, "0", "", "IMG_1")), R"({"copies":{}})");
  // Invents one copy for whatever path it is asked about, so the reply shows which files were
  // asked about.
  setCopiesHook([](const std::string& p, const fileFacts&) {
    return std::vector<Copy>{{p + ".bak", "laptop-1a2b", std::chrono::system_clock::time_point{}, true}};
  });
  Json r = copiesReply(lib, "0", "", "IMG_1");
  // Every member file of the photo, the sidecar too, by base name.
  EXPECT_EQ(jsonCompact(r["copies"]["IMG_1.jpg"]),
            "[{\"path\":\"" + t / "in1/IMG_1.jpg.bak" + "\",\"device\":\"laptop-1a2b\",\"seen\":\"" +
                rfc3339NanoLocal(std::chrono::system_clock::time_point{}) + "\",\"verified\":true}]");
  EXPECT_TRUE(r["copies"].contains("IMG_1.xmp"));
  EXPECT_EQ(r["copies"].size(), 2u);
}

TEST_F(Index, ALaterOpeningStopsTheEarlierPass) {
  for (int i = 0; i < 20; ++i) touch(t / ("in/IMG_" + std::to_string(i) + ".jpg"), content(1000, unsigned(i)));
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::map<std::thread::id, int> puts;
  // Holds the first thread that stores facts until release is set. The wait gives up mu, so the
  // test and the other pass can go on meanwhile.
  setFactsStoredHook([&](const std::string&, const fileFacts&) {
    std::unique_lock<std::mutex> lock(mu);
    bool first = puts.empty();
    puts[std::this_thread::get_id()]++;
    if (first) cv.wait(lock, [&] { return release; });
  });
  // Declared after the mutex, the condition and the counts that the hook uses by reference, so it
  // is destroyed before them.
  Library lib;
  ASSERT_TRUE(lib.OpenOpts({t / "in"}, "", false, false, false, "").ok());
  // Spins until the first pass is inside the hook; only then does the second opening meet a pass
  // that is still running.
  for (;;) {
    std::lock_guard<std::mutex> lock(mu);
    if (!puts.empty()) break;
  }
  ASSERT_TRUE(lib.OpenOpts({t / "in"}, "", false, false, false, "").ok());
  {
    std::lock_guard<std::mutex> lock(mu);
    release = true;
  }
  cv.notify_all();
  lib.waitForIndexing();
  std::lock_guard<std::mutex> lock(mu);
  int total = 0, fewest = 1000;
  for (auto& [id, n] : puts) {
    total += n;
    fewest = std::min(fewest, n);
  }
  // Puts are counted by thread: 1 from the held pass and 19 from the later one make 20, so no file
  // was stored twice.
  EXPECT_EQ(fewest, 1);    // the first pass stopped after its blocked file
  EXPECT_EQ(total, 20);    // the second did the rest
}

TEST_F(Index, LogWritesFlushOnATimer) {
  setBackgroundOnSource([] { return false; });
  // Short enough for the timer to fire many times over within the wait below.
  setIndexFlushDelay(std::chrono::milliseconds(50));
  touch(t / "in/a.jpg", "a");
  Library lib;
  ASSERT_TRUE(lib.OpenOpts({t / "in"}, "", false, false, false, "").ok());
  fs::create_directories(t / "in/Good");
  fs::rename(t / "in/a.jpg", t / "in/Good/a.jpg");
  {
    // logAction is called here with the library's mutex held.
    std::lock_guard<std::mutex> lock(lib.mu);
    lib.logAction(0, actionLog{"", "good", "", "a", "Good/a", 0, "", "", {{t / "in/a.jpg", t / "in/Good/a.jpg"}}, ""});
  }
  // Polls for up to 5 seconds (500 times 10 ms). Nothing here calls flushIndexes, so the file has
  // to come from the scheduled flush.
  for (int i = 0; i < 500 && !fs::exists(t / "in/Good/.brindlex/index.json"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(indexJson(t / "in/Good")["files"].contains("a.jpg"));
}

}  // namespace
}  // namespace brindlex
