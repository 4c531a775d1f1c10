#include "core/library/piles.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>

#include "core/library/app_settings.h"
#include "core/library/test_tree.h"
#include "core/platform/settings_dir.h"
#include "internal/vfs/testhooks.h"
#include "internal/base/log.h"

namespace brindlex {
namespace {

using testing::slurp;
using testing::TempDir;
using testing::touch;
namespace fs = std::filesystem;

class Piles : public ::testing::Test {
 protected:
  void SetUp() override {
    setDataDirForTest(settings / "Brindlex");
    resetAppSettingsForTest();
    forgetAllPiles();
  }
  void TearDown() override {
    setDataDirForTest("");
    resetAppSettingsForTest();
  }
  TempDir settings, base;
};

TEST_F(Piles, MiddlePileFolderName) {
  EXPECT_EQ(pileDir(base.path(), "Bad"), base / "OK");  // nothing stored, nothing on disk
  EXPECT_EQ(pileDir(base.path(), "Good"), base / "Good");
  EXPECT_EQ(pileDir(base.path(), ""), base.path());

  // Within 3 seconds a folder made by hand does not change the name used.
  fs::create_directories(base / "Bad");
  EXPECT_EQ(middleDirName(base.path()), "OK");
  forgetPile(base.path());
  EXPECT_EQ(middleDirName(base.path()), "Bad");  // only Bad exists

  fs::create_directories(base / "OK");
  forgetPile(base.path());
  EXPECT_EQ(middleDirName(base.path()), "OK");  // both: the global choice
  ASSERT_TRUE(putAppSettings("Bad", {}).ok());
  EXPECT_EQ(middleDirName(base.path()), "Bad");  // a change of the settings empties the cache

  // The folder's own choice wins over everything, and can be removed again.
  ASSERT_TRUE(SetFolderPile(base.path(), "OK").ok());
  EXPECT_EQ(stickyPile(base.path()), "OK");
  EXPECT_EQ(middleDirName(base.path()), "OK");
  EXPECT_EQ(slurp(base / ".brindlex/folder.json"), "{\n \"pile\": \"OK\"\n}\n");
  EXPECT_EQ(testing::modeOf(base / ".brindlex/folder.json"), 0644u);
  ASSERT_TRUE(SetFolderPile(base.path(), "").ok());
  EXPECT_EQ(stickyPile(base.path()), "");
  EXPECT_EQ(slurp(base / ".brindlex/folder.json"), "{}\n");
  EXPECT_EQ(middleDirName(base.path()), "Bad");

  for (const char* bad : {"ok", "Good", "bad"}) {
    Status s = SetFolderPile(base.path(), bad);
    ASSERT_FALSE(s.ok()) << bad;
    EXPECT_EQ(s.error().message(), "the middle pile is \"OK\" or \"Bad\"");
  }
  // A folder.json with anything else is no choice.
  touch(base / ".brindlex/folder.json", "{\"pile\":\"Delete\"}");
  EXPECT_EQ(stickyPile(base.path()), "");
  touch(base / ".brindlex/folder.json", "{\"pile\":");
  EXPECT_EQ(stickyPile(base.path()), "");
  ASSERT_TRUE(SetFolderPile(base.path(), "Bad").ok());  // a torn file is simply rewritten
  EXPECT_EQ(stickyPile(base.path()), "Bad");
}

TEST_F(Piles, PreparePileRenamesTheOldFolder) {
  std::string log;
  logCaptureForTest(&log);
  touch(base / "Bad/IMG_1.jpg");
  EXPECT_EQ(pileDir(base.path(), "Bad"), base / "Bad");  // keeps moving into Bad meanwhile
  preparePile(base.path());
  EXPECT_TRUE(fs::exists(base / "OK/IMG_1.jpg"));
  EXPECT_FALSE(fs::exists(base / "Bad"));
  EXPECT_EQ(pileDir(base.path(), "Bad"), base / "OK");
  EXPECT_NE(log.find("folders: " + base / "Bad" + " renamed to OK (Settings \u25b8 Folders)"), std::string::npos) << log;

  // Both present, or the folder has its own choice: nothing moves.
  fs::create_directories(base / "Bad");
  preparePile(base.path());
  EXPECT_TRUE(fs::exists(base / "Bad"));
  fs::remove_all(base / "OK");
  ASSERT_TRUE(SetFolderPile(base.path(), "Bad").ok());
  ASSERT_TRUE(putAppSettings("OK", {}).ok());
  preparePile(base.path());
  EXPECT_TRUE(fs::exists(base / "Bad"));
  EXPECT_FALSE(fs::exists(base / "OK"));
  logCaptureForTest(nullptr);
}

TEST_F(Piles, AppSettingsFile) {
  std::string path = appSettingsPath();
  EXPECT_EQ(path, settings / "Brindlex/app-settings.json");
  EXPECT_EQ(getAppSettings().middlePile, "");
  EXPECT_EQ(appSwitchChoice("faces"), std::nullopt);
  EXPECT_EQ(globalMiddlePile(), "OK");

  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<std::string, Json>> notes;
  setSyncNoteHook([&](const std::string& k, const Json& v) {
    std::lock_guard<std::mutex> l(m);
    notes.emplace_back(k, v);
    cv.notify_all();
  });
  ASSERT_TRUE(putAppSettings("Bad", {{"faces", false}, {"ai", true}}).ok());
  EXPECT_EQ(slurp(path), "{\n \"middlePile\": \"Bad\",\n \"switches\": {\n  \"ai\": true,\n  \"faces\": false\n }\n}\n");
  EXPECT_EQ(testing::modeOf(path), 0600u);
  EXPECT_EQ(testing::modeOf(settings / "Brindlex"), 0700u);
  EXPECT_EQ(appSwitchChoice("faces"), false);
  EXPECT_EQ(appSwitchChoice("ai"), true);
  EXPECT_EQ(globalMiddlePile(), "Bad");
  {
    std::unique_lock<std::mutex> l(m);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(5), [&] { return !notes.empty(); }));
    EXPECT_EQ(notes[0].first, "app/middlePile");
    EXPECT_EQ(notes[0].second, Json("Bad"));
  }
  setSyncNoteHook(nullptr);

