/*
 * Checks routing, labels, replacement and backend lifetime in the mount table, and that it stays
 * usable while a backend call blocks or many threads change it. The table belongs to the whole
 * process, so each test removes the mounts it made; one left behind could change what a later test
 * sees.
 */
#include "internal/vfs/mount.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "internal/vfs/memfs_testing.h"
#include "internal/vfs/vfs.h"

namespace brindlex::vfs {
namespace {

using testing::MemBackend;

// The comma expression runs the setup call during static initialization, before the tests start;
// the constant itself only holds true.
const bool cacheHome = (testing::useTestCacheHome(), true);

TEST(MountTable, EmptyTableIsAllLocal) {
  EXPECT_FALSE(resolve("/anything").mounted);
  EXPECT_FALSE(IsVolume("/"));
  EXPECT_FALSE(Mounted("/mnt"));
  // A cleaned path would read "/a/c", so this also shows that Display leaves local paths as they
  // came.
  EXPECT_EQ(Display("/a//b/../c"), "/a//b/../c");
}

TEST(MountTable, RoutesByLongestPrefix) {
  auto outer = std::make_shared<MemBackend>();
  auto inner = std::make_shared<MemBackend>();
  Mount("/data/mnt/", "Outer:", outer);  // cleaned to /data/mnt
  Mount("/data/mnt/sub", "Inner:", inner);
  // Each row is checked through resolve, IsVolume and Display. Local rows expect an empty
  // backendPath because resolve then returns a default Resolved.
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
  // With the inner row gone the same path falls through to the outer mount, and the backend path
  // grows from "/x" to "/sub/x".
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
  // Watches the backend without owning it. After b.reset() and Unmount, r.b is the only owner
  // left.
  std::weak_ptr<MemBackend> w = b;
  b.reset();
  Unmount("/m");
  ASSERT_FALSE(w.expired());  // the lookup's copy keeps it alive for its call
  // Nothing was stored at /f, so the call fails, but it still runs on a live object.
  EXPECT_FALSE(r.b->Stat(r.path).ok());
  r.b.reset();
  EXPECT_TRUE(w.expired());
}

// A backend call in progress holds no lock of the table: mounting, unmounting
// and other lookups go on while it blocks.
TEST(MountTable, NoLockDuringBackendCalls) {
  // entered tells the test that the call is inside the backend, and release lets it finish. A
  // promise can be set only once, so this backend takes a single Stat.
  struct Blocking : MemBackend {
    std::promise<void> entered, release;
    std::shared_future<void> go = release.get_future().share();
    Result<FileInfo> Stat(const std::string& p) override {
      entered.set_value();
      go.wait();
      return MemBackend::Stat(p);
    }
  };
  auto slow = std::make_shared<Blocking>();
  slow->put("/f", "x");
  Mount("/slow", "S:", slow);
  auto call = std::async(std::launch::async, [] { return vfs::Stat("/slow/f"); });
  // Without this wait the second thread might finish before the slow call had begun, and the test
  // would prove nothing.
  slow->entered.get_future().wait();
  auto others = std::async(std::launch::async, [] {
    auto fast = std::make_shared<MemBackend>();
    fast->put("/g", "yy");
    Mount("/fast", "F:", fast);
    bool ok = vfs::Stat("/fast/g")->size == 2 && Display("/slow/f") == "S:/f";
    Unmount("/fast");
    return ok;
  });
  // If Stat ran under the table's lock, Mount in the second thread could not get the exclusive
  // lock and this wait would time out.
  ASSERT_EQ(others.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(others.get());
  slow->release.set_value();
  EXPECT_EQ(call.get()->size, 1);
  Unmount("/slow");
}

// Many threads on one backend and the table at once (meant for the
// sanitizer build).
TEST(MountTable, ConcurrentUse) {
  testing::TempDir tmp;
  auto mem = std::make_shared<MemBackend>();
  std::string mnt = tmp / "mnt";
  Mount(mnt, "M:", mem);
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; t++) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < 50; i++) {
        // Each thread writes in its own folder and cycles through five names, so a read must
        // return what the same thread just wrote.
        std::string p = mnt + "/t" + std::to_string(t) + "/f" + std::to_string(i % 5);
        EXPECT_TRUE(WriteFile(p, std::to_string(i), 0644).ok());
        auto got = ReadFile(p);
        EXPECT_TRUE(got.ok() && *got == std::to_string(i));
        std::string other = "/churn" + std::to_string(t);
        Mount(other, "C:", mem);
        EXPECT_TRUE(IsVolume(other + "/x"));
        Unmount(other);
      }
    });
  }
  for (auto& th : ts) th.join();
  // The last round is i = 49, and 49 % 5 is 4, so f4 ends up holding "49".
  EXPECT_EQ(*mem->get("/t3/f4"), "49");
  Unmount(mnt);
}

}  // namespace
}  // namespace brindlex::vfs
