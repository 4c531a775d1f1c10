/*
 * Tests the resource settings end to end: through the file, the route, the worker pools and the
 * pause between items. The settings belong to the whole process, so the fixture points them at a
 * scratch folder and applies known values before each test. Most tests walk a table of cases,
 * first applying values unlike the expected ones so that a step that did nothing would show. Two
 * tests need the hooks of BRINDLEX_TEST_HOOKS and are built only with it.
 */
#include "core/app/pacing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/imaging/jpeg_codec.h"
#include "core/imaging/parallel_rows.h"
#include "core/imaging/resize.h"
#include "core/media/meta.h"
#include "core/platform/settings_dir.h"
#include "internal/base/files.h"

namespace brindlex {
namespace {

using namespace std::chrono_literals;

// A fresh settings folder per test, with the defaults applied.
class Pacing : public ::testing::Test {
 protected:
  // Only the outer folder is created. The settings folder inside it is left missing, so that
  // FileRoundTrip can check that saving makes it with mode 0700.
  void SetUp() override {
    // A writable array, because mkdtemp puts the final name in place of the X characters.
    char tmpl[] = "/tmp/brindlex-pacing-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    tmp = tmpl;
    settings = joinPath(tmp, "settings");
    setDataDirForTest(settings);
    applyResources(90, 100, "", 1);
  }
  // The applied settings are not put back here; the next SetUp does that.
  void TearDown() override {
    setDataDirForTest("");
    std::filesystem::remove_all(tmp);
  }
  // Writes the text as it stands instead of going through saveResources, so a test can plant
  // broken or out-of-range contents. A failed ASSERT leaves only this helper, not the test that
  // called it.
  void writeSettingsFile(const std::string& text) {
    ASSERT_TRUE(makeDirs(settings).ok());
    ASSERT_TRUE(writeAtomic(resourcesPath(), text).ok());
  }
  // The marker text keeps a missing file apart from an empty one in a failed comparison.
  std::string fileText() {
    auto t = readFile(resourcesPath());
    return t.ok() ? *t : "<none>";
  }
  // Permission bits only. A failed stat gives 0, which matches none of the modes expected here.
  static unsigned modeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
  }
  std::string tmp, settings;
};

// The cache size is compared exactly, which works because the sizes used, such as 0.5 and 2.5,
// have exact binary forms.
void expectResources(const resourceSettings& got, int cpu, int cores, double gb, const std::string& dir) {
  EXPECT_EQ(got.cpuPct, cpu);
  EXPECT_EQ(got.coresPct, cores);
  EXPECT_EQ(got.cacheGB, gb);
  EXPECT_EQ(got.cacheDir, dir);
}

// Saves, checks the bytes and modes on disk, then loads, so both the file format and the way back
// are covered.
TEST_F(Pacing, FileRoundTrip) {
  ASSERT_TRUE(saveResources({50, 25, 2.5, "/data/cache"}).ok());
  // Pins the whole text: the member order, the one-space indent and the final newline.
  EXPECT_EQ(fileText(), "{\n \"cpuPct\": 50,\n \"coresPct\": 25,\n \"cacheGB\": 2.5,\n \"cacheDir\": \"/data/cache\"\n}\n");
  EXPECT_EQ(modeOf(resourcesPath()), 0600u);
  EXPECT_EQ(modeOf(settings), 0700u);  // made when missing
  loadResources();
  expectResources(currentResources(), 50, 25, 2.5, "/data/cache");
  // Loading also applies the settings, so the thread limit must already follow the 25 percent.
  EXPECT_EQ(allowedThreads(), coreLimit(cpus(), 25));

  // An empty cache folder is left out of the file and reads back empty.
  ASSERT_TRUE(saveResources({90, 100, 1, ""}).ok());
  EXPECT_EQ(fileText(), "{\n \"cpuPct\": 90,\n \"coresPct\": 100,\n \"cacheGB\": 1\n}\n");
  loadResources();
  expectResources(currentResources(), 90, 100, 1, "");
}

// Puts each text through the real file and loadResources. Whatever the file holds, the load must
// end with usable settings.
TEST_F(Pacing, LoadNormalisesAndSurvivesBadFiles) {
  struct Case {
    const char* file;  // nullptr: no file
    int cpu, cores;
    double gb;
    const char* dir;
  };
  // Three things happen to bad values. Text that does not decode is ignored whole, so the 40 in
  // the unclosed object is lost. Decoded values out of range are normalised: 101 gives 90, 5 gives
  // 10 and 250000 gives 100000. Members that cannot be read as their type keep the default. Names
  // match whatever their case, as the CPUPCT row shows.
  const Case cases[] = {
      {nullptr, 90, 100, 1, ""},
      {"", 90, 100, 1, ""},
      {"not json", 90, 100, 1, ""},
      {"{\"cpuPct\": 40", 90, 100, 1, ""},
      {"[1, 2]", 90, 100, 1, ""},
      {R"({"cpuPct": 0})", 90, 100, 1, ""},
      {R"({"cpuPct": 101})", 90, 100, 1, ""},
      {R"({"cpuPct": 5})", 10, 100, 1, ""},
      {R"({"cpuPct": 1})", 10, 100, 1, ""},
      {R"({"cpuPct": 10})", 10, 100, 1, ""},
      {R"({"cpuPct": 100})", 100, 100, 1, ""},
      {R"({"cpuPct": 99999999999})", 90, 100, 1, ""},
      {R"({"cpuPct": 50.5})", 90, 100, 1, ""},  // not an integer: not read
      {R"({"coresPct": 0})", 90, 100, 1, ""},
      {R"({"coresPct": -3})", 90, 100, 1, ""},
      {R"({"coresPct": 1})", 90, 1, 1, ""},
      {R"({"cacheGB": 0})", 90, 100, 1, ""},
      {R"({"cacheGB": -2})", 90, 100, 1, ""},
      {R"({"cacheGB": 250000})", 90, 100, 100000, ""},
      {R"({"cacheGB": 0.5})", 90, 100, 0.5, ""},
      {R"({"CPUPCT": 40, "cachedir": "/c"})", 40, 100, 1, "/c"},
      // A member of the wrong type is skipped; the others are still read.
      {R"({"cpuPct": "fast", "coresPct": 50, "cacheGB": 3})", 90, 50, 3, ""},
      {R"({"cpuPct": 70, "cacheDir": 7})", 70, 100, 1, ""},
      {R"({"cpuPct": null, "other": true})", 90, 100, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file ? c.file : "(no file)");
    // Clears the previous case's file, without which the case with no file would load old
    // contents.
    std::filesystem::remove(resourcesPath());
    if (c.file) writeSettingsFile(c.file);
    applyResources(33, 33, "/previous", 9);  // load starts from the defaults, not from these
    loadResources();
    expectResources(currentResources(), c.cpu, c.cores, c.gb, c.dir);
  }
}

// Checks the arithmetic on fixed processor counts first, then that applyResources really sets the
// limit on this machine.
TEST_F(Pacing, CoreLimit) {
  struct Case {
    int cpus, coresPct, want;
  };
  // The share is rounded to the nearest whole processor: 31 percent of 8 is 2.48 and gives 2, 44
  // percent is 3.52 and gives 4, and 25 percent of 10 is 2.5 and gives 3.
  const Case cases[] = {
      {8, 100, 8}, {8, 50, 4}, {8, 1, 1},   // 0.08 rounds to 0, raised to 1
      {8, 31, 2},  {8, 44, 4}, {3, 50, 2},  // 1.5 rounds away from zero
      {10, 25, 3}, {1, 1, 1},  {1, 100, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(coreLimit(c.cpus, c.coresPct), c.want) << c.cpus << " " << c.coresPct;
  // A stored 0 becomes 100 first, so all processors.
  EXPECT_EQ(coreLimit(8, normaliseResources({90, 0, 1, ""}).coresPct), 8);

  EXPECT_GE(cpus(), 1);
  applyResources(90, 1, "", 1);
  EXPECT_EQ(allowedThreads(), 1);
  applyResources(90, 100, "", 1);
  EXPECT_EQ(allowedThreads(), cpus());
}

#ifdef BRINDLEX_TEST_HOOKS
// The core share is obeyed by the program's pools, read when their work
// starts: a metadata pass over 1,000 photos and a resize use one worker at
// coresPct 1 and all the machine's again once the share is raised.
TEST_F(Pacing, PoolsFollowTheCoreShare) {
  ImagePtr small = newRaster(64, 48).value();
  std::string jpeg = encodeJPEGBytes(small, 80).value();
  std::vector<std::string> paths;
  // One small picture is encoded once and written under 1,000 names, IMG_1000 to IMG_1999, giving
  // the metadata pass plenty of items at little cost.
  for (int i = 0; i < 1000; i++) {
    paths.push_back(joinPath(tmp, "IMG_" + std::to_string(1000 + i) + ".jpg"));
    std::ofstream(paths.back(), std::ios::binary) << jpeg;
  }
  ImagePtr big = newRaster(1600, 1200).value();
  // The share goes down and up again within one process, so a pool that fixed its size on first
  // use would fail a later case.
  struct Case {
    int coresPct;
    int want;
  } cases[] = {{1, 1}, {100, cpus()}, {1, 1}, {50, coreLimit(cpus(), 50)}, {100, cpus()}};
  for (const Case& c : cases) {
    SCOPED_TRACE("coresPct " + std::to_string(c.coresPct));
    applyResources(90, c.coresPct, "", 1);
    ASSERT_EQ(allowedThreads(), c.want);

    // Resets the counters so that they cover this pass alone.
    testPoolReset(Pool::Meta);
    std::vector<Meta> metas = fillMeta(paths);
    ASSERT_EQ(metas.size(), paths.size());
    EXPECT_EQ(metas.front().W, 64);
    // The number started must match exactly, but the peak is only bounded: a worker may finish
    // before another has begun.
    EXPECT_EQ(testPoolStarted(Pool::Meta), c.want);
    EXPECT_LE(testPoolPeak(Pool::Meta), c.want);

    // Rows enough for a band per processor: as many bands as workers allowed.
    testPoolReset(Pool::Rows);
    int bands = rowBands(32 * cpus());
    EXPECT_EQ(bands, c.want);
    parallelRows(32 * cpus(), [](int, int) {});
    EXPECT_EQ(testPoolStarted(Pool::Rows), bands);
    testPoolReset(Pool::Rows);
    // A real resize of 1600 by 1200 to 400 by 300. How many bands it uses is left to resizeImage,
    // so the test asks only that at least one worker started and that the limit held.
    auto out = resizeImage(big, 400, 300);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ((*out)->width, 400);
    EXPECT_LE(testPoolPeak(Pool::Rows), c.want);
    EXPECT_GE(testPoolStarted(Pool::Rows), 1);
  }
}
#endif

// Checks the formula with given durations, then that paceFor picks up a changed setting.
TEST_F(Pacing, PauseFollowsTheProcessorShare) {
  struct Case {
    std::chrono::nanoseconds took;
    int cpuPct;
    std::chrono::nanoseconds want;
  };
  // The pause is the unused share of the time taken: 2 s at 75 percent gives 25 percent of 2 s, or
  // 500 ms, and 1 s at 10 percent gives 900 ms. At 100 percent or more, or for a negative
  // duration, there is no pause.
  const Case cases[] = {
      {2s, 75, 500ms}, {1s, 90, 100ms}, {1s, 10, 900ms}, {2s, 100, 0ns}, {5s, 150, 0ns},
      {3ns, 50, 1ns},  // 1.5 ns is cut to whole nanoseconds
      {-1s, 50, 0ns},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pacePause(c.took, c.cpuPct).count(), c.want.count()) << c.took.count() << " at " << c.cpuPct;

  // pace reads the current settings on every call.
  auto start = paceClock::now();
  applyResources(75, 100, "", 1);
  // Both times are passed in, so the two seconds are pretended and the test does not wait for
  // them.
  EXPECT_EQ(paceFor(start, start + 2s), std::chrono::nanoseconds(500ms));
  applyResources(100, 100, "", 1);
  EXPECT_EQ(paceFor(start, start + 2s), 0ns);
  pace(start);  // at 100 returns at once
}

// Drives the route without a server. Each case checks the status, the reply, whether the file was
// written and which settings apply afterwards.
TEST_F(Pacing, Route) {
  const std::string cpusNow = std::to_string(cpus());
  struct Case {
    const char* name;
    const char* method;
    std::string body;
    int status;
    std::string reply;  // the whole encoded reply, or the start of an error text
    bool writes;        // resources.json changes
  };
  // Two levels that do not exist yet, so the route has to make the parent folder as well.
  const std::string deep = joinPath(tmp, "cache/deep");
  // The processor counts are worked out at run time, so the expected replies hold on any machine.
  const std::string oldReply = R"({"cpuPct":50,"coresPct":50,"cacheGB":3,"cacheDir":"/old","cpus":)" + cpusNow +
                               R"(,"cores":)" + std::to_string(coreLimit(cpus(), 50)) + R"(,"volumes":false})";
  // In the accepted POST cases, members left out come back as defaults and not as the old values:
  // sending only cpuPct 75 turns the old cacheGB of 3 into 1. The refused cases give just the
  // start of the error text.
  const Case cases[] = {
      {"GET answers the current values", "GET", "", 200, oldReply, false},
      {"other methods too", "PUT", R"({"cpuPct": 20})", 200, oldReply, false},
      {"only cpuPct sent: the rest back to defaults", "POST", R"({"cpuPct": 75})", 200,
       R"({"cpuPct":75,"coresPct":100,"cacheGB":1,"cacheDir":"","cpus":)" + cpusNow + R"(,"cores":)" + cpusNow +
           R"(,"volumes":false})",
       true},
      {"empty object: defaults", "POST", "{}", 200,
       R"({"cpuPct":90,"coresPct":100,"cacheGB":1,"cacheDir":"","cpus":)" + cpusNow + R"(,"cores":)" + cpusNow +
           R"(,"volumes":false})",
       true},
      {"out of range values normalised", "POST", R"({"cpuPct": 5, "coresPct": 101, "cacheGB": 250000})", 200,
       R"({"cpuPct":10,"coresPct":100,"cacheGB":100000,"cacheDir":"","cpus":)" + cpusNow + R"(,"cores":)" + cpusNow +
           R"(,"volumes":false})",
       true},
      {"cache folder made", "POST", R"({"cacheDir": ")" + deep + R"(", "cacheGB": 2.5})", 200,
       R"({"cpuPct":90,"coresPct":100,"cacheGB":2.5,"cacheDir":")" + deep + R"(","cpus":)" + cpusNow +
           R"(,"cores":)" + cpusNow + R"(,"volumes":false})",
       true},
      {"body that does not decode", "POST", "{bad", 400, "invalid character", false},
      {"empty body", "POST", "", 400, "EOF", false},
      {"member of the wrong type", "POST", R"({"cpuPct": "fast"})", 400, "json: cannot unmarshal string", false},
      {"relative cache folder", "POST", R"({"cacheDir": "cache"})", 400, "the cache folder must be a full path",
       false},
      {"cache folder under a file", "POST", R"({"cacheDir": ")" + joinPath(tmp, "afile/x") + R"("})", 400,
       "cache folder: mkdir ", false},
      {"body cut at 4096 bytes", "POST", R"({"cpuPct": 75, "pad": ")" + std::string(5000, 'a') + R"("})", 400,
       "unexpected EOF", false},
  };
  // A plain file where a folder would be needed, which makes creating afile/x fail. It must exist
  // before the loop runs.
  ASSERT_TRUE(writeAtomic(joinPath(tmp, "afile"), "x").ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With the file gone before each request, its existence afterwards tells whether this request
    // wrote it.
    std::filesystem::remove(resourcesPath());
    // Differs from the defaults in each member, so a reply built from the old settings cannot pass
    // for one built from defaults.
    applyResources(50, 50, "/old", 3);
    resourcesReply r = resourcesRoute(c.method, c.body);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(jsonEncode(r.body), c.reply);
    } else {
      ASSERT_TRUE(r.body.contains("error"));
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(r.body["error"].get<std::string>().rfind(c.reply, 0), 0u) << r.body["error"];
      expectResources(currentResources(), 50, 50, 3, "/old");  // a failed POST changes nothing
    }
    EXPECT_EQ(pathExists(resourcesPath()), c.writes);
    if (c.writes) {
      // What was written is what now applies, and what the next start reads.
      resourceSettings now = currentResources();
      // Overwrites the running settings first, so the values compared below can only have come
      // from the file.
      applyResources(33, 33, "/x", 9);
      loadResources();
      expectResources(currentResources(), now.cpuPct, now.coresPct, now.cacheGB, now.cacheDir);
    }
  }
  // Checked after the loop because the folder is made by one of its cases.
  EXPECT_EQ(modeOf(deep), 0700u);
}

#ifdef BRINDLEX_TEST_HOOKS
// Saving comes before applying in the route, so a failed write must leave both the file and the
// running settings at 60, 60 and 2.
TEST_F(Pacing, FailedWriteKeepsFileAndValues) {
  ASSERT_TRUE(saveResources({60, 60, 2, ""}).ok());
  loadResources();
  std::string before = fileText();
  // Armed only after the set-up save, which has to succeed for there to be a file to compare with.
  testFailWriteAtomic("open");
  resourcesReply r = resourcesRoute("POST", R"({"cpuPct": 20})");
  testFailWriteAtomic("");
  EXPECT_EQ(r.status, 500);
  // The error has to name the file, so that the user can tell what could not be written.
  EXPECT_NE(r.body["error"].get<std::string>().find("resources.json"), std::string::npos) << r.body["error"];
  EXPECT_EQ(fileText(), before);
  expectResources(currentResources(), 60, 60, 2, "");
}
#endif

}  // namespace
}  // namespace brindlex
