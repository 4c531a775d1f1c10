/*
 * Checks error wrapping and the path and file helpers against exact results. The first test
 * follows a kind through wrapping. The others run the path functions on edge cases and write real
 * files in a fresh folder under /tmp.
 */
#include "internal/base/error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "internal/base/files.h"

namespace brindlex {
namespace {

TEST(Error, KindsSeenThroughWrapping) {
  Error inner("already running", ErrKind::AlreadyRunning);
  Error outer = wrapf(inner, "{}: Brindlex (process {}) already has it", inner.message(), 42);
  EXPECT_EQ(outer.message(), "already running: Brindlex (process 42) already has it");
  EXPECT_TRUE(outer.is(ErrKind::AlreadyRunning));
  EXPECT_FALSE(outer.is(ErrKind::NotExist));
  // The wrapper's own kind is None; is() finds NotExist on the cause that errnoError made.
  Error p = pathErrno("open", "/x/y", ENOENT);
  EXPECT_EQ(p.message(), "open /x/y: no such file or directory");
  EXPECT_TRUE(p.is(ErrKind::NotExist));
  EXPECT_TRUE(pathErrno("rename", "a", EXDEV).is(ErrKind::CrossDevice));
  Result<int> r = Error("x");
  EXPECT_FALSE(r.ok());
  Result<int> v = 3;
  EXPECT_EQ(*v, 3);
}

TEST(Paths, CleanJoinBaseDir) {
  // A rooted path drops a leading "..", as nothing lies above the root, while a relative one has
  // to keep it.
  struct Case {
    const char *in, *want;
  } cases[] = {{"", "."}, {"a//b/./c/..", "a/b"}, {"/../x", "/x"}, {"../../a", "../../a"}, {"/", "/"}, {"a/", "a"}};
  for (auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.want) << c.in;
  EXPECT_EQ(joinPath("/a/", "b", "../c"), "/a/c");
  EXPECT_EQ(baseName("/a/b/"), "b");
  EXPECT_EQ(dirName("/a/b"), "/a");
  EXPECT_EQ(dirName("b"), ".");
}

TEST(Files, WriteAtomicReplacesWhole) {
  char tmpl[] = "/tmp/bdtestXXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string p = dir + "/f.json";
  ASSERT_TRUE(writeAtomic(p, "one").ok());
  ASSERT_TRUE(writeAtomic(p, "two").ok());
  EXPECT_EQ(*readFile(p), "two");
  EXPECT_FALSE(pathExists(p + ".tmp"));
  // writeAtomic makes no parent folders, so opening the temporary fails here.
  EXPECT_FALSE(writeAtomic(dir + "/missing/f", "x").ok());
  ASSERT_TRUE(makeDirs(dir + "/a/b/c").ok());
  EXPECT_TRUE(pathExists(dir + "/a/b/c"));
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
}  // namespace brindlex
