/*
 * Checks the path rules with tables of cases, and the moving and appending of metadata files on
 * real temporary folders. The disk tests read the files back rather than trust the returned path
 * alone.
 */
#include "core/library/metadata_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/library/test_tree.h"

namespace brindlex {
namespace {

using testing::slurp;
using testing::TempDir;
using testing::touch;
namespace fs = std::filesystem;

TEST(MetadataDir, RelNameAndIsWithin) {
  struct Rel {
    const char* base;
    const char* path;
    const char* want;
  };
  // The trailing slash, the root as base and the climb with nothing after it each take a different
  // way through relPath.
  const Rel rels[] = {
      {"/in", "/in/IMG_1.jpg", "IMG_1.jpg"},
      {"/in/", "/in/DxO/IMG_1_DxO.jpg", "DxO/IMG_1_DxO.jpg"},
      {"/in/OK", "/in/Good/IMG_1.jpg", "../Good/IMG_1.jpg"},
      {"/in/a/b", "/in", "../.."},
      {"/in", "/in", "."},
      {"/", "/x/y", "x/y"},
      {"/in", "", ""},
      {"/in", "rel/x", "rel/x"},  // no relative path from an absolute base: unchanged
  };
  for (const Rel& r : rels) EXPECT_EQ(relName(r.base, r.path), r.want) << r.base << " " << r.path;

  struct Within {
    const char* path;
    const char* base;
    bool want;
  };
  // "/photos2" would pass a plain prefix check, and "/photos/..foo" would fail a check for two
  // leading dots; both must be judged by whole elements.
  const Within ws[] = {
      {"/photos", "/photos", true},      {"/photos/", "/photos", true},
      {"/photos2", "/photos", false},    {"/photos/..foo", "/photos", true},
      {"/photos/../x", "/photos", false}, {"/", "/photos", false},
      {"/photos/a/b", "/photos", true},  {"rel", "/photos", false},
  };
  for (const Within& w : ws) EXPECT_EQ(isWithin(w.path, w.base), w.want) << w.path << " in " << w.base;
}

TEST(MetadataDir, MovesOlderDotFilesOnce) {
  TempDir d;
  touch(d / ".brindlex-state.json", "old");
  std::string p = metaPath(d.path(), "state.json", ".brindlex-state.json");
  EXPECT_EQ(p, d / ".brindlex/state.json");
  EXPECT_EQ(slurp(p), "old");
  EXPECT_FALSE(fs::exists(d / ".brindlex-state.json"));
  EXPECT_TRUE(fs::is_directory(d / ".brindlex"));

  // Both there: neither is touched, the new one is used.
  touch(d / ".brindlex-state.json", "older");
  EXPECT_EQ(metaPath(d.path(), "state.json", ".brindlex-state.json"), p);
  EXPECT_EQ(slurp(p), "old");
  EXPECT_EQ(slurp(d / ".brindlex-state.json"), "older");

  // Nested new names get their folder.
  touch(d / ".brindlex-actions.jsonl", "a\n");
  // Reading through the returned path shows that the "legacy" parent was made before the rename,
  // as the rename would otherwise fail and leave nothing there.
  EXPECT_EQ(slurp(metaPath(d.path(), "legacy/actions.jsonl", ".brindlex-actions.jsonl")), "a\n");

  // Nothing older: the path only, no folder made.
  TempDir e;
  EXPECT_EQ(metaPath(e.path(), "log-x.jsonl", ".brindlex-x"), e / ".brindlex/log-x.jsonl");
  EXPECT_FALSE(fs::exists(e / ".brindlex"));
}

TEST(MetadataDir, OpenMetaAppend) {
  TempDir d;
  // The first pass has to make the folder and the file, the second finds both; finding both lines
  // afterwards shows that the append flag reached the open.
  for (const char* line : {"one\n", "two\n"}) {
    auto f = openMetaAppend(d.path(), "log-dev.jsonl", "", O_WRONLY | O_CREAT | O_APPEND, 0644);
    ASSERT_TRUE(f.ok()) << f.error().message();
    ASSERT_TRUE((*f)->WriteString(line).ok());
    ASSERT_TRUE((*f)->Close().ok());
  }
  EXPECT_EQ(slurp(d / ".brindlex/log-dev.jsonl"), "one\ntwo\n");
  // Under a umask of 0022 the mode stays 0644, which has no group or other write bit to lose.
  EXPECT_EQ(testing::modeOf(d / ".brindlex/log-dev.jsonl"), 0644u & ~0022u);

  // A metadata folder that cannot be made is reported.
  touch(d / "file");
  // A plain file in the folder's place fails for every user, while a folder without write
  // permission would not stop root.
  auto bad = openMetaAppend(d / "file", "log-dev.jsonl", "", O_WRONLY | O_CREAT | O_APPEND, 0644);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message().find(d / "file"), std::string::npos) << bad.error().message();
}

}  // namespace
}  // namespace brindlex
