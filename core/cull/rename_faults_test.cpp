// Renaming three photos by date under a failing file operation, for every
// operation the request makes: each photo lies wholly under one stem, no
// file is lost or changed, and one undo brings back every original name.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "core/cull/cull_hooks.h"
#include "core/cull/faults_test_util.h"
#include "core/cull/rename.h"
#include "core/library/cull_test_util.h"
#include "core/library/file_index.h"
#include "core/library/test_tree.h"
#include "core/library/undo.h"
#include "core/platform/settings_dir.h"
#include "internal/base/files.h"
#include "internal/base/log.h"
#include "internal/base/runner.h"
#include "internal/vfs/testhooks.h"

namespace brindlex {
namespace {

using testing::inventory;
using testing::inventoryProblems;
using testing::photoFiles;
using testing::touch;
namespace fs = std::filesystem;
using Inventory = std::map<std::string, std::string>;

// Content -> the stem of the file holding it.
std::map<std::string, std::string> stemByContent(const Inventory& inv) {
  std::map<std::string, std::string> out;
  for (const auto& [path, hash] : inv) {
    StemOf s = stemOf(baseName(path));
    out[hash] = s.ok ? s.stem : baseName(path);
  }
  return out;
}

class RenameFaults : public testing::CullFaultFixture {};

TEST_F(RenameFaults, EveryFailingOperationOfThreePhotos) {
  // Three photos with capture times, made once by exiftool and copied for every run.
  std::string model = dir / "model", root = dir / "in";
  const std::vector<std::string> names{"IMG_1.jpg", "IMG_2.jpg", "IMG_3__2.jpg"};
  for (size_t i = 0; i < names.size(); ++i) {
    fs::create_directories(model);
    auto c = runProgram({"convert", "-size", "8x8", "xc:gray" + std::to_string(10 * (i + 1)), model + "/" + names[i]},
                        std::chrono::seconds(60));
    ASSERT_TRUE(c.ok() && c->exitCode == 0) << names[i];
    auto r = runProgram({"exiftool", "-q", "-overwrite_original", "-Model=Z9",
                         "-DateTimeOriginal=2024:03:0" + std::to_string(i + 1) + " 10:00:00", model + "/" + names[i]},
                        std::chrono::seconds(60));
    ASSERT_TRUE(r.ok() && r->exitCode == 0) << names[i];
  }
  touch(model + "/IMG_1.NEF", "raw one");
  auto reset = [&] {
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::copy(model, root, fs::copy_options::recursive);
  };
  const std::vector<PhotoRef> refs{{"", "IMG_1", 0}, {"", "IMG_2", 0}, {"", "IMG_3__2", 0}};
  reset();
  const Inventory was = inventory({root});
  int64_t total = 0;
  {
    Library lib("rendev");
    ASSERT_TRUE(lib.OpenOpts({root}, "", false, false, false, "").ok());
    vfs::testFailOp(0);
    auto r = RenameMany(lib, refs, true);
    total = vfs::testOpCount();
    ASSERT_TRUE(r.errors.empty()) << r.errors[0];
    ASSERT_TRUE(fs::exists(root + "/20240301T100000.000_Z9_1.NEF") && fs::exists(root + "/20240303T100000.000_Z9_3__2.jpg"));
  }
  ASSERT_GT(total, 6);
  for (int64_t k = 1; k <= total; k++) {
    std::string what = "operation " + std::to_string(k) + " of " + std::to_string(total) + " failing";
    reset();
    Library lib("rendev");
    ASSERT_TRUE(lib.OpenOpts({root}, "", false, false, false, "").ok());
    vfs::testFailOp(k);
    auto r = RenameMany(lib, refs, true);
    vfs::testFailOp(0);
    Inventory now = inventory({root});
    EXPECT_EQ(inventoryProblems(photoFiles(was), photoFiles(now), false), "") << what;
    // The JPEG and the RAW file of IMG_1 share one stem.
    auto stems = stemByContent(now);
    auto jpg = was.at(root + "/IMG_1.jpg"), raw = was.at(root + "/IMG_1.NEF");
    EXPECT_EQ(stems[jpg], stems[raw]) << what;
    if (!lib.undo.empty()) {
      auto u = Undo(lib);
      ASSERT_TRUE(u.ok()) << what << ": " << u.error().message();
    }
    EXPECT_EQ(photoFiles(inventory({root})), photoFiles(was)) << what << " " << (r.errors.empty() ? "" : r.errors[0]);
  }
}

}  // namespace
}  // namespace brindlex
