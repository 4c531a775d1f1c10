#include "internal/vfs/mount.h"

#include <gtest/gtest.h>

#include "internal/vfs/memfs_testing.h"

namespace brindlex::vfs {
namespace {

using testing::MemBackend;

TEST(MountTable, EmptyTableIsAllLocal) {
  EXPECT_FALSE(resolve("/anything").mounted);
  EXPECT_FALSE(IsVolume("/"));
  EXPECT_FALSE(Mounted("/mnt"));
  EXPECT_EQ(Display("/a//b/../c"), "/a//b/../c");
}

TEST(MountTable, RoutesByLongestPrefix) {
  auto outer = std::make_shared<MemBackend>();
  auto inner = std::make_shared<MemBackend>();
  Mount("/data/mnt/", "Outer:", outer);  // cleaned to /data/mnt
  Mount("/data/mnt/sub", "Inner:", inner);
  struct Case {
    const char* path;
    Backend* want;  // null: local
    const char* backendPath;
    const char* display;
  } cases[] = {
      {"/data/mnt", outer.get(), "/", "Outer:"},
      {"/data/mnt/", outer.get(), "/", "Outer:"},
      {"/data/mnt/a/b.jpg", outer.get(), "/a/b.jpg", "Outer:/a/b.jpg"},
      {"/data/mnt//a/./b.jpg", outer.get(), "/a/b.jpg", "Outer:/a/b.jpg"},
      {"/data/mnt/sub", inner.get(), "/", "Inner:"},
      {"/data/mnt/sub/x/y", inner.get(), "/x/y", "Inner:/x/y"},
      {"/data/mnt/subway/x", outer.get(), "/subway/x", "Outer:/subway/x"},
      {"/data/mntx/y", nullptr, "", "/data/mntx/y"},   // shares characters, not a folder
      {"/data/mn", nullptr, "", "/data/mn"},
      {"/data/x/../mnt/q", outer.get(), "/q", "Outer:/q"},
      {"/data//other/./p", nullptr, "", "/data//other/./p"},  // shown exactly as given
      {"relative/mnt", nullptr, "", "relative/mnt"},
  };
  for (const auto& c : cases) {
    Resolved r = resolve(c.path);
    EXPECT_EQ(r.mounted, c.want != nullptr) << c.path;
    EXPECT_EQ(r.b.get(), c.want) << c.path;
    EXPECT_EQ(r.path, c.backendPath) << c.path;
    EXPECT_EQ(IsVolume(c.path), c.want != nullptr) << c.path;
    EXPECT_EQ(Display(c.path), c.display) << c.path;
  }
  EXPECT_TRUE(Mounted("/data/mnt/sub/"));
  EXPECT_FALSE(Mounted("/data"));

  // Mounting again at the same prefix replaces the row.
  auto again = std::make_shared<MemBackend>();
  Mount("/data/mnt/sub", "Again:", again);
  EXPECT_EQ(resolve("/data/mnt/sub/x").b.get(), again.get());
  EXPECT_EQ(Display("/data/mnt/sub/x"), "Again:/x");

  Unmount("/data/mnt/sub/");
  EXPECT_EQ(resolve("/data/mnt/sub/x").b.get(), outer.get());
  EXPECT_EQ(resolve("/data/mnt/sub/x").path, "/sub/x");
  Unmount("/nowhere");
  Unmount("/data/mnt");
  EXPECT_FALSE(resolve("/data/mnt/a").mounted);
}

TEST(MountTable, BackendOutlivesUnmountWhileInUse) {
  auto b = std::make_shared<MemBackend>();
  Mount("/m", "M:", b);
  Resolved r = resolve("/m/f");
  std::weak_ptr<MemBackend> w = b;
  b.reset();
  Unmount("/m");
  ASSERT_FALSE(w.expired());  // the lookup's copy keeps it alive for its call
  EXPECT_FALSE(r.b->Stat(r.path).ok());
  r.b.reset();
  EXPECT_TRUE(w.expired());
}

}  // namespace
}  // namespace brindlex::vfs
