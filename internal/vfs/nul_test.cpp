// A path holding a NUL byte names one file to the caller and another to the
// system, which stops reading at the NUL: every operation refuses it.
#include <fcntl.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/base/files.h"
#include "internal/vfs/memfs_testing.h"
#include "internal/vfs/vfs.h"

namespace brindlex::vfs {
namespace {

using testing::MemBackend;
using testing::TempDir;

const bool cacheHome = (testing::useTestCacheHome(), true);

// Adds the NUL as a single char, so the string keeps it and what follows: withNul("a", "b") has
// three characters.
std::string withNul(const std::string& before, const std::string& after) { return before + '\0' + after; }

// Runs the operations with a NUL in a source, target or folder path, collects their statuses, and
// only then checks the errors and that disk and backend are unchanged.
TEST(Nul, EveryOperationRefusesAPathHoldingOne) {
  TempDir tmp;
  std::string mnt = tmp / "mnt";
  auto mem = std::make_shared<MemBackend>();
  Mount(mnt, "Dest:", mem);
  // Gives the mounted path a real object under its name up to the NUL, so a lookup that stopped
  // there would succeed instead of failing.
  mem->put("/secret.txt", "remote secret");
  std::string secret = tmp / "secret.txt", dir = tmp / "dir", plain = tmp / "plain.txt";
  ASSERT_TRUE(writeAtomic(secret, "secret", 0644).ok());
  ASSERT_TRUE(writeAtomic(plain, "plain", 0644).ok());
  ASSERT_TRUE(makeDirs(dir, 0755).ok());
  ASSERT_TRUE(writeAtomic(dir + "/kept.jpg", "kept", 0644).ok());
  // Up to the NUL each names a file or folder that exists.
  std::string f = withNul(secret, ".jpg"), d = withNul(dir, "/x"), m = withNul(mnt + "/secret.txt", ".jpg");

  // The braces evaluate from top to bottom, so all the operations have run before the first check.
  // Those returning a Result are reduced to a Status through their error.
  std::vector<std::pair<const char*, Status>> results = {
      {"Stat", Status(Stat(f).error())},
      {"Lstat", Status(Lstat(f).error())},
      {"Stat mounted", Status(Stat(m).error())},
      {"ReadDir", Status(ReadDir(withNul(dir, "")).error())},
      {"Open", Status(Open(f).error())},
      {"Open mounted", Status(Open(m).error())},
      {"ReadFile", Status(ReadFile(f).error())},
      {"WalkDir", WalkDir(withNul(dir, ""), [](auto&, auto*, const Error* e) { return e ? Status(*e) : Status(); })},
      {"MkdirAll", MkdirAll(d, 0755)},
      {"Chtimes", Chtimes(f, 0, 0)},
      {"Remove", Remove(f)},
      {"Remove mounted", Remove(m)},
      {"RemoveAll", RemoveAll(withNul(dir, "/"))},
      {"Rename from", Rename(f, tmp / "moved.txt")},
      {"Rename onto", Rename(plain, f)},
      {"RenameNoReplace", RenameNoReplace(f, tmp / "moved.txt")},
      {"Link", Link(f, tmp / "linked.txt")},
      {"WriteFile", WriteFile(f, "x", 0644)},
      {"WriteFile mounted", WriteFile(m, "x", 0644)},
      {"OpenFile", Status(OpenFile(f, O_WRONLY | O_TRUNC, 0644).error())},
      {"Create", Status(Create(f).error())},
      {"CreateTemp", Status(CreateTemp(withNul(dir, ""), "x*").error())},
      {"StoreFrom", StoreFrom(plain, f)},
      {"StoreFrom source", StoreFrom(withNul(plain, ".jpg"), tmp / "stored.txt")},
      {"OpenRW", Status(OpenRW(f).error())},
      {"LocalPath", Status(LocalPath(m).error())},
      {"copyFile", copyFile(plain, f)},
      {"copyFile source", copyFile(withNul(secret, ".jpg"), tmp / "copied.txt")},
  };
  for (auto& [name, s] : results) {
    // Stops at the first operation that succeeded, since the checks below read its error.
    ASSERT_FALSE(s.ok()) << name;
    // The kind matters as well as the failure: a missing file would also fail, but not as Invalid.
    EXPECT_TRUE(s.error().is(ErrKind::Invalid)) << name << ": " << s.error().message();
    EXPECT_NE(s.error().message().find("cannot hold a NUL byte"), std::string::npos) << name << ": " << s.error().message();
    // A raw NUL in the message would cut it short wherever it is printed as a C string.
    EXPECT_EQ(s.error().message().find('\0'), std::string::npos) << name << ": the message shows the NUL as \\0";
  }
  // Nothing was read into, written, moved or made.
  EXPECT_EQ(*readFile(secret), "secret");
  // plain.txt was the source of a rename, a store and a copy, so it would be gone or changed had
  // one of them gone ahead.
  EXPECT_EQ(*readFile(plain), "plain");
  EXPECT_EQ(*readFile(dir + "/kept.jpg"), "kept");
  EXPECT_EQ(mem->get("/secret.txt"), "remote secret");
  std::vector<std::string> left;
  // Walks the whole tree, so a stray moved.txt, linked.txt, stored.txt or temporary file would
  // show up. The mount point is not listed because it exists only in the mount table.
  for (auto& e : std::filesystem::recursive_directory_iterator(tmp.path())) left.push_back(e.path().lexically_relative(tmp.path()));
  // Directory iteration has no fixed order, so the names are sorted before comparing.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"dir", "dir/kept.jpg", "plain.txt", "secret.txt"}));
  Unmount(mnt);
}

}  // namespace
}  // namespace brindlex::vfs
