// The no-replace rename, and the fault hook that fails the k-th changing
// operation.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "internal/base/files.h"
#include "internal/base/runner.h"
#include "internal/vfs/memfs_testing.h"
#include "internal/vfs/testhooks.h"
#include "internal/vfs/vfs.h"

namespace brindlex::vfs {
namespace {

using testing::MemBackend;
using testing::TempDir;

// The comma expression runs the call while globals are initialised, so the cache home is set
// before any test body; the bool only gives the call a place to stand.
const bool cacheHome = (testing::useTestCacheHome(), true);

// ASSERT_TRUE returns from put alone: a failed write marks the test as failed, but the caller goes
// on.
void put(const std::string& p, const std::string& data) { ASSERT_TRUE(writeAtomic(p, data, 0644).ok()); }

// The directory iterator gives entries in no fixed order, so they are sorted before being compared
// with a literal list. Subfolders are not entered.
std::vector<std::string> names(const std::string& dir) {
  std::vector<std::string> out;
  for (auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

#ifdef BRINDLEX_TEST_HOOKS
// Switches the link form on for one scope. The destructor switches it off even when an ASSERT
// leaves the test early, so later tests are not affected.
struct LinkFallback {
  explicit LinkFallback(bool on) { testForceLinkRename(on); }
  ~LinkFallback() { testForceLinkRename(false); }
};
#endif

// Both forms of the rename must give the same answers, so the whole body runs once for each, in a
// fresh folder.
TEST(RenameNoReplace, ExistingTargetSurvivesByteForByte) {
  for (bool fallback : {false, true}) {
#ifdef BRINDLEX_TEST_HOOKS
    LinkFallback force(fallback);
#else
    if (fallback) continue;  // forcing the link fallback needs BRINDLEX_TEST_HOOKS
#endif
    TempDir tmp;
    std::string a = tmp / "IMG_1.jpg", b = tmp / "IMG_1_4.jpg";
    put(a, "new photo");
    // The length of 9 (3 + 1 + 5) keeps the zero byte and what follows; built from the literal
    // alone, the string would end at "old".
    put(b, std::string("old\0photo", 9));
    Status s = RenameNoReplace(a, b);
    ASSERT_FALSE(s.ok()) << fallback;
    EXPECT_TRUE(s.error().is(ErrKind::Exist)) << fallback;
    EXPECT_EQ(s.error().message(), "rename " + a + " " + b + ": file exists");
    EXPECT_EQ(*readFile(b), std::string("old\0photo", 9));
    EXPECT_EQ(*readFile(a), "new photo");

    std::string c = tmp / "IMG_1_5.jpg";
    // The source that was just refused is used again, now with a free target name.
    ASSERT_TRUE(RenameNoReplace(a, c).ok()) << fallback;
    EXPECT_EQ(*readFile(c), "new photo");
    // The exact list also shows that the old name is gone and that no helper file stayed behind.
    EXPECT_EQ(names(tmp.path()), (std::vector<std::string>{"IMG_1_4.jpg", "IMG_1_5.jpg"}));

    // The plain rename still replaces, as writers of whole files rely on.
    ASSERT_TRUE(Rename(c, b).ok());
    EXPECT_EQ(*readFile(b), "new photo");
  }
}

#ifdef BRINDLEX_TEST_HOOKS
// In the link-and-unlink form, a failed unlink takes the new link back, so
// the file is left under its old name only.
TEST(RenameNoReplace, LinkFallbackUndoesOnFailure) {
  LinkFallback force(true);
  TempDir tmp;
  std::string a = tmp / "a.jpg", b = tmp / "b.jpg";
  put(a, "bytes");
  // Zero fails nothing but still counts. The test relies on each testFailOp call starting the
  // count afresh, so that k means the k-th operation after it.
  testFailOp(0);
  ASSERT_TRUE(RenameNoReplace(a, b).ok());
  int64_t n = testOpCount();
  EXPECT_EQ(n, 3);  // the rename, its link and its unlink
  // Puts the file back under its first name for the loop. The count was read before this, so n
  // stays 3.
  ASSERT_TRUE(RenameNoReplace(b, a).ok());
  // With k = 1 the rename fails at its own step, with k = 2 at the link. With k = 3 both names
  // exist when the unlink fails, and the new one has to go again.
  for (int64_t k = 1; k <= n; k++) {
    testFailOp(k);
    Status s = RenameNoReplace(a, b);
    // Off before the assertions, so a failing ASSERT cannot leave the hook armed for the next
    // test.
    testFailOp(0);
    ASSERT_FALSE(s.ok()) << k;
    EXPECT_EQ(names(tmp.path()), std::vector<std::string>{"a.jpg"}) << k;
    EXPECT_EQ(*readFile(a), "bytes");
  }
}
#endif

TEST(RenameNoReplace, MountedTargets) {
  TempDir tmp;
  auto mem = std::make_shared<MemBackend>();
  std::string mnt = tmp / "mnt";
  Mount(mnt, "M:", mem);
  mem->put("/old.jpg", "remote old");
  mem->put("/taken.jpg", "taken");
  std::string local = tmp / "l.jpg";
  put(local, "local");

  // Three refusals follow: within the backend, from local to mounted, and from mounted to local.
  Status s = RenameNoReplace(mnt + "/old.jpg", mnt + "/taken.jpg");
  EXPECT_TRUE(s.error().is(ErrKind::Exist));
  s = RenameNoReplace(local, mnt + "/taken.jpg");
  EXPECT_TRUE(s.error().is(ErrKind::Exist));
  // Counts of zero show that the taken name was noticed before the backend was asked to change
  // anything, not replaced and put back.
  EXPECT_EQ(mem->count("Rename"), 0);
  EXPECT_EQ(mem->count("Store"), 0);
  EXPECT_EQ(*mem->get("/taken.jpg"), "taken");
  EXPECT_EQ(*readFile(local), "local");
  put(tmp / "here.jpg", "here");
  s = RenameNoReplace(mnt + "/old.jpg", tmp / "here.jpg");
  EXPECT_TRUE(s.error().is(ErrKind::Exist));
  EXPECT_EQ(*readFile(tmp / "here.jpg"), "here");
  EXPECT_TRUE(mem->get("/old.jpg"));

  ASSERT_TRUE(RenameNoReplace(mnt + "/old.jpg", mnt + "/new.jpg").ok());
  EXPECT_EQ(*mem->get("/new.jpg"), "remote old");
  ASSERT_TRUE(RenameNoReplace(local, mnt + "/l.jpg").ok());
  EXPECT_EQ(*mem->get("/l.jpg"), "local");
  EXPECT_FALSE(pathExists(local));
  // The way back needs the local name to be free, which the move just before has made it.
  ASSERT_TRUE(RenameNoReplace(mnt + "/l.jpg", local).ok());
  EXPECT_EQ(*readFile(local), "local");
  EXPECT_FALSE(mem->get("/l.jpg"));
  Unmount(mnt);
}

#ifdef BRINDLEX_TEST_HOOKS
// Every counted step of a compound operation can fail; whichever does, the
// source stays whole.
TEST(FaultHook, EachStepOfAMoveCanFail) {
  TempDir tmp;
  auto mem = std::make_shared<MemBackend>();
  std::string mnt = tmp / "mnt";
  Mount(mnt, "M:", mem);
  // One direction of a move; wantOps is how many counted operations it takes when nothing fails.
  struct Case {
    const char* name;
    std::string from, to;
    int64_t wantOps;
  } cases[] = {
      // open, write, close, chtimes, remove
      {"local to mounted", tmp / "a.jpg", mnt + "/a.jpg", 5},
      {"mounted to local", mnt + "/b.jpg", tmp / "b.jpg", 5},
      {"local", tmp / "c.jpg", tmp / "d.jpg", 1},
  };
  for (const auto& c : cases) {
    // Puts the source back before each attempt, on whichever side it lives. Cutting off the mount
    // folder turns mnt + "/b.jpg" into the backend's own path "/b.jpg".
    auto seed = [&] {
      if (IsVolume(c.from)) mem->put(c.from.substr(mnt.size()), "content");
      else put(c.from, "content");
    };
    seed();
    // A run without a failure first confirms wantOps, so the loop below is known to reach every
    // step and none beyond the last.
    testFailOp(0);
    ASSERT_TRUE(Rename(c.from, c.to).ok()) << c.name;
    EXPECT_EQ(testOpCount(), c.wantOps) << c.name;
    ASSERT_TRUE(RemoveAll(c.to).ok());
    for (int64_t k = 1; k <= c.wantOps; k++) {
      seed();
      testFailOp(k);
      Status s = Rename(c.from, c.to);
      testFailOp(0);
      ASSERT_FALSE(s.ok()) << c.name << " step " << k;
      // The injected error's text shows that the step failed because of the hook and not for
      // another reason.
      EXPECT_NE(s.error().message().find("input/output error"), std::string::npos) << s.error().message();
      // ReadFile goes through the layer, so the same check serves a mounted source and a local
      // one.
      EXPECT_EQ(*ReadFile(c.from), "content") << c.name << " step " << k;
      (void)RemoveAll(c.to);
    }
  }
  // Folders, times and links count too.
  testFailOp(1);
  // The single operation is set to fail, so no folder may appear.
  EXPECT_FALSE(MkdirAll(tmp / "m", 0755).ok());
  EXPECT_FALSE(pathExists(tmp / "m"));
  testFailOp(1);
  EXPECT_FALSE(Chtimes(tmp / "c.jpg", 0, 0).ok());
  testFailOp(1);
  EXPECT_FALSE(Link(tmp / "c.jpg", tmp / "e.jpg").ok());
  EXPECT_FALSE(pathExists(tmp / "e.jpg"));
  testFailOp(0);
  Unmount(mnt);
}

// BRINDLEX_TEST_FAIL_OP sets the step for a whole process: run this program
// again with it.
TEST(FaultHook, EnvironmentVariable) {
  // The same test body plays two parts: with this variable set it is the child, whose hook was
  // armed by the environment and not by a call.
  if (std::getenv("BDVFS_FAULT_CHILD")) {
    TempDir tmp;
    Status s = WriteFile(tmp / "x", "data", 0644);  // open (1), write (2), close (3)
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), "write " + tmp / "x" + ": input/output error");
    // The failed write is counted, and giving up the file afterwards adds nothing to the count.
    EXPECT_EQ(testOpCount(), 2);
    return;
  }
  // The link is resolved here, where it still names this test program.
  std::string self = std::filesystem::read_symlink("/proc/self/exe");
  ::setenv("BDVFS_FAULT_CHILD", "1", 1);
  ::setenv("BRINDLEX_TEST_FAIL_OP", "2", 1);
  // The filter picks only this test, and the child takes the branch above, so it starts no further
  // process.
  auto r = runProgram({self, "--gtest_filter=FaultHook.EnvironmentVariable"}, std::chrono::seconds(60));
  ::unsetenv("BDVFS_FAULT_CHILD");
  ::unsetenv("BRINDLEX_TEST_FAIL_OP");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->exitCode, 0) << r->out << r->err;
  // A filter that matches nothing also exits with 0, so the output has to show that one test
  // really ran.
  EXPECT_NE(r->out.find("[  PASSED  ] 1 test"), std::string::npos) << r->out;
}
#endif

}  // namespace
}  // namespace brindlex::vfs
