/*
 * Checks that loading a picture refuses undecodable or missing files, naming the file in the
 * message where its wording is tested, and that a thumbnail made from JPEG bytes keeps the
 * picture's proportions.
 */
#include "core/export/export_item.h"

#include <gtest/gtest.h>

#include "core/imaging/jpeg_codec.h"
#include "core/imaging/imaging_testing.h"
#include "core/library/test_tree.h"

namespace brindlex {
namespace {

using testing::TempDir;
using testing::touch;

TEST(LoadOriented, Refusals) {
  TempDir d;
  touch(d / "IMG_1.CR3", "raw");
  touch(d / "notes.txt", "text");
  touch(d / "broken.jpg", "not a jpeg at all");
  struct Case {
    std::string name, want;
  };
  const Case cases[] = {
      {"IMG_1.CR3", "can't decode IMG_1.CR3"},
      {"notes.txt", "can't decode notes.txt"},
      {"broken.jpg", "broken.jpg: "},
  };
  for (const auto& c : cases) {
    auto r = loadOriented(d / c.name);
    ASSERT_FALSE(r.ok()) << c.name;
    // Comparing just the first part leaves the decoder free in what it reports after "broken.jpg:
    // ".
    EXPECT_EQ(r.error().message().substr(0, c.want.size()), c.want) << r.error().message();
  }
  EXPECT_FALSE(loadOriented(d / "missing.jpg").ok());
}

TEST(ThumbFromJPEG, FitsAndRefuses) {
  auto big = encodeJPEGBytes(Picture(imgtest::photoLike(1000, 500)), 90);
  ASSERT_TRUE(big.ok());
  auto t = thumbFromJPEG(*big);
  ASSERT_TRUE(t.ok()) << t.error().message();
  auto h = readJPEGHeader(*t);
  ASSERT_TRUE(h.ok());
  // 1000x500 shrinks by 0.48 on both sides, which gives 480x240.
  EXPECT_EQ(h->width, 480);
  EXPECT_EQ(h->height, 240);
  EXPECT_FALSE(thumbFromJPEG("nope").ok());
}

}  // namespace
}  // namespace brindlex
