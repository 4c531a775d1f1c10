// The transfer setting's file: read once, written on every change, shared
// through the synchronised settings without being sent back.
#include "core/cull/transfer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/frame/synced_appliers.h"
#include "core/platform/settings_dir.h"
#include "internal/base/files.h"
#include "internal/vfs/memfs_testing.h"

namespace brindlex {
namespace {

using vfs::testing::TempDir;

std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class Transfer : public ::testing::Test {
 protected:
  void SetUp() override {
    setDataDirForTest(dir.path());
    resetTransferForTest();
    notes.clear();
    setSyncNoteSink([this](const std::string& k, const Json& v) { notes.emplace_back(k, jsonCompact(v)); });
  }
  void TearDown() override {
    setSyncNoteSink({});
    resetTransferForTest();
    setDataDirForTest("");
  }
  TempDir dir;
  std::vector<std::pair<std::string, std::string>> notes;
};

TEST_F(Transfer, FileFormAndPublishing) {
  ASSERT_TRUE(setTransfer(true, true).ok());
  EXPECT_EQ(slurp(transferPath()), "{\n \"verifyAll\": true\n}");
  EXPECT_EQ(std::filesystem::status(transferPath()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ASSERT_TRUE(setTransfer(false, true).ok());
  EXPECT_EQ(slurp(transferPath()), "{}");
  EXPECT_EQ(notes, (std::vector<std::pair<std::string, std::string>>{{"app/transfer", R"({"verifyAll":true})"},
                                                                      {"app/transfer", "{}"}}));
  // Received from another device: stored, not sent back.
  notes.clear();
  applyTransferSetting("app/transfer", R"({"verifyAll":true,"later":1})");
  EXPECT_TRUE(loadTransfer());
  EXPECT_EQ(slurp(transferPath()), "{\n \"verifyAll\": true\n}");
  applyTransferSetting("app/transfer", R"({"verifyAll":"yes"})");
  applyTransferSetting("app/transfer", "null");
  applyTransferSetting("app/transferred", "{}");
  EXPECT_TRUE(loadTransfer());
  EXPECT_TRUE(notes.empty());
}

TEST_F(Transfer, FilesThatDoNotReadAreOff) {
  const char* contents[] = {"{\"verifyAll\": tru", "[true]", "{\"verifyAll\": 1}", "", "{\"verifyAll\": true} x"};
  for (const char* c : contents) {
    SCOPED_TRACE(c);
    resetTransferForTest();
    std::ofstream(transferPath(), std::ios::binary) << c;
    EXPECT_FALSE(loadTransfer());
    // Read once: a good file appearing later is not seen in this run.
    std::ofstream(transferPath(), std::ios::binary) << "{\"verifyAll\": true}";
    EXPECT_FALSE(loadTransfer());
  }
  resetTransferForTest();
  EXPECT_TRUE(loadTransfer());
  std::filesystem::remove(transferPath());
  resetTransferForTest();
  EXPECT_FALSE(loadTransfer());
  // Unknown keys and case-folded names read as the decoder reads them.
  std::ofstream(transferPath(), std::ios::binary) << "{\"VerifyALL\": true, \"other\": [1]}";
  resetTransferForTest();
  EXPECT_TRUE(loadTransfer());
  // A malformed file is overwritten by the next change.
  std::ofstream(transferPath(), std::ios::binary) << "{{";
  resetTransferForTest();
  EXPECT_FALSE(loadTransfer());
  ASSERT_TRUE(setTransfer(false, false).ok());
  EXPECT_EQ(slurp(transferPath()), "{}");
}

TEST_F(Transfer, AFailedWriteKeepsTheValueAndPublishes) {
  // A folder in the file's place makes the final rename fail.
  std::filesystem::create_directories(transferPath() + "/x");
  Status s = setTransfer(true, true);
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(loadTransfer());
  EXPECT_EQ(notes.size(), 1u);
}

TEST_F(Transfer, TheSettingsFolderIsMadeWhenMissing) {
  std::string nested = dir / "a/b";
  setDataDirForTest(nested);
  ASSERT_TRUE(setTransfer(true, false).ok());
  EXPECT_EQ(slurp(nested + "/transfer.json"), "{\n \"verifyAll\": true\n}");
  EXPECT_EQ(std::filesystem::status(nested).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

}  // namespace
}  // namespace brindlex
