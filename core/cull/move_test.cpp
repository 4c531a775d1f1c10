// Moving three photos across file systems under a failing file operation,
// for every operation the move makes: no photo is ever lost or cut in two,
// no temporary stays, and the same move run again finishes the job. And a
// name taken just before a copy's final rename keeps its file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "core/cull/move.h"
#ifdef BRINDLEX_TEST_HOOKS
#include "core/cull/faults_test_util.h"
#endif
#include "core/library/cull_test_util.h"
#include "core/library/library.h"
#include "internal/base/files.h"
#include "internal/vfs/testhooks.h"

namespace brindlex {
namespace {

#ifdef BRINDLEX_TEST_HOOKS
// With the hooks the fixture is CullFaultFixture; without them it is a plain gtest class, so both
// tests still exist and report themselves as skipped.
class MoveFaults : public testing::CullFaultFixture {};
#else
class MoveFaults : public ::testing::Test {};
#endif

using testing::inventory;
using testing::inventoryProblems;
using testing::partFiles;
using testing::slurp;
using testing::touch;
namespace fs = std::filesystem;
using Inventory = std::map<std::string, std::string>;

// A folder on tmpfs, so that the move copies instead of linking.
struct ShmDir {
  ShmDir() {
    // mkdtemp writes the unique name into tmpl itself, and a failure gives an empty path.
    std::string tmpl = "/dev/shm/bdmovet-XXXXXX";
    path = ::mkdtemp(tmpl.data()) ? tmpl : "";
  }
  ~ShmDir() {
    // The error_code overload reports a failed removal through ec, so the destructor does not
    // throw for it.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string path;
};

// Path below folder -> content hash, for comparing one folder with another.
[[maybe_unused]] Inventory relative(const std::string& folder) {
  Inventory out;
  // The keys keep their leading slash: below /a/in the file /a/in/IMG_1.jpg becomes /IMG_1.jpg, so
  // the same file in two folders gets the same key.
  for (const auto& [p, h] : inventory({folder})) out[p.substr(folder.size())] = h;
  return out;
}

// A clean run first counts the move's operations; the loop then repeats the move from the same
// start once per operation, with that one failing.
TEST_F(MoveFaults, EveryFailingOperationOfThreePhotos) {
#ifndef BRINDLEX_TEST_HOOKS
  GTEST_SKIP() << "needs a test-hooks build";
#else
  ShmDir shm;
  ASSERT_FALSE(shm.path.empty());
  std::string model = dir / "model", root = dir / "in", dest = shm.path + "/out";
  const std::vector<std::string> stems{"IMG_1", "IMG_2", "IMG_3"};
  for (const std::string& s : stems) {
    touch(model + "/" + s + ".jpg", "jpeg of " + s);
    touch(model + "/" + s + ".NEF", "raw of " + s + std::string(300000, 'x'));
  }
  // Only IMG_2 has a sidecar, so the photos differ in their number of files: seven files for three
  // photos.
  touch(model + "/IMG_2.xmp", "<x:xmpmeta/>");
  // The destination is removed and not made again, so creating it is part of the move under test.
  auto reset = [&] {
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::remove_all(dest, ec);
    fs::copy(model, root, fs::copy_options::recursive);
  };
  std::vector<PhotoRef> refs;
  for (const std::string& s : stems) refs.push_back({"", s, 0});
  const moveReq req{refs, dest, false, {}};
  const Inventory was = relative(model);
  reset();
  int64_t total = 0;
  {
    Library lib("movedev");
    ASSERT_TRUE(lib.OpenOpts({root}, "", false, false, false, "").ok());
    // Zero lets every operation through. The call comes after the library is open, so the count
    // belongs to the move.
    vfs::testFailOp(0);
    auto r = MovePhotos(lib, req);
    total = vfs::testOpCount();
    ASSERT_TRUE(r.ok() && r->ok() && r->moved == 3) << (r.ok() ? r->message : r.error().message());
    ASSERT_EQ(relative(dest), was);
  }
  // A tiny count would mean the hooks missed the move, and the loop below would prove next to
  // nothing.
  ASSERT_GT(total, 20);
  for (int64_t k = 1; k <= total; k++) {
    std::string what = "operation " + std::to_string(k) + " of " + std::to_string(total) + " failing";
    reset();
    Library lib("movedev");
    ASSERT_TRUE(lib.OpenOpts({root}, "", false, false, false, "").ok());
    vfs::testFailOp(k);
    auto r = MovePhotos(lib, req);
    // Disarmed before the checks and the second run, which must work on files without a planned
    // failure.
    vfs::testFailOp(0);
    // A file that can't be copied or removed is reported inside the result; an error here would
    // mean bad organise options.
    ASSERT_TRUE(r.ok()) << what;
    // Each photo lies whole at its source, or (a removal that failed in the
    // second phase) whole at its target.
    Inventory src = relative(root), dst = relative(dest);
    for (const auto& [path, hash] : was) {
      std::string stem = baseName(path).substr(0, 5);
      // Both start true and one missing or altered file of the stem clears them, so a photo split
      // between the two folders counts as whole in neither.
      bool atSource = true, atTarget = true;
      for (const auto& [p, h] : was)
        if (baseName(p).substr(0, 5) == stem) {
          atSource = atSource && src.count(p) && src[p] == h;
          atTarget = atTarget && dst.count(p) && dst[p] == h;
        }
      EXPECT_TRUE(atSource || atTarget) << what << ": " << path << "\n" << r->message;
    }
    EXPECT_EQ(inventoryProblems(was, [&] {
                Inventory both;
                // The s and d prefixes keep the two copies of one relative path from overwriting
                // each other in the merged map.
                for (auto& [p, h] : src) both["s" + p] = h;
                for (auto& [p, h] : dst) both["d" + p] = h;
                return both;
              }(), true),
              "")
        << what;
    EXPECT_TRUE(partFiles({root, dest}).empty()) << what;
    // One failed copy holds back the removal of every original, those of the photos that were
    // copied included.
    if (!r->ok()) {
      EXPECT_EQ(r->moved, 0) << what;
      EXPECT_EQ(relative(root), was) << what;
    }
    // Photos that the first run finished are now not found at the source. They count as kept, not
    // as failed, so ok() still holds.
    auto again = MovePhotos(lib, req);
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(again->ok()) << what << ": " << again->message;
    EXPECT_EQ(relative(dest), was) << what << ": " << again->message;
    // gtest evaluates the message only when the check fails, and then the source folder has a
    // first entry to read.
    EXPECT_TRUE(relative(root).empty()) << what << ": " << relative(root).begin()->first << " " << r->message << " / " << again->message << " " << (again->problems.empty() ? "" : again->problems[0]);
  }
#endif
}

TEST_F(MoveFaults, NameTakenBeforeTheFinalRename) {
#ifndef BRINDLEX_TEST_HOOKS
  GTEST_SKIP() << "needs a test-hooks build";
#else
  ShmDir shm;
  std::string root = dir / "in", dest = shm.path + "/out";
  touch(root + "/IMG_1.jpg", "the photo");
  touch(root + "/IMG_2.jpg", "another photo");
  const std::string intruder = "written by someone else meanwhile";
  Library lib("movedev");
  ASSERT_TRUE(lib.OpenOpts({root}, "", false, false, false, "").ok());
  bool done = false;
  vfs::testOnOp([&](int64_t, std::string_view op, std::string_view path) {
    // The part file's rename is the last step of placeChecked, after its own look at the target;
    // done limits the intrusion to the first photo.
    if (done || op != "rename" || std::string(path).find(".brindlex-part-") == std::string::npos) return;
    done = true;
    // O_EXCL proves that the name was still free at this moment.
    int fd = ::open((dest + "/IMG_1.jpg").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, intruder.data(), intruder.size()), ssize_t(intruder.size()));
    ::close(fd);
  });
  auto r = MovePhotos(lib, moveReq{{{"", "IMG_1", 0}, {"", "IMG_2", 0}}, dest, false, {}});
  // The hook refers to locals of this test, so it is taken out before they go.
  vfs::testOnOp(nullptr);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->ok());
  EXPECT_EQ(r->failed, 1);
  ASSERT_FALSE(r->problems.empty());
  EXPECT_EQ(r->problems[0], "IMG_1.jpg: its name was taken meanwhile; its original stays");
  EXPECT_EQ(slurp(dest + "/IMG_1.jpg"), intruder);
  EXPECT_EQ(slurp(root + "/IMG_1.jpg"), "the photo");
  // IMG_2 was copied without trouble, yet its original stays as well, because IMG_1 failed in the
  // same request.
  EXPECT_EQ(slurp(root + "/IMG_2.jpg"), "another photo");
  EXPECT_EQ(slurp(dest + "/IMG_2.jpg"), "another photo");
  EXPECT_TRUE(partFiles({root, dest}).empty());
#endif
}

}  // namespace
}  // namespace brindlex
