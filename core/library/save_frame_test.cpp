/*
 * Tests how saved frames are named, that two saves at the same moment get different names, and
 * that a failing file operation leaves no stray picture. The library tests share a fixture with
 * one clip and one photo that already has the name a frame at 1 s would get.
 */
#include "core/library/save_frame.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <cmath>
#include <future>
#include <set>

#include "core/library/cull_test_util.h"
#include "core/library/test_tree.h"
#include "internal/vfs/testhooks.h"

namespace brindlex {
namespace {

namespace fs = std::filesystem;
using testing::inventory;
using testing::partFiles;
using testing::touch;

// The explicit length keeps the zero bytes; without it the string would end after the first four.
// The leading FF D8 is what SaveFrame checks for.
const std::string kJPEG = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\0\1\1\0\0\1\0\1\0\0", 20) + "pixels\xFF\xD9";

TEST(SaveFrame, NamesFromStemAndTime) {
  // The cases sit on the edges: 3599.9995 s rounds up to a full 60 minutes, 1e6 is the last time
  // accepted, and 0.0005 rounds up to 1 ms where 0.0004 gives 0.
  struct Case {
    const char* clip;
    double t;
    const char* want;
  } cases[] = {{"clip.mp4", 65.25, "clip_01m05s250"},    {"clip.mp4", 0.0004, "clip_00m00s000"},
               {"clip.mp4", 3599.9995, "clip_60m00s000"}, {"clip.mp4", -1, "clip_00m00s000"},
               {"clip.mp4", 1e6 + 1, "clip_00m00s000"},   {"clip.mp4", 1e6, "clip_16666m40s000"},
               {"clip__3.mov", 1.5, "clip_00m01s500"},     {"clip__4__ann2.mp4", 2, "clip_00m02s000"},
               {"a.b.m4v", 0.0005, "a.b_00m00s001"},       {"clip.mp4", std::nan(""), "clip_00m00s000"}};
  for (const Case& c : cases) EXPECT_EQ(frameStem(c.clip, frameMillis(c.t)), c.want) << c.clip << " " << c.t;
}

class SaveFrameLib : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir.path() + "/in";
    // The kind is judged by the file name, so this content passes as a video and simply yields no
    // camera data.
    touch(root + "/clip.mp4", "not really a clip");
    touch(root + "/clip_00m01s000.jpg", "a photo of that name");
    ASSERT_TRUE(lib.OpenOpts({root}, "", false, false, false, "").ok());
  }
  testing::TempDir dir;
  std::string root;
  // Declared after dir, so the library is destroyed before its folder is.
  Library lib{"framedev"};
};

TEST_F(SaveFrameLib, TwoAtOnceGetTwoNames) {
  auto save = [&] { return SaveFrame(lib, 0, "", "clip.mp4", kJPEG, 1); };
  // The async policy forces real threads; a deferred call would run only at get(), one after the
  // other.
  auto a = std::async(std::launch::async, save), b = std::async(std::launch::async, save);
  auto ra = a.get(), rb = b.get();
  ASSERT_TRUE(ra.ok() && rb.ok());
  std::set<std::string> stems = {ra->item.Stem, rb->item.Stem};
  // Compared as a set because either thread may get the lock first.
  EXPECT_EQ(stems, (std::set<std::string>{"clip_00m01s000-1", "clip_00m01s000-2"}));
  EXPECT_EQ(testing::slurp(root + "/clip_00m01s000.jpg"), "a photo of that name");
  EXPECT_TRUE(partFiles({root}).empty());
}

#ifdef BRINDLEX_TEST_HOOKS
// Whichever file operation fails, no partial file bears a photo's name and
// no temporary is left.
TEST_F(SaveFrameLib, FailingWritesLeaveNoPicture) {
  auto was = inventory({root});
  vfs::testFailOp(0);
  // A run without failures counts the operations, which gives the range for k, and supplies the
  // bytes of a whole picture.
  auto clean = SaveFrame(lib, 0, "", "clip.mp4", kJPEG, 2);
  int64_t total = vfs::testOpCount();
  ASSERT_TRUE(clean.ok()) << clean.error().message();
  ASSERT_GT(total, 3);
  const std::string made = root + "/" + clean->item.Stem + ".jpg";
  const std::string whole = testing::slurp(made);
  // Frees the name again, so each round below starts from the same folder contents.
  fs::remove(made);
  for (int64_t k = 1; k <= total; k++) {
    SCOPED_TRACE(k);
    vfs::testFailOp(k);
    auto r = SaveFrame(lib, 0, "", "clip.mp4", kJPEG, 2);
    // Switched off at once, so that the checks and the clean-up don't meet the injected failure.
    vfs::testFailOp(0);
    auto now = inventory({root});
    if (r.ok()) {
      // An operation whose failure does not matter (a log write): the picture is whole.
      EXPECT_EQ(testing::slurp(root + "/" + r->item.Stem + ".jpg"), whole);
      fs::remove(root + "/" + r->item.Stem + ".jpg");
    } else {
      // After a failed save no path may be new; hashes are not compared.
      for (const auto& [path, hash] : now) EXPECT_TRUE(was.count(path)) << path << " after " << r.error().message();
    }
    EXPECT_TRUE(partFiles({root}).empty());
  }
}
#endif

}  // namespace
}  // namespace brindlex
