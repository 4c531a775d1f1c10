// Copying file content through the layer: the kernel copy between local files
// and the buffer everywhere else must give the same bytes from the same
// positions, and fail at the same counted writes.
#include <fcntl.h>

#include <gtest/gtest.h>

#include "internal/base/crypto.h"
#include "internal/vfs/memfs_testing.h"
#include "internal/vfs/testhooks.h"
#include "internal/vfs/vfs.h"

namespace brindlex::vfs {
namespace {

using testing::MemBackend;
using testing::TempDir;

const bool cacheHome = (testing::useTestCacheHome(), true);

struct Copy : ::testing::Test {
  TempDir tmp;
  std::string mnt;
  std::shared_ptr<MemBackend> mem = std::make_shared<MemBackend>();
  // Three and a half MiB of noise: more than one chunk, the last one short.
  const std::string data = randomBytes((size_t(7) << 20) / 2);
  void SetUp() override {
    mnt = tmp / "mnt";
    Mount(mnt, "Dest:", mem);
  }
  void TearDown() override { Unmount(mnt); }

  // Opens src at from, copies it to dst (opened with flags) and closes both.
  Status copy(const std::string& src, int64_t from, const std::string& dst, int flags) {
    auto in = Open(src);
    if (!in) return in.error();
    if (from > 0) BD_TRY((*in)->Seek(from, SEEK_SET));
    auto out = OpenFile(dst, flags, 0644);
    if (!out) return out.error();
    Status s = copyData(**in, **out);
    (void)(*in)->Close();
    if (!s) {
      (*out)->Discard();
      return s;
    }
    return (*out)->Close();
  }
};

TEST_F(Copy, EveryPairOfSidesGivesTheSameBytes) {
  ASSERT_TRUE(WriteFile(tmp / "src.bin", data, 0644).ok());
  mem->put("/src.bin", data);
  const int fresh = O_WRONLY | O_CREAT | O_TRUNC;
  struct Case {
    std::string name, src;
    int64_t from;
    std::string dst;
    int flags;
    std::string before, want;
  };
  const Case cases[] = {
      {"local to local", tmp / "src.bin", 0, tmp / "a.bin", fresh, "", data},
      {"from a position", tmp / "src.bin", 1000, tmp / "b.bin", fresh, "", data.substr(1000)},
      // The kernel refuses an appending target; the buffer takes over.
      {"appending", tmp / "src.bin", 0, tmp / "c.bin", O_WRONLY | O_APPEND, "head", "head" + data},
      {"local to backend", tmp / "src.bin", 5, mnt + "/d.bin", fresh, "", data.substr(5)},
      {"backend to local", mnt + "/src.bin", 0, tmp / "e.bin", fresh, "", data},
      {"empty source", tmp / "empty", 0, tmp / "f.bin", fresh, "", ""},
  };
  ASSERT_TRUE(WriteFile(tmp / "empty", "", 0644).ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.before.empty()) {
      ASSERT_TRUE(WriteFile(c.dst, c.before, 0644).ok());
    }
    ASSERT_TRUE(copy(c.src, c.from, c.dst, c.flags).ok());
    auto got = ReadFile(c.dst);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->size(), c.want.size());
    EXPECT_TRUE(*got == c.want);
  }
}

TEST_F(Copy, FailsAtEachCountedWrite) {
#ifndef BRINDLEX_TEST_HOOKS
  GTEST_SKIP() << "needs the test build's fault points";
#else
  ASSERT_TRUE(WriteFile(tmp / "src.bin", data, 0644).ok());
  mem->put("/src.bin", data);
  // One counted write a MiB on both paths, so that fault tests number the
  // same operations whichever way the bytes go.
  for (const std::string& src : {tmp / "src.bin", mnt + "/src.bin"}) {
    SCOPED_TRACE(src);
    auto in = Open(src);
    ASSERT_TRUE(in.ok());
    auto out = OpenFile(tmp / "out.bin", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_TRUE(out.ok());
    testFailOp(0);
    ASSERT_TRUE(copyData(**in, **out).ok());
    EXPECT_EQ(testOpCount(), 4);
    (void)(*in)->Close();
    (*out)->Discard();
    for (int64_t k = 1; k <= 4; ++k) {
      SCOPED_TRACE(k);
      testFailOp(0);
      auto i2 = Open(src);
      auto o2 = OpenFile(tmp / "out.bin", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_TRUE(i2.ok() && o2.ok());
      testFailOp(k);
      Status s = copyData(**i2, **o2);
      testFailOp(0);
      EXPECT_FALSE(s.ok());
      (*o2)->Discard();
      auto fi = Stat(tmp / "out.bin");
      ASSERT_TRUE(fi.ok());
      EXPECT_EQ(fi->size, int64_t(k - 1) << 20);
    }
  }
#endif
}

}  // namespace
}  // namespace brindlex::vfs
