// Writing to a backend through staging files, and the failures that must
// store nothing.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/base/files.h"
#include "internal/vfs/cache.h"
#include "internal/vfs/memfs_testing.h"
#include "internal/vfs/testhooks.h"
#include "internal/vfs/vfs.h"

namespace brindlex::vfs {
namespace {

using testing::MemBackend;
using testing::TempDir;

// The comma expression discards the call's result and yields true, so a plain call can run as the
// initializer of a namespace-scope constant and the test cache folder is set before a test body
// runs.
const bool cacheHome = (testing::useTestCacheHome(), true);

// rfind with position 0 can match only at the start, so this is a prefix test for "w-" and "c-".
// Without a cache folder the list is empty, which the checks below count as nothing left behind.
std::vector<std::string> stagingFiles() {
  std::vector<std::string> out;
  auto dir = cacheDir();
  if (!dir) return out;
  for (auto& e : std::filesystem::directory_iterator(*dir)) {
    std::string n = e.path().filename();
    if (n.rfind("w-", 0) == 0 || n.rfind("c-", 0) == 0) out.push_back(n);
  }
  return out;
}

// A new backend is mounted at tmp/mnt for each test, so objects, call counts and injected failures
// do not carry over. TearDown makes every test in this fixture a check for leftover staging files
// too, the failing paths included.
struct Stage : ::testing::Test {
  TempDir tmp;
  std::string mnt;
  std::shared_ptr<MemBackend> mem = std::make_shared<MemBackend>();
  void SetUp() override {
    mnt = tmp / "mnt";
    Mount(mnt, "Dest:", mem);
  }
  void TearDown() override {
    Unmount(mnt);
    EXPECT_TRUE(stagingFiles().empty()) << "staging files left behind";
  }
  // Returns the first failure of open, write or close. Close's status must be passed on because
  // the upload happens there: a successful WriteString alone does not mean that the backend holds
  // the data. When the write fails, the handle is dropped without Close.
  Status writeThrough(const std::string& p, int flags, std::string_view data) {
    auto f = OpenFile(p, flags, 0644);
    if (!f) return f.error();
    BD_TRY((*f)->WriteString(data));
    return (*f)->Close();
  }
};

TEST_F(Stage, OpenFlagsOnAMountedFile) {
  mem->put("/log.jsonl", "line 1\n");
  ASSERT_TRUE(writeThrough(mnt + "/log.jsonl", O_WRONLY | O_CREAT | O_APPEND, "line 2\n").ok());
  EXPECT_EQ(*mem->get("/log.jsonl"), "line 1\nline 2\n");

  ASSERT_TRUE(writeThrough(mnt + "/log.jsonl", O_WRONLY | O_CREAT | O_TRUNC, "new").ok());
  EXPECT_EQ(*mem->get("/log.jsonl"), "new");

  // Without append or truncate, writes go over the start and the rest stays.
  ASSERT_TRUE(writeThrough(mnt + "/log.jsonl", O_RDWR, "N").ok());
  // Only byte 0 of "new" is overwritten, so the object keeps its length of 3 and reads "New".
  EXPECT_EQ(*mem->get("/log.jsonl"), "New");

  // Exclusive create is decided at open, before anything is written; the same flags succeed below
  // on a name that does not exist.
  auto excl = OpenFile(mnt + "/log.jsonl", O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_FALSE(excl.ok());
  EXPECT_EQ(excl.error().message(), "open " + mnt + "/log.jsonl: file already exists");
  EXPECT_TRUE(excl.error().is(ErrKind::Exist));
  ASSERT_TRUE(writeThrough(mnt + "/fresh", O_WRONLY | O_CREAT | O_EXCL, "f").ok());
  EXPECT_EQ(*mem->get("/fresh"), "f");

  auto missing = OpenFile(mnt + "/none", O_WRONLY, 0644);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "open " + mnt + "/none: no such file or directory");
  EXPECT_TRUE(missing.error().is(ErrKind::NotExist));

  // Closing twice reports it and stores nothing more.
  auto f = Create(mnt + "/twice");
  ASSERT_TRUE(f.ok());
  EXPECT_EQ((*f)->Name(), mnt + "/twice");
  ASSERT_TRUE((*f)->WriteString("t").ok());
  ASSERT_TRUE((*f)->Sync().ok());
  ASSERT_TRUE((*f)->Close().ok());
  // Cleared after the first Close, so the list checked below can hold only what the second Close
  // asked of the backend.
  mem->clearCalls();
  Status again = (*f)->Close();
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(again.error().is(ErrKind::Closed));
  EXPECT_EQ(again.error().message(), "close " + mnt + "/twice: file already closed");
  EXPECT_TRUE(mem->calls().empty());

  // Nothing has made the folder /w on the backend: a mounted write needs no MkdirAll before it.
  ASSERT_TRUE(WriteFile(mnt + "/w/whole.json", "{}", 0600).ok());
  EXPECT_EQ(*mem->get("/w/whole.json"), "{}");
}

// Only "not found" means a new file: on any other Stat failure every
// mounted open fails, so an append or exclusive create cannot replace an
// object the layer could not see.
TEST_F(Stage, StatFailureIsNotAMissingFile) {
  mem->put("/big.log", "a whole object");
  // The failure carries its own operation and path, "stat" and "/big.log". The message expected
  // below has neither: the cause is wrapped again as "open" with the mounted path the caller used.
  mem->failOn("Stat", pathError("stat", "/big.log", Error("503 Service Unavailable")));
  // O_TRUNC is in the list although it would discard the old bytes anyway: it too must fail while
  // the object's state is unknown.
  for (int flags : {O_WRONLY | O_CREAT | O_APPEND, O_WRONLY | O_CREAT | O_EXCL, O_RDWR | O_CREAT, O_RDWR,
                    O_WRONLY | O_CREAT | O_TRUNC}) {
    auto f = OpenFile(mnt + "/big.log", flags, 0644);
    ASSERT_FALSE(f.ok()) << flags;
    EXPECT_EQ(f.error().message(), "open " + mnt + "/big.log: 503 Service Unavailable");
  }
  EXPECT_FALSE(WriteFile(mnt + "/big.log", "x", 0644).ok());
  EXPECT_FALSE(CreateTemp(mnt, "t*").ok());
  EXPECT_EQ(mem->count("Store"), 0);
  EXPECT_EQ(*mem->get("/big.log"), "a whole object");
}

// A failed Write or Sync marks the handle: Close drops the staging file and
// returns that failure, and the backend keeps its object.
TEST_F(Stage, FailedWriteStoresNothing) {
#ifndef BRINDLEX_TEST_HOOKS
  GTEST_SKIP() << "needs BRINDLEX_TEST_HOOKS";
#else
  mem->put("/doc.txt", "original");
  for (const char* failing : {"write", "sync", "close"}) {
    auto f = OpenFile(mnt + "/doc.txt", O_WRONLY | O_APPEND, 0644);
    ASSERT_TRUE(f.ok());
    ASSERT_TRUE((*f)->WriteString(" first").ok());
    // Armed after the open and the first write, and arming restarts the count, so operation 1 is
    // the write, sync or close under test.
    testFailOp(1);  // the next counted operation fails
    Status s = std::string(failing) == "write" ? (*f)->WriteString(" second")
               : std::string(failing) == "sync" ? (*f)->Sync()
                                                : (*f)->Close();
    // Switched off before the handle is used again, so the later failures can come only from the
    // handle remembering the first one.
    testFailOp(0);
    ASSERT_FALSE(s.ok()) << failing;
    EXPECT_EQ(s.error().message(), std::string(failing) + " " + mnt + "/doc.txt: input/output error");
    // In the "close" round the handle is already closed, so there is no remembered failure left to
    // ask for.
    if (std::string(failing) != "close") {
      EXPECT_FALSE((*f)->WriteString(" more").ok()) << failing;
      Status c = (*f)->Close();
      ASSERT_FALSE(c.ok()) << failing;
      // Close repeats the first failure word for word: after a failed sync it reports "sync ...:
      // input/output error", not an error of its own.
      EXPECT_EQ(c.error().message(), s.error().message());
    }
    EXPECT_EQ(mem->count("Store"), 0) << failing;
    EXPECT_EQ(*mem->get("/doc.txt"), "original") << failing;
    EXPECT_TRUE(stagingFiles().empty()) << failing;
  }
  // WriteFile whose one write fails uploads nothing either.
  testFailOp(2);  // open, then the write
  Status s = WriteFile(mnt + "/doc.txt", "replacement", 0644);
  testFailOp(0);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(mem->count("Store"), 0);
  EXPECT_EQ(*mem->get("/doc.txt"), "original");
#endif
}

TEST_F(Stage, ReadOnlyOpenNeverStores) {
  mem->put("/r.txt", "keep");
  auto f = OpenFile(mnt + "/r.txt", O_RDONLY, 0);
  ASSERT_TRUE(f.ok());
  EXPECT_FALSE((*f)->WriteString("x").ok());
  EXPECT_TRUE((*f)->Close().ok());
  EXPECT_EQ(mem->count("Store"), 0);
  // Dropping a handle without Close stores nothing either.
  {
    // The inner block ends the handle's life without Close. Although it was opened with O_TRUNC,
    // "keep" must survive, so truncation may touch only the staging file.
    auto w = OpenFile(mnt + "/r.txt", O_WRONLY | O_TRUNC, 0);
    ASSERT_TRUE(w.ok());
    ASSERT_TRUE((*w)->WriteString("lost").ok());
  }
  EXPECT_EQ(mem->count("Store"), 0);
  EXPECT_EQ(*mem->get("/r.txt"), "keep");
}

// A copy that fails midway onto a mounted file uploads nothing and does not
// remove what was there.
TEST_F(Stage, FailedCopyKeepsTheMountedTarget) {
  auto src = std::make_shared<MemBackend>();
  std::string mnt2 = tmp / "src";
  Mount(mnt2, "Src:", src);
  src->put("/a.jpg", "new content");
  // Fails the source's Read, not its Open, so the copy has already begun when the error arrives.
  src->failOn("Read", Error("connection reset"));
  mem->put("/a.jpg", "existing object");
  Status s = copyFile(mnt2 + "/a.jpg", mnt + "/a.jpg");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(mem->count("Store"), 0);
  EXPECT_EQ(mem->count("Remove"), 0);
  EXPECT_EQ(*mem->get("/a.jpg"), "existing object");
  // The two paths lie on different backends, so Rename has to copy and then remove the source. The
  // failed copy must end it before that removal, which is why the source is checked as well.
  Status r = Rename(mnt2 + "/a.jpg", mnt + "/a.jpg");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(*src->get("/a.jpg"), "new content");
  EXPECT_EQ(*mem->get("/a.jpg"), "existing object");
  // TearDown unmounts only mnt, so this second mount has to be undone here.
  Unmount(mnt2);
}

TEST_F(Stage, CreateTempNames) {
  struct Case {
    const char* pattern;
    std::string before, after;  // around the 12 hexadecimal characters
  } cases[] = {{"up-*.tmp", "up-", ".tmp"}, {"upload", "upload", ""}, {"a*b*", "a", "b*"}};
  // The same cases run on a mounted folder that was never created and on a local one, since both
  // must follow the same naming rules.
  for (const std::string& dir : {mnt + "/t", tmp.path()}) {
    for (const auto& c : cases) {
      auto f = CreateTemp(dir, c.pattern);
      ASSERT_TRUE(f.ok()) << f.error().message();
      std::string name = (*f)->Name();
      EXPECT_EQ(dirName(name), dir);
      std::string base = baseName(name);
      ASSERT_EQ(base.size(), c.before.size() + 12 + c.after.size()) << name;
      EXPECT_EQ(base.substr(0, c.before.size()), c.before) << name;
      EXPECT_EQ(base.substr(c.before.size() + 12), c.after) << name;
      EXPECT_EQ(base.substr(c.before.size(), 12).find_first_not_of("0123456789abcdef"), std::string::npos) << name;
      ASSERT_TRUE((*f)->Close().ok());
      EXPECT_TRUE(Stat(name).ok());
    }
  }
  EXPECT_FALSE(CreateTemp(mnt, "a/b*").ok());
}

TEST_F(Stage, StoreFromAndOpenRW) {
  std::string local = tmp / "local.bin";
  ASSERT_TRUE(writeAtomic(local, "payload").ok());
  ASSERT_TRUE(StoreFrom(local, mnt + "/deep/x.bin").ok());
  EXPECT_EQ(*mem->get("/deep/x.bin"), "payload");
  mem->failOn("Store", pathError("put", "/y.bin", Error("quota exceeded")));
  Status s = StoreFrom(local, mnt + "/y.bin");
  // Unlike the opens above, StoreFrom passes the backend's error through: the path is "/y.bin"
  // without the mount point.
  EXPECT_EQ(s.error().message(), "put /y.bin: quota exceeded");  // the backend's own error
  mem->clearFailures();
  // A local target gets its missing parent folders made on the way.
  ASSERT_TRUE(StoreFrom(local, tmp / "made/here/x.bin").ok());
  EXPECT_EQ(*readFile(tmp / "made/here/x.bin"), "payload");

  // Random-access writing is refused on a mounted path even though the object exists; the local
  // file below allows it.
  auto rw = OpenRW(mnt + "/deep/x.bin");
  ASSERT_FALSE(rw.ok());
  EXPECT_TRUE(rw.error().is(ErrKind::Unsupported));
  EXPECT_EQ(rw.error().message(), "open " + mnt + "/deep/x.bin: unsupported operation");

  auto lrw = OpenRW(local);
  ASSERT_TRUE(lrw.ok());
  ASSERT_TRUE((*lrw)->WriteAt("PAY", 3, 0).ok());
  ASSERT_TRUE((*lrw)->Sync().ok());  // local files flush to the disk
  char buf[16];
  // The buffer holds 16 bytes and the file 7, so reading past the end gives a short count and not
  // an error.
  EXPECT_EQ(*(*lrw)->ReadAt(buf, sizeof buf, 0), 7u);
  EXPECT_EQ(std::string(buf, 7), "PAYload");
  ASSERT_TRUE((*lrw)->Truncate(3).ok());
  ASSERT_TRUE((*lrw)->Close().ok());
  EXPECT_EQ(*readFile(local), "PAY");
  EXPECT_TRUE(OpenRW(tmp / "none").error().is(ErrKind::NotExist));
}

}  // namespace
}  // namespace brindlex::vfs
