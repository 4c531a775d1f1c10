// Local copies of backend files, the cache folder's safety checks, trimming,
// and the sweep of files left by a crashed process.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/base/files.h"
#include "internal/vfs/cache.h"
#include "internal/vfs/memfs_testing.h"
#include "internal/vfs/vfs.h"

namespace brindlex::vfs {
namespace {

using testing::MemBackend;
using testing::TempDir;

// Initialised ahead of the tests because the cache folder is settled at its first use and cannot
// be moved afterwards.
const std::string& cacheHome = testing::useTestCacheHome();

// A backend that can name real files: it puts its root before the path, so LocalPath should return
// that path without opening anything.
class PathBackend : public MemBackend, public Pather {
 public:
  explicit PathBackend(std::string root) : root_(std::move(root)) {}
  Result<std::string> OSPath(const std::string& p) override { return root_ + p; }

 private:
  std::string root_;
};

TEST(Cache, KeyAndFolder) {
  // A fixed value pins the recipe of the key. Any change to the fields, their order or the
  // separators would make existing copies unfindable.
  EXPECT_EQ(hashKey("/data/mnt/IMG_1.JPG", 123456, 1700000000123456789), "8bf64b042829fe69ad5898bc");
  EXPECT_EQ(lowerExt("/a/b.c/IMG_1.JPG"), ".jpg");
  EXPECT_EQ(lowerExt("/a/b.c/README"), "");
  EXPECT_EQ(lowerExt("x.tar.GZ"), ".gz");
  auto dir = cacheDir();
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(*dir, cacheHome + "/brindlex-vfs-cache");
  struct stat st;
  ASSERT_EQ(::lstat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(Cache, FolderThatIsALinkOrNotOursIsRefused) {
  TempDir tmp;
  std::string real = tmp / "real", link = tmp / "link";
  ASSERT_EQ(::mkdir(real.c_str(), 0755), 0);
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  // The link leads to a folder of our own, yet it is refused for being a link.
  Status s = prepareCacheDir(link);
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.error().is(ErrKind::Permission));
  EXPECT_NE(s.error().message().find("is a link"), std::string::npos);

  // An existing folder of ours is narrowed to 0700.
  ASSERT_TRUE(prepareCacheDir(real).ok());
  struct stat st;
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_TRUE(prepareCacheDir(tmp / "a/b/fresh").ok());
  ASSERT_EQ(::stat((tmp / "a/b/fresh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // Only root can give a folder away, so this part is skipped for ordinary users.
  if (::geteuid() == 0) {
    std::string theirs = tmp / "theirs";
    ASSERT_EQ(::mkdir(theirs.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(theirs.c_str(), 0777), 0);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    s = prepareCacheDir(theirs);
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.error().message().find("belongs to another user"), std::string::npos);
    // The mode proves the order of the checks: the owner is tested before any chmod.
    ASSERT_EQ(::stat(theirs.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0777u);  // left alone
  }
}

TEST(Cache, LocalPathDownloadsOncePerVersion) {
  TempDir tmp;
  auto mem = std::make_shared<MemBackend>();
  std::string mnt = tmp / "mnt";
  Mount(mnt, "M:", mem);
  // The time is given explicitly so that the later version is sure to differ from it.
  mem->put("/raw/IMG_1.CR3", "raw bytes", 1700000000000000000);
  std::string p = mnt + "/raw/IMG_1.CR3";

  auto a = LocalPath(p);
  ASSERT_TRUE(a.ok()) << a.error().message();
  auto fi = Stat(p);
  EXPECT_EQ(*a, *cacheDir() + "/" + hashKey(p, fi->size, fi->modTimeNs) + ".cr3");
  EXPECT_EQ(*readFile(*a), "raw bytes");
  auto b = LocalPath(p);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(*b, *a);
  // The second call was served from the copy, so the backend saw one Open for two calls.
  EXPECT_EQ(mem->count("Open"), 1);

  // A changed file gets a new copy under a new name.
  mem->put("/raw/IMG_1.CR3", "changed raw bytes", 1700000005000000000);
  auto c = LocalPath(p);
  ASSERT_TRUE(c.ok());
  EXPECT_NE(*c, *a);
  EXPECT_EQ(*readFile(*c), "changed raw bytes");
  EXPECT_EQ(mem->count("Open"), 2);

  // A failed download leaves no file under a cache name and no "c-" file.
  mem->put("/raw/IMG_2.CR3", "more");
  // Opening still works and the reading fails, so the error strikes when the temporary file
  // already exists.
  mem->failOn("Read", Error("connection reset"));
  auto d = LocalPath(mnt + "/raw/IMG_2.CR3");
  ASSERT_FALSE(d.ok());
  mem->clearFailures();
  // The listing is strict: a copy left in the shared cache folder by another test in this process
  // would fail it too.
  for (auto& e : std::filesystem::directory_iterator(*cacheDir())) {
    std::string n = e.path().filename();
    EXPECT_TRUE(n == ".lock" || e.path() == *a || e.path() == *c) << n;
  }

  // The file does not exist; a path outside every mount comes back unchanged, without a look at
  // the disk.
  EXPECT_EQ(*LocalPath(tmp / "local.jpg"), tmp / "local.jpg");
  Unmount(mnt);

  auto px = std::make_shared<PathBackend>(tmp / "real");
  Mount(mnt, "P:", px);
  EXPECT_EQ(*LocalPath(mnt + "/x/y.jpg"), tmp / "real/x/y.jpg");
  EXPECT_EQ(px->count("Open"), 0);
  Unmount(mnt);
}

// Makes a file of the given length without writing data. The time is set last, since changing the
// length would update it.
void sparse(const std::string& p, int64_t size, int64_t mtimeSec) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
  struct timespec ts[2] = {{mtimeSec, 0}, {mtimeSec, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, 0), 0);
}

TEST(Cache, TrimmingKeepsTheNewestTwoGiB) {
  TempDir tmp;
  const int64_t mib = 1 << 20;
  // Five copies of 512 MiB (2.5 GiB), sparse so they take no disk.
  for (int i = 0; i < 5; i++) sparse(tmp / ("copy" + std::to_string(i) + ".jpg"), 512 * mib, 1700000000 + i);
  // These two are older than every copy. Were they counted or considered, they would be the first
  // to go.
  sparse(tmp / "c-downloading", 900 * mib, 1600000000);
  sparse(tmp / "w-staged", 900 * mib, 1600000000);
  sparse(tmp / ".lock", 0, 1500000000);
  // The copies add up to 2560 MiB against a limit of 2048. Deleting copy0, the oldest, leaves
  // exactly 2048, which is no longer over the limit, so copy1 stays.
  trimCacheIn(tmp.path(), kCacheLimit);
  std::vector<std::string> left;
  for (auto& e : std::filesystem::directory_iterator(tmp.path())) left.push_back(e.path().filename());
  // Folder listings come in no fixed order.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".lock", "c-downloading", "copy1.jpg", "copy2.jpg", "copy3.jpg",
                                            "copy4.jpg", "w-staged"}));
}

// Files another live process holds stay; those of a dead one go.
TEST(Cache, SweepTakesOnlyOrphans) {
  TempDir tmp;
  for (const char* n : {"w-dead", "c-dead", "w-live", "0123abcd.jpg"}) sparse(tmp / n, 10, 1700000000);
  // One pipe lets the child say it holds the lock, the other lets the parent tell it to leave.
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child holds the lock until told to stop, then leaves through _exit, so it neither deletes
  // the parent's temporary folder nor runs the remaining tests.
  if (pid == 0) {
    int fd = ::open((tmp / "w-live").c_str(), O_RDWR);
    char c = ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(done[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  // Sweeping before this answer would race with the child's lock.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  sweepStale(tmp.path());
  EXPECT_TRUE(pathExists(tmp / "w-live"));
  EXPECT_TRUE(pathExists(tmp / "0123abcd.jpg"));
  EXPECT_FALSE(pathExists(tmp / "w-dead"));
  EXPECT_FALSE(pathExists(tmp / "c-dead"));
  (void)!::write(done[1], "x", 1);
  int st = 0;
  ::waitpid(pid, &st, 0);
  // The child has been waited for, so its descriptors are closed and its lock is gone; "w-live" is
  // now an orphan. The copy without a prefix is not the sweep's business.
  sweepStale(tmp.path());
  EXPECT_FALSE(pathExists(tmp / "w-live"));
  EXPECT_TRUE(pathExists(tmp / "0123abcd.jpg"));
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);

  // This process's own staged write survives a sweep and still uploads.
  auto mem = std::make_shared<MemBackend>();
  std::string mnt = tmp / "mnt";
  Mount(mnt, "M:", mem);
  auto f = Create(mnt + "/x.txt");
  ASSERT_TRUE(f.ok());
  ASSERT_TRUE((*f)->WriteString("staged").ok());
  // Called directly, because cacheDir sweeps just once per process and has already done so by now
  // or does so in this very line.
  sweepStale(*cacheDir());
  ASSERT_TRUE((*f)->Close().ok());
  EXPECT_EQ(*mem->get("/x.txt"), "staged");
  Unmount(mnt);
}

}  // namespace
}  // namespace brindlex::vfs