  // Read once per process: a change on disk is not seen until the copy is reset.
  touch(path, "{\"middlePile\":\"OK\",\"switches\":{\"cloud\":false}}");
  EXPECT_EQ(getAppSettings().middlePile, "Bad");
  resetAppSettingsForTest();
  EXPECT_EQ(getAppSettings().middlePile, "OK");
  EXPECT_EQ(appSwitchChoice("cloud"), false);
  // An unreadable file reads as empty.
  touch(path, "{\"middlePile\":");
  resetAppSettingsForTest();
  EXPECT_TRUE(getAppSettings().switches.empty());
  // Empty settings leave both keys out.
  ASSERT_TRUE(putAppSettings("", {}).ok());
  EXPECT_EQ(slurp(path), "{}\n");
}

TEST_F(Piles, WritesReplaceTheFileWhole) {
  // A hard link to the old file shows whether it was written in place.
  ASSERT_TRUE(putAppSettings("OK", {{"faces", true}}).ok());
  std::string path = appSettingsPath();
  std::string keep = settings / "keep";
  ASSERT_EQ(::link(path.c_str(), keep.c_str()), 0);
  ASSERT_TRUE(putAppSettings("Bad", {}).ok());
  EXPECT_EQ(slurp(keep), "{\n \"middlePile\": \"OK\",\n \"switches\": {\n  \"faces\": true\n }\n}\n");

  ASSERT_TRUE(SetFolderPile(base.path(), "OK").ok());
  std::string conf = base / ".brindlex/folder.json";
  std::string keepConf = base / "keep";
  ASSERT_EQ(::link(conf.c_str(), keepConf.c_str()), 0);
  ASSERT_TRUE(SetFolderPile(base.path(), "Bad").ok());
  EXPECT_EQ(slurp(keepConf), "{\n \"pile\": \"OK\"\n}\n");
  EXPECT_EQ(testing::modeOf(conf), 0644u);

}

// Every file operation of a write failing in turn: the file is always the old
// one or the new one whole, the failure is reported, and no temporary is left.
TEST_F(Piles, FailedWritesKeepTheOldFile) {
  struct Writer {
    const char* name;
    std::function<Status()> write;
    std::string path;
    std::string after;
  };
  ASSERT_TRUE(putAppSettings("OK", {{"faces", true}}).ok());
  ASSERT_TRUE(SetFolderPile(base.path(), "OK").ok());
  std::string appPath = appSettingsPath(), conf = base / ".brindlex/folder.json";
  Writer writers[] = {
      {"app settings", [] { return putAppSettings("Bad", {}); }, appPath, "{\n \"middlePile\": \"Bad\"\n}\n"},
      {"folder pile", [&] { return SetFolderPile(base.path(), "Bad"); }, conf, "{\n \"pile\": \"Bad\"\n}\n"},
  };
  for (Writer& w : writers) {
    std::string before = slurp(w.path);
    unsigned mode = testing::modeOf(w.path);
    bool done = false;
    for (int k = 1; k < 50 && !done; ++k) {
      vfs::testFailOp(k);
      Status s = w.write();
      int64_t ops = vfs::testOpCount();
      vfs::testFailOp(0);
      std::string now = slurp(w.path);
      EXPECT_TRUE(now == before || now == w.after) << w.name << " k=" << k << ": " << now;
      EXPECT_EQ(testing::modeOf(w.path), mode) << w.name << " k=" << k;
      if (k > ops) {
        ASSERT_TRUE(s.ok()) << w.name;
        EXPECT_EQ(now, w.after);
        done = true;
      } else {
        EXPECT_FALSE(s.ok()) << w.name << " k=" << k;
        if (now != before) {
          // Only a failure after the rename (closing, say) can leave the new file.
          EXPECT_GT(k, 1) << w.name;
        }
      }
      for (auto& e : fs::directory_iterator(fs::path(w.path).parent_path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << w.name << " k=" << k << e.path();
      // Put the old file back for the next round.
      testing::touch(w.path, before);
      forgetAllPiles();
    }
    EXPECT_TRUE(done) << w.name;
  }
}

}  // namespace
}  // namespace brindlex
