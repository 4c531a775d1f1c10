// Marked temporaries: a mark names the file CreateMarked made for as long as
// that file keeps its name, and no longer.
#include <gtest/gtest.h>

#include <filesystem>

#include "internal/base/files.h"
#include "internal/vfs/memfs_testing.h"
#include "internal/vfs/vfs.h"

namespace brindlex::vfs {
namespace {

using testing::TempDir;

void make(const std::string& path) {
  auto f = CreateMarked(path, 0644);
  ASSERT_TRUE(f.ok()) << f.error().message();
  ASSERT_TRUE((*f)->Close().ok());
}

void put(const std::string& path) {
  ASSERT_TRUE(makeDirs(dirName(path), 0755).ok());
  ASSERT_TRUE(writeAtomic(path, "x", 0644).ok());
}

TEST(Marks, LastWhileTheFileKeepsItsName) {
  TempDir t;
  const std::string d = t.path();

  make(d + "/a");
  EXPECT_TRUE(isMarked(d + "//./a"));  // found however loosely named
  ASSERT_TRUE(Rename(d + "/a", d + "/b").ok());
  EXPECT_FALSE(isMarked(d + "/a"));
  EXPECT_FALSE(isMarked(d + "/b"));  // the final name is not a temporary

  make(d + "/c");
  ASSERT_TRUE(RenameNoReplace(d + "/c", d + "/e").ok());
  EXPECT_FALSE(isMarked(d + "/c"));
  EXPECT_FALSE(isMarked(d + "/e"));

  // Another file renamed onto a marked name is not the program's temporary.
  make(d + "/f");
  put(d + "/g");
  ASSERT_TRUE(Rename(d + "/g", d + "/f").ok());
  EXPECT_FALSE(isMarked(d + "/f"));

  // Removed by itself or with its folder.
  make(d + "/h");
  ASSERT_TRUE(Remove(d + "/h").ok());
  EXPECT_FALSE(isMarked(d + "/h"));
  ASSERT_TRUE(makeDirs(d + "/sub/deeper", 0755).ok());
  make(d + "/sub/deeper/i");
  make(d + "/subway");
  ASSERT_TRUE(RemoveAll(d + "/sub").ok());
  EXPECT_FALSE(isMarked(d + "/sub/deeper/i"));
  EXPECT_TRUE(isMarked(d + "/subway"));

  // A refused or failed rename keeps the mark: the temporary is still there.
  SetGuard([](std::string_view op, const std::string&) -> Status {
    if (op == "write") return Error("refused");
    return {};
  });
  EXPECT_FALSE(Rename(d + "/subway", d + "/j").ok());
  SetGuard(nullptr);
  EXPECT_TRUE(isMarked(d + "/subway"));
  EXPECT_FALSE(Rename(d + "/nowhere/k", d + "/l").ok());
  ASSERT_TRUE(Remove(d + "/subway").ok());
  EXPECT_FALSE(isMarked(d + "/subway"));

  // A name that existed before is never marked.
  put(d + "/m");
  EXPECT_FALSE(CreateMarked(d + "/m", 0644).ok());
  EXPECT_FALSE(isMarked(d + "/m"));
}

}  // namespace
}  // namespace brindlex::vfs
