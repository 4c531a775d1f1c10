// Edits in the library: the rotation rule, the log note, and a store that
// fails leaving neither an undo step nor a log entry.
#include "core/cull/edits.h"

#include <gtest/gtest.h>

#include "core/cull/cull_hooks.h"
#include "core/library/file_index.h"
#include "core/library/metadata_log.h"
#include "core/library/test_tree.h"
#include "core/platform/settings_dir.h"

namespace brindlex {
namespace {

using testing::slurp;
using testing::touch;

// The rows cover both signs and both sides of a multiple of 90. 719 leaves 359 after the mod and
// rounds down to 270. -1 becomes 359 and also gives 270, while -360 lands on 0 and not on 360.
TEST(Edits, RotationRuleAndNote) {
  struct Row {
    int64_t in;
    int out;
  } rows[] = {{0, 0}, {90, 90}, {450, 90}, {-90, 270}, {45, 0}, {-45, 270}, {-360, 0}, {719, 270}, {-1, 270}};
  for (const Row& r : rows) EXPECT_EQ(normRot(r.in), r.out) << r.in;
  EXPECT_EQ(editNote(90, {0.1, 0.2, 0.5, 0.5}), "rotate 90, crop [0.1 0.2 0.5 0.5]");
  EXPECT_EQ(editNote(0, {}), "rotate 0, crop []");
  EXPECT_EQ(editNote(270, {0, 0, 1, 1}), "rotate 270, crop [0 0 1 1]");
}

class EditsLib : public ::testing::Test {
 protected:
  void SetUp() override {
    setDataDirForTest(settings.path());
    setBackgroundOnSource([] { return false; });
    installCullHooks();
  }
  // The hooks set in SetUp are process-wide, so the source and the settings folder are put back
  // for the tests that follow.
  void TearDown() override {
    setBackgroundOnSource(nullptr);
    setDataDirForTest("");
  }
  testing::TempDir settings, dir;
};

TEST_F(EditsLib, AFailedStoreLeavesNoStepAndNoLogEntry) {
  touch(dir / "IMG_1.jpg", "jpeg");
  // Well-formed XML without an rdf:Description, so the store has no element to put the edit in and
  // must refuse.
  const std::string broken = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>\n";
  touch(dir / "IMG_1.xmp", broken);
  Library lib("editdev");
  ASSERT_TRUE(lib.OpenOpts({dir.path()}, "", false, false, false, "").ok());
  // Counted after opening, so the checks below measure only what SetEditAt adds.
  size_t steps = lib.undo.size();
  auto r = SetEditAt(lib, "", "IMG_1", 0, 90, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "no rdf:Description in IMG_1.xmp");
  // The refused sidecar must keep its exact bytes, not merely still parse.
  EXPECT_EQ(slurp(dir / "IMG_1.xmp"), broken);
  EXPECT_EQ(lib.undo.size(), steps);
  for (const logEntry& e : readLogs(dir.path(), false, "editdev")) EXPECT_NE(e.action, "edit");
  EXPECT_EQ(EditOf(lib, "", "IMG_1", 0), Edit{});
  EXPECT_EQ(EditOf(lib, "", "IMG_404", 0), Edit{});

  // A good sidecar takes it, with one step and one entry.
  touch(dir / "IMG_1.xmp", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                           "<rdf:Description rdf:about=\"\"/></rdf:RDF></x:xmpmeta>\n");
  // The sidecar was replaced on disk while the library stayed open, and the edit must succeed
  // without reopening it.
  auto ok = SetEditAt(lib, "", "IMG_1", 0, 180, {0.1, 0.1, 0.5, 0.5});
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(ok->edit, (Edit{180, {0.1, 0.1, 0.5, 0.5}}));
  EXPECT_EQ(EditOf(lib, "", "IMG_1", 0), (Edit{180, {0.1, 0.1, 0.5, 0.5}}));
  EXPECT_EQ(lib.undo.size(), steps + 1);
  int edits = 0;
  // The comparison adds 0 or 1 per entry. The log is read from the start, so the refused call
  // would show up here as a second edit.
  for (const logEntry& e : readLogs(dir.path(), false, "editdev")) edits += e.action == "edit";
  EXPECT_EQ(edits, 1);
}

}  // namespace
}  // namespace brindlex
