// A tag batch under a failing file operation, for every operation it makes:
// each photo lies wholly under one name, nothing is lost, and one undo
// brings back every file as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "core/cull/cull_hooks.h"
#include "core/cull/faults_test_util.h"
#include "core/cull/tags.h"
#include "core/library/cull_test_util.h"
#include "core/library/file_index.h"
#include "core/library/name_grammar.h"
#include "core/library/test_tree.h"
#include "core/library/undo.h"
#include "core/platform/settings_dir.h"
#include "internal/base/files.h"
#include "internal/base/log.h"
#include "internal/vfs/testhooks.h"

namespace brindlex {
namespace {

using testing::inventory;
using testing::inventoryProblems;
using testing::photoFiles;
using testing::touch;
namespace fs = std::filesystem;
using Inventory = std::map<std::string, std::string>;

// A sidecar with a rating and no tags, so that the batch also has to change a file that was there
// before and undo has to restore its bytes.
const char* kOtherSidecar =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"4\"/>"
    "</rdf:RDF></x:xmpmeta>\n";

// Builds the same tree for each run, so that one inventory serves as the reference for all. IMG_1
// has several files and a sidecar, IMG_2 bears a tag in its name alone, and IMG_3 has a votes part
// that new tags must go in front of.
void reset(const std::string& root) {
  std::error_code ec;
  fs::remove_all(root, ec);
  touch(root + "/IMG_1.jpg", "jpeg one");
  touch(root + "/IMG_1.NEF", "raw one");
  touch(root + "/IMG_1.xmp", kOtherSidecar);
  touch(root + "/IMG_2_old_.jpg", "jpeg two");
  touch(root + "/IMG_3__2.jpg", "jpeg three");
}

// Photo (the plain part of the stem) -> the stems its files bear.
std::map<std::string, std::set<std::string>> stemsByPhoto(const Inventory& inv) {
  // Names from before and after a rename share a key: IMG_1.jpg and IMG_1_red_sky_.NEF both fall
  // under IMG_1, with two stems, which shows a photo torn apart.
  std::map<std::string, std::set<std::string>> out;
  for (const auto& [path, hash] : inv) {
    StemOf s = stemOf(baseName(path));
    if (s.ok) out[plainBase(s.stem)].insert(s.stem);
  }
  return out;
}

class TagFaults : public testing::CullFaultFixture {};

TEST_F(TagFaults, EveryFailingOperationOfABatch) {
  std::string root = dir / "in";
  const std::vector<PhotoRef> refs{{"", "IMG_1", 0}, {"", "IMG_2_old_", 0}, {"", "IMG_3__2", 0}};
  auto tagAll = [&](Library& lib) { return SetTags(lib, refs, {"red", "sky"}, {"old"}); };
  reset(root);
  const Inventory was = inventory({root});
  // The first run lets every operation succeed and counts them; the loop then repeats the batch
  // once for each, with that one failing.
  int64_t total = 0;
  {
    Library lib("tagdev");
    ASSERT_TRUE(lib.OpenOpts({root}, "", false, false, false, "").ok());
    vfs::testFailOp(0);
    auto r = tagAll(lib);
    total = vfs::testOpCount();
    ASSERT_TRUE(r.ok() && r->problems.empty());
    EXPECT_EQ(fs::exists(root + "/IMG_1_red_sky_.NEF") && fs::exists(root + "/IMG_2_red_sky_.jpg") &&
                  fs::exists(root + "/IMG_3_red_sky___2.jpg"),
              true);
  }
  // With a count of zero the loop would pass without testing anything.
  ASSERT_GT(total, 10);
  for (int64_t k = 1; k <= total; k++) {
    std::string what = "operation " + std::to_string(k) + " of " + std::to_string(total) + " failing";
    reset(root);
    Library lib("tagdev");
    ASSERT_TRUE(lib.OpenOpts({root}, "", false, false, false, "").ok());
    // Armed after the library is open and disarmed before the inventory and Undo, so that the
    // failure falls within the batch.
    vfs::testFailOp(k);
    auto r = tagAll(lib);
    vfs::testFailOp(0);
    // Still ok with a failed photo, because such failures go into problems; only unusable tags
    // fail the call.
    ASSERT_TRUE(r.ok()) << what;
    Inventory now = inventory({root});
    EXPECT_EQ(inventoryProblems(photoFiles(was), photoFiles(now), false), "") << what;
    for (const auto& [photo, stems] : stemsByPhoto(now))
      EXPECT_EQ(stems.size(), 1u) << what << ": " << photo << " lies under " << ::testing::PrintToString(stems);
    auto u = Undo(lib);
    // A batch refused for every photo changed nothing and keeps no step.
    if (!u.ok() && u.error().message() == "nothing to undo") EXPECT_EQ(r->problems.size(), refs.size()) << what;
    else ASSERT_TRUE(u.ok()) << what << ": " << u.error().message();
    // Compares all paths and contents, so sidecars made by the batch must be gone as well.
    EXPECT_EQ(inventory({root}), was) << what;
  }
}

}  // namespace
}  // namespace brindlex
