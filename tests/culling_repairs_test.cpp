// Culling through the real program where input is bad or folders changed
// under the undo stack: refusals a user can act on, with nothing moved; and
// undo across a rename of the middle pile's folder, before and after a
// restart.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "internal/base/json.h"
#include "tests/harness.h"

namespace brindlex::e2e {
namespace {

namespace fs = std::filesystem;
const std::string kCode = "13579";

// Every file below folder (relative), leaving out the metadata folders.
std::set<std::string> filesBelow(const std::string& folder) {
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_directory() && it->path().filename() == ".brindlex") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) out.insert(fs::relative(it->path(), folder).string());
  }
  return out;
}

TEST(CullingRepairs, BadInputIsRefusedPlainly) {
  TempDir photos, cfg;
  std::string in = photos.path() + "/in";
  std::string longStem(250, 'L');
  spit(in + "/IMG_1.jpg", "jpeg");
  spit(in + "/" + longStem + ".jpg", "long");
  std::set<std::string> before = filesBelow(in);
  Served run({in}, kCode, cfg.path());
  ASSERT_FALSE(run.url.empty()) << run.err();

  Json tooMany = Json::array();
  for (int i = 0; i < 10001; i++) tooMany.push_back({{"stem", "IMG_" + std::to_string(i)}});
  struct Row {
    const char* name;
    Json body;
    int status;
    std::string error;  // the whole message, or its start when it ends in "..."
  };
  std::vector<Row> rows = {
      {"a user name with a capital", {{"stem", "IMG_1"}, {"action", "good"}, {"user", "Ann"}}, 400,
       "user names are 1\u201312 lowercase letters: \"Ann\""},
      {"the folder ..", {{"folder", ".."}, {"stem", "IMG_1"}, {"action", "good"}}, 400, "bad folder \"..\""},
      {"a pile in lower case", {{"folder", "good"}, {"stem", "IMG_1"}, {"action", "bad"}}, 400,
       "bad folder \"good\""},
      {"a rating of 12", {{"stem", "IMG_1"}, {"action", "rate"}, {"rating", 12}}, 400, "rating must be 0-9"},
      {"an unknown action", {{"stem", "IMG_1"}, {"action", "keep"}}, 400, "unknown action \"keep\""},
      {"a new name too long for the file system", {{"stem", longStem}, {"action", "rate"}, {"rating", 3}}, 400,
       longStem + "__3.jpg would be too long a file name for the file system (at most 255 bytes): give the photo a "
                  "shorter name first"},
      {"too many photos at once", {{"items", tooMany}, {"action", "good"}}, 400,
       "too many photos in one action (at most 10000)"},
  };
  for (const Row& row : rows) {
    auto r = run.post("api/action", row.body);
    EXPECT_EQ(r.status, row.status) << row.name << ": " << r.body.substr(0, 300);
    EXPECT_EQ(jsonOf(r)["error"], row.error) << row.name;
    EXPECT_EQ(filesBelow(in), before) << row.name << ": something moved";
  }
  // None of them left a step behind.
  auto r = run.post("api/undo", Json::object());
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(jsonOf(r)["error"], "nothing to undo");

  // Another program over the same folder moves IMG_1 first: this one's
  // move of it is told the photo is gone (a rename racing the other
  // program's is told it changed meanwhile, 409: library_actions_test).
  TempDir cfg2;
  Served other({in}, kCode, cfg2.path());
  ASSERT_FALSE(other.url.empty()) << other.err();
  EXPECT_EQ(other.post("api/action", {{"stem", "IMG_1"}, {"action", "delete"}}).status, 200);
  r = run.post("api/action", {{"stem", "IMG_1"}, {"action", "good"}});
  EXPECT_EQ(r.status, 404) << r.body;
  EXPECT_EQ(jsonOf(r)["error"], "photo not found (moved outside Brindlex?)");
  EXPECT_TRUE(fs::exists(in + "/Delete/IMG_1.jpg"));
}

TEST(CullingRepairs, UndoAcrossARenameOfTheMiddlePile) {
  TempDir photos, cfg;
  std::string in = photos.path() + "/in";
  spit(in + "/M0.jpg", "m0");
  spit(in + "/M1.jpg", "m1");
  std::set<std::string> original = filesBelow(in);
  auto move = [](Served& run, const std::string& stem) {
    auto r = run.post("api/action", {{"stem", stem}, {"action", "bad"}});
    EXPECT_EQ(r.status, 200) << stem << ": " << r.body;
  };
  auto middle = [](Served& run, const std::string& name) {
    auto r = run.post("api/settings", {{"middlePile", name}});
    EXPECT_EQ(r.status, 200) << r.body;
  };
  auto undoTwice = [&](Served& run, const std::string& when) {
    for (int i = 0; i < 2; i++) {
      auto r = run.post("api/undo", Json::object());
      EXPECT_EQ(r.status, 200) << when << ", undo " << i + 1 << ": " << r.body;
    }
    EXPECT_EQ(filesBelow(in), original) << when;
  };
  {
    Served run({in}, kCode, cfg.path());
    ASSERT_FALSE(run.url.empty()) << run.err();
    // In the same run: the step of M0 points into OK, which M1's move renames.
    move(run, "M0");
    ASSERT_TRUE(fs::exists(in + "/OK/M0.jpg"));
    middle(run, "Bad");
    move(run, "M1");
    ASSERT_TRUE(fs::exists(in + "/Bad/M0.jpg"));
    ASSERT_FALSE(fs::exists(in + "/OK"));
    undoTwice(run, "in the same run");

    // The same the other way round, and then the steps come from the log.
    move(run, "M0");
    ASSERT_TRUE(fs::exists(in + "/Bad/M0.jpg"));
    middle(run, "OK");
    move(run, "M1");
    ASSERT_TRUE(fs::exists(in + "/OK/M0.jpg"));
  }
  // The log holds M0's step into Bad, which is OK now; the steps undone in
  // the first round stay undone.
  Served again({in}, kCode, cfg.path());
  ASSERT_FALSE(again.url.empty()) << again.err();
  undoTwice(again, "after a restart");
  auto r = again.post("api/undo", Json::object());
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(jsonOf(r)["error"], "nothing to undo");
}

}  // namespace
}  // namespace brindlex::e2e
