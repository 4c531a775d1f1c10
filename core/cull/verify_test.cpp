// Copy verification against real files and a mounted in-memory backend.
#include "core/cull/verify.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "core/cull/transfer.h"
#include "core/platform/settings_dir.h"
#include "internal/vfs/memfs_testing.h"
#include "internal/vfs/mount.h"

namespace brindlex {
namespace {

using vfs::testing::MemBackend;
using vfs::testing::TempDir;

constexpr size_t kMiB = size_t(1) << 20;
// Outside the three sampled blocks of a 1 MiB file.
constexpr size_t kUnsampled = 300000;

std::string pattern(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 12345;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 24);
  }
  return s;
}

void spit(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

class Verify : public ::testing::Test {
 protected:
  void SetUp() override {
    setDataDirForTest(settings.path());
    resetTransferForTest();
    original = pattern(kMiB);
  }
  void TearDown() override {
    resetTransferForTest();
    setDataDirForTest("");
  }
  void verifyAll(bool on) { ASSERT_TRUE(setTransfer(on, false).ok()); }
  std::string changedAt(size_t off) const {
    std::string s = original;
    s[off] = char(s[off] ^ 0x5a);
    return s;
  }

  TempDir settings, dir;
  std::string original;
};

TEST_F(Verify, CopiesByContentAndSetting) {
  const std::string a = dir / "a.bin", b = dir / "b.bin";
  spit(a, original);
  struct row {
    const char* what;
    std::string copy;
    bool all;
    bool differs;
  };
  const row rows[] = {
      {"same bytes, off", original, false, false},
      {"same bytes, on", original, true, false},
      {"unsampled byte, off", changedAt(kUnsampled), false, false},
      {"unsampled byte, on", changedAt(kUnsampled), true, true},
      {"first block", changedAt(10), false, true},
      {"middle block", changedAt(kMiB / 2), false, true},
      {"last byte", changedAt(kMiB - 1), false, true},
      {"one byte longer", original + "x", false, true},
      {"empty", "", true, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    verifyAll(r.all);
    spit(b, r.copy);
    Status s = verifyCopy(a, b, b);
    if (!r.differs) {
      EXPECT_TRUE(s.ok()) << s.error().message();
      continue;
    }
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), "the copy differs from the original");
    EXPECT_TRUE(s.error().is(ErrKind::Mismatch));
  }
}

TEST_F(Verify, TheDestinationDecidesTheFullCheck) {
  // The copy still has its temporary name; the final name is on a mount.
  auto mem = std::make_shared<MemBackend>();
  vfs::Mount("/verify-cloud", "Cloud:", mem);
  const std::string a = dir / "a.bin", part = dir / "b.bin.part";
  spit(a, original);
  spit(part, changedAt(kUnsampled));
  verifyAll(true);
  EXPECT_FALSE(fullCheck("/verify-cloud/b.bin"));
  EXPECT_TRUE(fullCheck(dir / "b.bin"));
  EXPECT_TRUE(verifyCopy(a, part, "/verify-cloud/b.bin").ok());
  EXPECT_FALSE(verifyCopy(a, part, dir / "b.bin").ok());
  vfs::Unmount("/verify-cloud");
}

TEST_F(Verify, MountedCopiesGetOnlyTheSampledCheck) {
  auto mem = std::make_shared<MemBackend>();
  vfs::Mount("/verify-mem", "Mem:", mem);
  mem->put("/a.bin", original);
  mem->put("/b.bin", changedAt(kUnsampled));
  mem->put("/c.bin", changedAt(kMiB / 2));
  verifyAll(true);
  Status s = verifyCopy("/verify-mem/a.bin", "/verify-mem/b.bin", "/verify-mem/b.bin");
  EXPECT_TRUE(s.ok()) << s.error().message();
  EXPECT_TRUE(verifyWritten("/verify-mem/b.bin", original).ok());
  // Sampled differences are still found there.
  s = verifyCopy("/verify-mem/a.bin", "/verify-mem/c.bin", "/verify-mem/c.bin");
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.error().is(ErrKind::Mismatch));
  vfs::Unmount("/verify-mem");
}

TEST_F(Verify, FileLayerErrorsComeBackAsTheyAre) {
  const std::string a = dir / "a.bin";
  spit(a, original);
  for (bool on : {false, true}) {
    verifyAll(on);
    Status s = verifyCopy(a, dir / "missing.bin", dir / "missing.bin");
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.error().is(ErrKind::NotExist)) << s.error().message();
    EXPECT_FALSE(s.error().is(ErrKind::Mismatch));
    s = verifyCopy(dir / "gone.bin", a, a);
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.error().is(ErrKind::NotExist));
    s = verifyWritten(dir / "missing.bin", original);
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.error().is(ErrKind::NotExist));
  }
  auto sha = copySHA(dir / "missing.bin");
  ASSERT_FALSE(sha.ok());
  EXPECT_TRUE(sha.error().is(ErrKind::NotExist));
}

TEST_F(Verify, WrittenFilesAreComparedByteForByteWhenOn) {
  const std::string p = dir / "w.bin";
  spit(p, changedAt(kUnsampled));
  verifyAll(false);
  EXPECT_TRUE(verifyWritten(p, original).ok());
  verifyAll(true);
  Status s = verifyWritten(p, original);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "the copy differs from the original");
  spit(p, original);
  EXPECT_TRUE(verifyWritten(p, original).ok());
  // Small contents are hashed whole by the sampled check alone.
  verifyAll(false);
  spit(p, "abc");
  EXPECT_TRUE(verifyWritten(p, "abc").ok());
  EXPECT_FALSE(verifyWritten(p, "abd").ok());
  EXPECT_FALSE(verifyWritten(p, "abcd").ok());
  spit(p, "");
  EXPECT_TRUE(verifyWritten(p, "").ok());
}

TEST_F(Verify, CopyShaIsTheWholeFilesDigest) {
  // Over several hash buffers and a partial last one.
  std::string big = pattern((size_t(9) << 20) + 17);
  const std::string p = dir / "big.bin";
  spit(p, big);
  auto d = copySHA(p);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(*d, sha256(big));
  spit(p, "");
  d = copySHA(p);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(*d, sha256(""));
}

}  // namespace
}  // namespace brindlex
