// An export output's fingerprint is the same whether it carries its bytes or
// names a file holding them.
#include <gtest/gtest.h>

#include <fstream>

#include "core/export/sample_out.h"
#include "internal/vfs/memfs_testing.h"

namespace brindlex {
namespace {

TEST(SampleOut, BytesAndPathAgree) {
  vfs::testing::TempDir t;
  for (size_t n : {size_t(0), size_t(196608), size_t(300001)}) {
    SCOPED_TRACE(n);
    std::string data(n, '\0');
    for (size_t i = 0; i < n; i++) data[i] = char(i * 7 + i / 65536);
    std::string p = t / ("out" + std::to_string(n) + ".jpg");
    std::ofstream(p, std::ios::binary) << data;
    auto fromBytes = sampleOut(outFile{"a.jpg", data, "", {}});
    auto fromPath = sampleOut(outFile{"a.jpg", std::nullopt, p, {}});
    ASSERT_TRUE(fromBytes.ok() && fromPath.ok());
    EXPECT_EQ(*fromBytes, *fromPath);
    EXPECT_EQ(fromBytes->size, int64_t(n));
    EXPECT_EQ(fromBytes->sample.size(), 64u);
  }
  // Empty bytes are bytes, not a missing path.
  auto empty = sampleOut(outFile{"e", std::string(), "/nonexistent", {}});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->sample, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  auto missing = sampleOut(outFile{"m", std::nullopt, t / "gone", {}});
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is(ErrKind::NotExist));
}

}  // namespace
}  // namespace brindlex
