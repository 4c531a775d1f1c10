// The checker as the file layer's write guard: what is refused, with which
// text, that nothing is touched, and how soon a changed rules file counts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/base/files.h"
#include "internal/immutable/immutable.h"
#include "internal/vfs/memfs_testing.h"
#include "internal/vfs/vfs.h"

namespace brindlex::immutable {
namespace {

namespace fsys = std::filesystem;
using vfs::testing::TempDir;
using namespace std::chrono_literals;

const std::string kProtected =
    "protected by .immutable (new files may be added; existing ones can't be changed, renamed or deleted): "
    "permission denied";
const std::string kRulesFile =
    ".immutable files are added by their owner on that computer, not through Brindlex: permission denied";

FS layerFS() {
  FS fs;
  fs.ReadDir = [](const std::string& dir) -> Result<std::vector<Entry>> {
    auto es = vfs::ReadDir(dir);
    if (!es) return es.error();
    std::vector<Entry> out;
    for (const auto& e : *es) out.push_back({e.name, e.isDir()});
    return out;
  };
  fs.ReadFile = [](const std::string& p) { return vfs::ReadFile(p); };
  fs.Stat = [](const std::string& p) -> Result<bool> {
    auto fi = vfs::Stat(p);
    if (!fi) return fi.error();
    return fi->isDir();
  };
  fs.Marked = [](const std::string& p) { return vfs::isMarked(p); };
  return fs;
}

void put(const std::string& path, const std::string& data = "x") {
  fsys::create_directories(fsys::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

std::string slurp(const std::string& p) { return readFile(p).valueOr("(missing)"); }

class Guarded : public ::testing::Test {
 protected:
  void SetUp() override {
    checker = std::make_unique<Checker>(layerFS(), 0ns, [this] { return now; });
    vfs::SetGuard([this](std::string_view op, const std::string& p) { return checker->Guard(op, p); });
  }
  void TearDown() override { vfs::SetGuard(nullptr); }
  void refused(const Status& s, const std::string& text) {
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), text);
    EXPECT_TRUE(s.error().is(ErrKind::Permission));
  }
  TempDir t;
  std::chrono::steady_clock::time_point now{};
  std::unique_ptr<Checker> checker;
};

TEST_F(Guarded, EmptyRulesFileRefusesChangesAllowsNewFiles) {
  const std::string d = t.path();
  put(d + "/.immutable", "");
  put(d + "/IMG_1.jpg", "one");
  put(d + "/sub/IMG_2.jpg", "two");
  refused(vfs::Remove(d + "/IMG_1.jpg"), "remove " + d + "/IMG_1.jpg: " + kProtected + " (" + d + "/.immutable)");
  refused(vfs::WriteFile(d + "/IMG_1.jpg", "changed", 0644),
          "write " + d + "/IMG_1.jpg: " + kProtected + " (" + d + "/.immutable)");
  refused(vfs::Rename(d + "/sub/IMG_2.jpg", d + "/IMG_3.jpg"),
          "rename " + d + "/sub/IMG_2.jpg: " + kProtected + " (" + d + "/.immutable)");
  refused(vfs::OpenRW(d + "/IMG_1.jpg").error(), "write " + d + "/IMG_1.jpg: " + kProtected + " (" + d + "/.immutable)");
  refused(vfs::RemoveAll(d + "/sub"), "remove " + d + "/sub: " + kProtected + " (" + d + "/.immutable)");
  refused(vfs::Remove(d + "/.immutable"), "remove " + d + "/.immutable: " + kProtected + " (" + d + "/.immutable)");
  EXPECT_EQ(slurp(d + "/IMG_1.jpg"), "one");
  EXPECT_EQ(slurp(d + "/sub/IMG_2.jpg"), "two");
  EXPECT_FALSE(fsys::exists(d + "/IMG_3.jpg"));

  // New files may be added, also by a rename from outside.
  ASSERT_TRUE(vfs::WriteFile(d + "/new.txt", "new", 0644).ok());
  put(t.path() + "-outside.txt", "moved in");
  ASSERT_TRUE(vfs::Rename(t.path() + "-outside.txt", d + "/sub/moved.txt").ok());
  EXPECT_EQ(slurp(d + "/sub/moved.txt"), "moved in");
  // Once there, they are existing files like the others.
  EXPECT_FALSE(vfs::WriteFile(d + "/new.txt", "again", 0644).ok());
  // Folders may be made, and a path the caller gave loosely is still found.
  EXPECT_TRUE(vfs::MkdirAll(d + "/made", 0755).ok());
  refused(vfs::Remove(d + "//sub/./IMG_2.jpg"), "remove " + d + "//sub/./IMG_2.jpg: " + kProtected + " (" + d + "/.immutable)");
}

// A temporary the program made itself under "protect everything" may take a
// new name or go; a file of that name that was there before may not, and the
// final name is an existing file like any other.
TEST_F(Guarded, MarkedTemporariesUnderAnEmptyRulesFile) {
  const std::string d = t.path();
  put(d + "/.immutable", "");
  put(d + "/IMG_1.jpg", "one");
  auto make = [&](const std::string& name, const std::string& data) {
    auto f = vfs::CreateMarked(d + "/" + name, 0644);
    EXPECT_TRUE(f.ok()) << f.error().message();
    if (!f.ok()) return;
    EXPECT_TRUE((*f)->Write(data.data(), data.size()).ok());
    EXPECT_TRUE((*f)->Close().ok());
  };

  make(".brindlex-part-1-aa", "new");
  ASSERT_TRUE(vfs::isMarked(d + "/.brindlex-part-1-aa"));
  ASSERT_TRUE(vfs::Rename(d + "/.brindlex-part-1-aa", d + "/IMG_2.jpg").ok());
  EXPECT_EQ(slurp(d + "/IMG_2.jpg"), "new");
  EXPECT_FALSE(fsys::exists(d + "/.brindlex-part-1-aa"));
  refused(vfs::Remove(d + "/IMG_2.jpg"), "remove " + d + "/IMG_2.jpg: " + kProtected + " (" + d + "/.immutable)");

  make(".brindlex-part-2-bb", "gone");
  // Only its rename and removal go through; writing onto it again is a change.
  refused(vfs::WriteFile(d + "/.brindlex-part-2-bb", "more", 0644),
          "write " + d + "/.brindlex-part-2-bb: " + kProtected + " (" + d + "/.immutable)");
  ASSERT_TRUE(vfs::Remove(d + "/.brindlex-part-2-bb").ok());
  EXPECT_FALSE(fsys::exists(d + "/.brindlex-part-2-bb"));
  // The mark went with the file: the same name made again from outside is protected.
  put(d + "/.brindlex-part-2-bb", "theirs");
  refused(vfs::Remove(d + "/.brindlex-part-2-bb"),
          "remove " + d + "/.brindlex-part-2-bb: " + kProtected + " (" + d + "/.immutable)");

  // The rename's target is still guarded: a marked file can't replace a
  // protected one, and stays removable.
  make(".brindlex-part-3-cc", "over");
  refused(vfs::Rename(d + "/.brindlex-part-3-cc", d + "/IMG_1.jpg"),
          "write " + d + "/IMG_1.jpg: " + kProtected + " (" + d + "/.immutable)");
  EXPECT_EQ(slurp(d + "/IMG_1.jpg"), "one");
  ASSERT_TRUE(vfs::Remove(d + "/.brindlex-part-3-cc").ok());

  // A file of a temporary's name that was there before is not the program's own.
  put(d + "/.brindlex-part-4-dd", "before");
  refused(vfs::CreateMarked(d + "/.brindlex-part-4-dd", 0644).error(),
          "write " + d + "/.brindlex-part-4-dd: " + kProtected + " (" + d + "/.immutable)");
  EXPECT_FALSE(vfs::isMarked(d + "/.brindlex-part-4-dd"));
  refused(vfs::Rename(d + "/.brindlex-part-4-dd", d + "/IMG_4.jpg"),
          "rename " + d + "/.brindlex-part-4-dd: " + kProtected + " (" + d + "/.immutable)");
  refused(vfs::Remove(d + "/.brindlex-part-4-dd"),
          "remove " + d + "/.brindlex-part-4-dd: " + kProtected + " (" + d + "/.immutable)");
  EXPECT_EQ(slurp(d + "/.brindlex-part-4-dd"), "before");
  EXPECT_FALSE(fsys::exists(d + "/IMG_4.jpg"));

  // A marked file is never a rules file: that name can't be created at all.
  refused(vfs::CreateMarked(d + "/.immutable1", 0644).error(), "create " + d + "/.immutable1: " + kRulesFile);
}

TEST_F(Guarded, RulesFilesAreNotMadeThroughTheProgram) {
  const std::string d = t.path();
  put(d + "/rules/.immutable", "*.jpg\n");
  put(d + "/free/note.txt", "note");
  refused(vfs::WriteFile(d + "/rules/.immutable3", "", 0644), "create " + d + "/rules/.immutable3: " + kRulesFile);
  refused(vfs::Rename(d + "/free/note.txt", d + "/free/.immutable"), "create " + d + "/free/.immutable: " + kRulesFile);
  refused(vfs::WriteFile(d + "/rules/.immutable", "", 0644),
          "write " + d + "/rules/.immutable: " + kProtected + " (" + d + "/rules/.immutable)");
  EXPECT_FALSE(fsys::exists(d + "/rules/.immutable3"));
  EXPECT_EQ(slurp(d + "/free/note.txt"), "note");
  EXPECT_EQ(slurp(d + "/rules/.immutable"), "*.jpg\n");
}

TEST_F(Guarded, FolderHoldingAProtectedFileDeepDown) {
  const std::string d = t.path();
  put(d + "/.immutable", "*.nef\n");
  put(d + "/a/b/c/d/IMG_1.nef", "raw");
  put(d + "/a/b/IMG_1.jpg", "jpeg");
  put(d + "/e/f/IMG_2.jpg", "jpeg");
  const std::string why = " (" + d + "/a/b/c/d/IMG_1.nef, by " + d + "/.immutable)";
  refused(vfs::RemoveAll(d + "/a"), "remove " + d + "/a: " + kProtected + why);
  refused(vfs::Rename(d + "/a", d + "/z"), "rename " + d + "/a: " + kProtected + why);
  EXPECT_EQ(slurp(d + "/a/b/IMG_1.jpg"), "jpeg");
  EXPECT_EQ(slurp(d + "/a/b/c/d/IMG_1.nef"), "raw");
  // A folder without protected files goes.
  EXPECT_TRUE(vfs::Rename(d + "/e", d + "/g").ok());
  EXPECT_TRUE(vfs::RemoveAll(d + "/g").ok());
  EXPECT_FALSE(fsys::exists(d + "/g"));
  // Writing into a folder is no change of the folder.
  EXPECT_TRUE(vfs::WriteFile(d + "/a/b/new.jpg", "n", 0644).ok());
}

TEST_F(Guarded, ChangedRulesCountWithinTheTTL) {
  const std::string d = t.path();
  put(d + "/a.jpg", "a");
  put(d + "/b.png", "b");
  ASSERT_TRUE(vfs::WriteFile(d + "/a.jpg", "a2", 0644).ok());
  // The owner adds rules, then changes them; the checker reads them again
  // once five seconds have passed since it last did.
  put(d + "/.immutable", "*.jpg\n");
  now += 4999ms;
  EXPECT_TRUE(vfs::WriteFile(d + "/a.jpg", "a3", 0644).ok());
  now += 1ms;
  EXPECT_FALSE(vfs::WriteFile(d + "/a.jpg", "a4", 0644).ok());
  EXPECT_TRUE(vfs::WriteFile(d + "/b.png", "b2", 0644).ok());
  put(d + "/.immutable1", "*.png\n");
  now += 1s;
  EXPECT_FALSE(vfs::WriteFile(d + "/a.jpg", "a5", 0644).ok());
  now += 4s;
  EXPECT_TRUE(vfs::WriteFile(d + "/a.jpg", "a6", 0644).ok());
  EXPECT_FALSE(vfs::WriteFile(d + "/b.png", "b3", 0644).ok());
  EXPECT_EQ(slurp(d + "/a.jpg"), "a6");
  EXPECT_EQ(slurp(d + "/b.png"), "b2");
}

// Rules files on a mounted backend count too; the guard sees the caller's path.
TEST_F(Guarded, RulesOnAMountedBackend) {
  vfs::testing::useTestCacheHome();
  auto mem = std::make_shared<vfs::testing::MemBackend>();
  mem->put("/photos/.immutable", "*.jpg\n");
  mem->put("/photos/IMG_1.jpg", "one");
  const std::string m = t.path() + "/mnt";
  vfs::Mount(m, "Mem:", mem);
  refused(vfs::Remove(m + "/photos/IMG_1.jpg"),
          "remove " + m + "/photos/IMG_1.jpg: " + kProtected + " (" + m + "/photos/.immutable)");
  EXPECT_TRUE(vfs::WriteFile(m + "/photos/IMG_2.png", "two", 0644).ok());
  EXPECT_EQ(mem->get("/photos/IMG_1.jpg"), "one");
  // A temporary written there may still take its final name.
  mem->put("/photos/.immutable", "");
  now += 5s;
  auto part = vfs::CreateMarked(m + "/photos/.brindlex-part-1-aa", 0644);
  ASSERT_TRUE(part.ok()) << part.error().message();
  ASSERT_TRUE((*part)->Write("three", 5).ok());
  ASSERT_TRUE((*part)->Close().ok());
  ASSERT_TRUE(vfs::Rename(m + "/photos/.brindlex-part-1-aa", m + "/photos/IMG_3.jpg").ok());
  EXPECT_EQ(mem->get("/photos/IMG_3.jpg"), "three");
  EXPECT_FALSE(mem->get("/photos/.brindlex-part-1-aa"));
  EXPECT_FALSE(vfs::Remove(m + "/photos/IMG_3.jpg").ok());
  vfs::Unmount(m);
}

}  // namespace
}  // namespace brindlex::immutable
