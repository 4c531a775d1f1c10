// The operations of the layer on local and mounted paths: the guard, error
// texts and kinds, walking, removal, links and renames across backends.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/base/files.h"
#include "internal/vfs/memfs_testing.h"
#include "internal/vfs/testhooks.h"
#include "internal/vfs/vfs.h"

namespace brindlex::vfs {
namespace {

using testing::MemBackend;
using testing::TempDir;

const bool cacheHome = (testing::useTestCacheHome(), true);

// Gives each test its own temporary folder and an in-memory backend mounted at "mnt" inside it, so
// one test can use local and mounted paths side by side. The mount and the guard outlive the
// fixture object unless TearDown removes them.
struct Fixture : ::testing::Test {
  TempDir tmp;
  std::string mnt;
  std::shared_ptr<MemBackend> mem = std::make_shared<MemBackend>();
  void SetUp() override {
    mnt = tmp / "mnt";
    // Only the table learns of this path; no folder is made on disk for it.
    Mount(mnt, "Dest:", mem);
  }
  void TearDown() override {
    Unmount(mnt);
    // Guards set by the tests capture the test body's variables by reference, so one left
    // installed would write to variables that no longer exist.
    SetGuard(nullptr);
  }
  // A failed ASSERT here returns from this helper only; the calling test goes on.
  void writeLocal(const std::string& p, const std::string& data) {
    ASSERT_TRUE(makeDirs(dirName(p), 0755).ok());
    ASSERT_TRUE(writeAtomic(p, data, 0644).ok());
  }
};

using Ops = Fixture;

// Every changing operation asks the guard first and, when refused, returns
// its error unchanged without touching the file or the backend.
TEST_F(Ops, GuardRefusesBeforeTouchingAnything) {
  std::vector<std::pair<std::string, std::string>> asked;
  // Records each question and refuses a path containing "/prot", which covers the local and the
  // mounted test file while "free" stays allowed.
  SetGuard([&](std::string_view op, const std::string& path) -> Status {
    asked.emplace_back(std::string(op), path);
    if (path.find("/prot") != std::string::npos) return Error("this folder is protected (rules file)");
    return {};
  });
  std::string lp = tmp / "prot/a.jpg", lother = tmp / "free/b.jpg";
  writeLocal(lp, "local bytes");
  writeLocal(lother, "other");
  std::string src = tmp / "src.jpg";
  writeLocal(src, "source");
  mem->put("/prot/a.jpg", "remote bytes");
  std::string mp = mnt + "/prot/a.jpg";

  // Each operation runs on the local path and then on the mounted one. In the two-path cases just
  // one side is protected, so the refusal has to come from that side.
  struct Case {
    const char* name;
    std::function<Status(const std::string& p)> op;
  } cases[] = {
      {"Remove", [](auto& p) { return Remove(p); }},
      {"RemoveAll", [](auto& p) { return RemoveAll(p); }},
      {"Rename from", [&](auto& p) { return Rename(p, lother + ".x"); }},
      {"Rename onto", [&](auto& p) { return Rename(lother, p); }},
      {"RenameNoReplace onto", [&](auto& p) { return RenameNoReplace(lother, p + ".new"); }},
      {"WriteFile", [](auto& p) { return WriteFile(p, "new", 0644); }},
      {"StoreFrom", [&](auto& p) { return StoreFrom(src, p); }},
      {"OpenRW", [](auto& p) { return Status(OpenRW(p).ok() ? Status() : OpenRW(p).error()); }},
      {"OpenFile append", [](auto& p) {
         auto f = OpenFile(p, O_WRONLY | O_APPEND, 0644);
         return f ? Status() : Status(f.error());
       }},
      {"Create", [](auto& p) {
         auto f = Create(p);
         return f ? Status() : Status(f.error());
       }},
      {"CreateTemp", [](auto& p) {
         // The folder itself ends in "/prot", so the guard refuses whether it is asked about the
         // folder or a name inside it.
         auto f = CreateTemp(dirName(p), "t-*");
         return f ? Status() : Status(f.error());
       }},
  };
  for (const auto& c : cases) {
    for (const std::string& p : {lp, mp}) {
      // Leaves only the calls of the next operation in the log, so an empty log proves that the
      // backend was not reached.
      mem->clearCalls();
      Status s = c.op(p);
      ASSERT_FALSE(s.ok()) << c.name << " " << p;
      EXPECT_EQ(s.error().message(), "this folder is protected (rules file)") << c.name << " " << p;
      // front() is evaluated only when the expectation fails, that is, when the log has an entry.
      EXPECT_TRUE(mem->calls().empty()) << c.name << " " << p << ": " << mem->calls().front();
    }
  }
  EXPECT_EQ(*readFile(lp), "local bytes");
  EXPECT_EQ(*readFile(lother), "other");
  EXPECT_EQ(*mem->get("/prot/a.jpg"), "remote bytes");
  EXPECT_EQ(std::filesystem::directory_iterator(tmp / "prot")->path().filename(), "a.jpg");

  // The words asked, in order.
  asked.clear();
  (void)Rename(lother, tmp / "free/c.jpg");
  ASSERT_EQ(asked.size(), 2u);
  // A rename asks twice: "rename" for the source, then "write" for the target.
  EXPECT_EQ(asked[0], std::make_pair(std::string("rename"), lother));
  EXPECT_EQ(asked[1], std::make_pair(std::string("write"), tmp / "free/c.jpg"));

  // Reading, making folders, setting times and linking never ask.
  asked.clear();
  // The guard is still installed and these paths are protected, so a question would have been both
  // recorded and refused.
  EXPECT_TRUE(MkdirAll(tmp / "prot/sub", 0755).ok());
  EXPECT_TRUE(MkdirAll(mnt + "/prot/sub", 0755).ok());
  EXPECT_TRUE(Chtimes(lp, 0, 1000000000).ok());
  EXPECT_TRUE(Chtimes(mp, 0, 1000000000).ok());
  EXPECT_TRUE(Link(lp, tmp / "prot/link.jpg").ok());
  // OpenFile asks about writing, not about opening: O_RDONLY passes without a question, while the
  // O_APPEND case above was refused.
  EXPECT_TRUE(Stat(lp).ok() && ReadFile(mp).ok() && OpenFile(lp, O_RDONLY, 0).ok());
  EXPECT_TRUE(asked.empty());
}

// Makes one backend operation fail at a time and checks that the message carries the caller's
// operation and full path. The backend's own "read /d/f.txt" must drop out, leaving just the
// cause.
TEST_F(Ops, BackendFailuresNameTheOperationAndTheCallersPath) {
  mem->put("/d/f.txt", "x");
  Error io = pathErrno("read", "/d/f.txt", EIO);  // a backend's own path error
  // backendOp is where the failure is planted and run is what the caller does. They differ for
  // Lstat, which reaches a mounted file through the backend's Stat and reports "stat".
  struct Case {
    const char* backendOp;
    std::function<Status()> run;
    std::string want;
  } cases[] = {
      {"Stat", [&] { return Status(Stat(mnt + "/d/f.txt").error()); }, "stat " + mnt + "/d/f.txt: input/output error"},
      {"Stat", [&] { return Status(Lstat(mnt + "/d/f.txt").error()); }, "stat " + mnt + "/d/f.txt: input/output error"},
      {"Open", [&] { return Status(Open(mnt + "/d/f.txt").error()); }, "open " + mnt + "/d/f.txt: input/output error"},
      {"ReadDir", [&] { return Status(ReadDir(mnt + "/d").error()); }, "readdir " + mnt + "/d: input/output error"},
      {"MkdirAll", [&] { return MkdirAll(mnt + "/e", 0755); }, "mkdir " + mnt + "/e: input/output error"},
      {"Remove", [&] { return Remove(mnt + "/d/f.txt"); }, "remove " + mnt + "/d/f.txt: input/output error"},
      {"Chtimes", [&] { return Chtimes(mnt + "/d/f.txt", 0, 0); }, "chtimes " + mnt + "/d/f.txt: input/output error"},
      {"Rename", [&] { return Rename(mnt + "/d/f.txt", mnt + "/g"); },
       "rename " + mnt + "/d/f.txt " + mnt + "/g: input/output error"},
  };
  for (const auto& c : cases) {
    // A failure left from the previous row could make this one fail for the wrong reason.
    mem->clearFailures();
    mem->failOn(c.backendOp, io);
    Status s = c.run();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), c.want);
  }
  mem->clearFailures();

  // Kinds reach callers through the wrapping.
  auto missing = Stat(mnt + "/nope");
  ASSERT_FALSE(missing.ok());
  // Callers branch on the kind, so it has to survive the added operation and path.
  EXPECT_TRUE(missing.error().is(ErrKind::NotExist));
  EXPECT_EQ(missing.error().message(), "stat " + mnt + "/nope: no such file or directory");
  // The local disk and the backend report a missing file as the same kind.
  EXPECT_TRUE(Stat(tmp / "nope").error().is(ErrKind::NotExist));
  EXPECT_TRUE(ReadFile(mnt + "/nope").error().is(ErrKind::NotExist));
  auto link = Link(tmp / "a", mnt + "/b");
  // The source "a" was never created, yet the error is Unsupported and not NotExist: links to a
  // mounted path are refused whatever the source is.
  EXPECT_EQ(link.error().message(), "link " + tmp.path() + "/a " + mnt + "/b: unsupported operation");
  EXPECT_TRUE(link.error().is(ErrKind::Unsupported));
  EXPECT_TRUE(Link(mnt + "/d/f.txt", tmp / "b").error().is(ErrKind::Unsupported));
  // /dev/shm is usually a file system of its own, so a rename into it crosses devices. The check
  // is skipped where the folder is missing or not writable.
  if (Stat("/dev/shm").ok() && ::access("/dev/shm", W_OK) == 0) {
    writeLocal(tmp / "x", "x");
    // The process id keeps test runs going on at the same time from sharing a name.
    std::string other = "/dev/shm/bdvfs-xdev-" + std::to_string(::getpid());
    Status s = Rename(tmp / "x", other);
    ASSERT_FALSE(s.ok());
    // Between two local file systems the error goes back to the caller; the copying rename is for
    // moves that involve a mount.
    EXPECT_TRUE(s.error().is(ErrKind::CrossDevice)) << s.error().message();
    ::unlink(other.c_str());
  }
}

// Passes "jfs:" paths to each operation and expects an error that mentions CLOUD=1, with nothing
// created or moved on the local disk.
TEST_F(Ops, CloudVolumePathsFailEverywhere) {
  // Run in an empty folder: as relative names these would be valid files.
  std::string cwd = std::filesystem::current_path();
  // The working folder belongs to the whole process, so it is saved above and restored at the end
  // of the test.
  ASSERT_EQ(::chdir(tmp.path().c_str()), 0);
  // Touches the disk only, where a missing path is no error; the mount stays in the table.
  std::filesystem::remove_all(mnt);
  std::string j = "jfs:vol", jf = "jfs:vol/f.txt";
  writeLocal(tmp / "plain.txt", "p");
  std::vector<std::pair<const char*, Status>> results = {
      {"Stat", Status(Stat(jf).error())},
      {"Lstat", Status(Lstat(jf).error())},
      {"ReadDir", Status(ReadDir(j).error())},
      {"Open", Status(Open(jf).error())},
      {"ReadFile", Status(ReadFile(jf).error())},
      {"WalkDir", WalkDir(j, [](auto&, auto*, const Error* e) { return e ? Status(*e) : Status(); })},
      {"MkdirAll", MkdirAll(j, 0755)},
      {"Chtimes", Chtimes(jf, 0, 0)},
      {"Remove", Remove(jf)},
      {"RemoveAll", RemoveAll(j)},
      {"Rename from", Rename(jf, "plain2.txt")},
      {"Rename onto", Rename("plain.txt", jf)},
      {"RenameNoReplace", RenameNoReplace("plain.txt", j)},
      {"Link", Link("plain.txt", j)},
      {"WriteFile", WriteFile(j, "x", 0644)},
      {"OpenFile", Status(OpenFile(j, O_WRONLY | O_CREAT, 0644).error())},
      {"Create", Status(Create(j).error())},
      {"CreateTemp", Status(CreateTemp(j, "x*").error())},
      {"StoreFrom", StoreFrom("plain.txt", jf)},
      {"OpenRW", Status(OpenRW(jf).error())},
      {"LocalPath", Status(LocalPath(jf).error())},
      {"copyFile", copyFile("plain.txt", jf)},
      {"SyncDir", SyncDir(j)},
  };
  for (auto& [name, s] : results) {
    ASSERT_FALSE(s.ok()) << name;
    EXPECT_NE(s.error().message().find("CLOUD=1"), std::string::npos) << name << ": " << s.error().message();
  }
  std::vector<std::string> left;
  for (auto& e : std::filesystem::directory_iterator(tmp.path())) left.push_back(e.path().filename());
  // A file named "jfs:vol" here would mean that a path was taken as a relative name, and a missing
  // plain.txt that a rename had gone through.
  EXPECT_EQ(left, std::vector<std::string>{"plain.txt"});
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
}

// The same tree walked locally and on a backend gives the same visits.
TEST_F(Ops, WalkDirContract) {
  // Five files give nine visits, since the root and the folders a, b and b/x are visited too. On
  // the backend those folders come from the file paths alone.
  for (const char* f : {"a/1.jpg", "a/2.jpg", "b/x/3.jpg", "b/y.jpg", "c.jpg"}) {
    writeLocal(tmp / (std::string("tree/") + f), "x");
    mem->put(std::string("/tree/") + f, "x");
  }
  for (const std::string& root : {tmp / "tree", mnt + "/tree"}) {
    // Walks root, lets answer decide each visit's result, and returns the visits relative to root.
    // Folders get a trailing slash and the root itself becomes "./", so local and mounted walks
    // compare equal.
    auto walk = [&](std::function<Status(const std::string&, const DirEntry*)> answer) {
      std::vector<std::string> seen;
      Status s = WalkDir(root, [&](const std::string& p, const DirEntry* d, const Error* err) -> Status {
        // Comes before d is used, because an error visit may have no entry. Returning the error
        // ends the walk, and the s.ok() check then fails.
        if (err) return *err;
        // Cutting off only the root leaves the leading slash: root + "/a/1.jpg" becomes
        // "/a/1.jpg".
        std::string rel = p.substr(root.size());
        seen.push_back((rel.empty() ? "." : rel) + (d->isDir() ? "/" : ""));
        return answer(p, d);
      });
      // Holds for the skipping walks too: SkipDir and SkipAll steer the walk and do not come out
      // as errors.
      EXPECT_TRUE(s.ok()) << root;
      return seen;
    };
    using V = std::vector<std::string>;
    // A folder comes before its contents, and names within a folder come in sorted order.
    EXPECT_EQ(walk([](auto&, auto*) { return Status(); }),
              (V{"./", "/a/", "/a/1.jpg", "/a/2.jpg", "/b/", "/b/x/", "/b/x/3.jpg", "/b/y.jpg", "/c.jpg"}))
        << root;
    // Skipping a folder skips what is below it.
    EXPECT_EQ(walk([&](auto& p, auto*) { return p == root + "/b" ? Status(SkipDir()) : Status(); }),
              (V{"./", "/a/", "/a/1.jpg", "/a/2.jpg", "/b/", "/c.jpg"}))
        << root;
    // Skipping at a file ends the rest of its folder.
    EXPECT_EQ(walk([&](auto& p, auto*) { return p == root + "/a/1.jpg" ? Status(SkipDir()) : Status(); }),
              (V{"./", "/a/", "/a/1.jpg", "/b/", "/b/x/", "/b/x/3.jpg", "/b/y.jpg", "/c.jpg"}))
        << root;
    // The folder that answers SkipAll is already recorded, but neither its contents nor its later
    // siblings follow.
    EXPECT_EQ(walk([&](auto& p, auto*) { return p == root + "/b/x" ? Status(SkipAll()) : Status(); }),
              (V{"./", "/a/", "/a/1.jpg", "/a/2.jpg", "/b/", "/b/x/"}))
        << root;
    // Another error ends the walk with it.
    Status stop = WalkDir(root, [&](const std::string& p, auto*, auto*) {
      return p == root + "/a" ? Status(Error("stop here")) : Status();
    });
    EXPECT_EQ(stop.error().message(), "stop here");
  }

  // A missing root is visited once, without an entry.
  int calls = 0;
  Status s = WalkDir(mnt + "/none", [&](auto&, const DirEntry* d, const Error* err) -> Status {
    calls++;
    EXPECT_EQ(d, nullptr);
    EXPECT_TRUE(err && err->is(ErrKind::NotExist));
    // SkipDir at a missing root accepts the error, so the walk as a whole succeeds.
    return SkipDir();
  });
  EXPECT_TRUE(s.ok());
  EXPECT_EQ(calls, 1);

  // A folder that cannot be listed is visited a second time with the error.
  mem->failOn("ReadDir", Error("listing refused"));
  std::vector<std::string> seen;
  // The first visit comes with no error, before the listing is tried; the second brings the
  // listing error. Answering both with success lets the walk end without an error.
  s = WalkDir(mnt + "/tree", [&](const std::string& p, auto*, const Error* err) -> Status {
    seen.push_back(p + (err ? " ! " + err->message() : ""));
    return {};
  });
  EXPECT_TRUE(s.ok());
  EXPECT_EQ(seen, (std::vector<std::string>{mnt + "/tree", mnt + "/tree ! readdir " + mnt + "/tree: listing refused"}));
}

TEST_F(Ops, ReadingAndRemoving) {
  writeLocal(tmp / "d/b.txt", "b");
  writeLocal(tmp / "d/a.txt", "a");
  writeLocal(tmp / "d/c/z.txt", "z");
  // The link's target is relative to the folder holding the link, so it leads to d/a.txt.
  ASSERT_EQ(::symlink("a.txt", (tmp / "d/l").c_str()), 0);
  auto list = ReadDir(tmp / "d");
  ASSERT_TRUE(list.ok());
  std::vector<std::string> names;
  for (auto& e : *list) names.push_back(e.name + (e.isDir() ? "/" : ""));
  // b.txt was written first, so this order comes from sorting by name. The link to a file gets no
  // slash.
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt", "c/", "l"}));
  EXPECT_EQ((*list)[1].info()->size, 1);
  // Lstat describes the link itself, while Stat below follows it to the regular file.
  EXPECT_TRUE(S_ISLNK(Lstat(tmp / "d/l")->mode));
  EXPECT_TRUE(Stat(tmp / "d/l")->isRegular());

  auto f = Open(tmp / "d/a.txt");
  ASSERT_TRUE(f.ok());
  ReaderAt& ra = **f;  // a file of the layer serves readers of formats
  EXPECT_EQ(ra.size(), 1);
  // Asking for ten bytes of a one-byte file returns the one byte there is, not an error.
  EXPECT_EQ(*ra.read(0, 10), "a");
  EXPECT_TRUE((*f)->Close().ok());
  // Closing twice is reported, not ignored.
  EXPECT_TRUE((*f)->Close().error().is(ErrKind::Closed));

  mem->put("/p/q.jpg", "0123456789");
  auto mf = Open(mnt + "/p/q.jpg");
  ASSERT_TRUE(mf.ok());
  // The arguments are offset and length: four bytes from offset 3 are "3456".
  EXPECT_EQ(*(*mf)->read(3, 4), "3456");
  EXPECT_EQ(*ReadFile(mnt + "/p/q.jpg"), "0123456789");
  EXPECT_EQ(Lstat(mnt + "/p/q.jpg")->size, 10);
  // The mount point counts as a folder although it was never created.
  EXPECT_TRUE(Stat(mnt)->isDir());

  // RemoveAll of a missing mounted path is success; of a tree, everything goes,
  // each file asking the guard.
  EXPECT_TRUE(RemoveAll(mnt + "/none").ok());
  mem->put("/t/a", "1");
  mem->put("/t/s/b", "2");
  std::vector<std::string> asked;
  SetGuard([&](std::string_view op, const std::string& p) {
    // Drops the mount prefix so that the list below stays short; this works only for paths at
    // least as long as mnt.
    asked.push_back(std::string(op) + " " + p.substr(mnt.size()));
    return Status();
  });
  EXPECT_TRUE(RemoveAll(mnt + "/t").ok());
  EXPECT_FALSE(mem->node("/t"));
  EXPECT_FALSE(mem->node("/t/s/b"));
  // Each path is asked about twice. A file's two questions are adjacent, while a folder's enclose
  // those of its contents, so /t is both first and last.
  EXPECT_EQ(asked, (std::vector<std::string>{"remove /t", "remove /t/a", "remove /t/a", "remove /t/s", "remove /t/s/b",
                                             "remove /t/s/b", "remove /t/s", "remove /t"}));
  // The local path below is shorter than mnt, so the guard's substr would throw if it were still
  // asked.
  SetGuard(nullptr);
  EXPECT_TRUE(RemoveAll(tmp / "d").ok());
  EXPECT_FALSE(pathExists(tmp / "d"));
  // Removing a missing tree again is success, whereas Remove on the same path reports NotExist.
  EXPECT_TRUE(RemoveAll(tmp / "d").ok());
  EXPECT_TRUE(Remove(tmp / "d").error().is(ErrKind::NotExist));
}

// Flushing a folder: local folders are flushed (and seen by the fault
// hook), a mounted one has nothing to flush, a missing one is an error.
TEST_F(Ops, SyncDir) {
  writeLocal(tmp / "d/a.txt", "a");
  EXPECT_TRUE(SyncDir(tmp / "d").ok());
  // Nothing named "any" was ever stored, so a mounted folder is not even looked up for an error.
  EXPECT_TRUE(SyncDir(mnt + "/any").ok());
  Status missing = SyncDir(tmp / "none");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is(ErrKind::NotExist));
  // rfind at position 0 tests for a prefix, which leaves the system's own wording after the colon
  // open.
  EXPECT_EQ(missing.error().message().rfind("sync " + (tmp / "none") + ": ", 0), 0u) << missing.error().message();
#ifdef BRINDLEX_TEST_HOOKS
  std::vector<std::string> seen;
  testOnOp([&](int64_t, std::string_view op, std::string_view path) {
    seen.push_back(std::string(op) + " " + std::string(path));
  });
  // The operation made to fail must still reach the observer, so one recorded entry and a failed
  // status are expected together.
  testFailOp(1);
  Status failed = SyncDir(tmp / "d");
  // Both hooks are reset before the checks; the observer refers to the local seen and must not
  // outlive it.
  testFailOp(0);
  testOnOp(nullptr);
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(seen, std::vector<std::string>{"syncdir " + (tmp / "d")});
#endif
}

TEST_F(Ops, RenameAcrossBackendsCopiesThenRemoves) {
  auto other = std::make_shared<MemBackend>();
  std::string mnt2 = tmp / "mnt2";
  Mount(mnt2, "Other:", other);
  std::string local = tmp / "a.jpg";
  writeLocal(local, "photo bytes");
  // The nanosecond part is not zero, so a time rounded to seconds on the way would be noticed.
  int64_t mt = 1600000000123456789;
  ASSERT_TRUE(Chtimes(local, mt, mt).ok());

  // Local onto mounted.
  ASSERT_TRUE(Rename(local, mnt + "/in/a.jpg").ok());
  EXPECT_FALSE(pathExists(local));
  EXPECT_EQ(*mem->get("/in/a.jpg"), "photo bytes");
  // Moving to a backend is a copy, so the time survives only because it is carried over
  // explicitly.
  EXPECT_EQ(mem->node("/in/a.jpg")->mtime, mt);

  // Between two backends.
  ASSERT_TRUE(Rename(mnt + "/in/a.jpg", mnt2 + "/b.jpg").ok());
  EXPECT_FALSE(mem->node("/in/a.jpg"));
  EXPECT_EQ(*other->get("/b.jpg"), "photo bytes");

  // Mounted onto local keeps the time.
  ASSERT_TRUE(Rename(mnt2 + "/b.jpg", local).ok());
  EXPECT_EQ(*readFile(local), "photo bytes");
  // The time was set once, on the first local file, and has passed through both backends since.
  EXPECT_EQ(Stat(local)->modTimeNs, mt);
  EXPECT_FALSE(other->node("/b.jpg"));

  // Within one backend: the backend's own rename.
  mem->put("/x.jpg", "x");
  mem->clearCalls();
  ASSERT_TRUE(Rename(mnt + "/x.jpg", mnt + "/y.jpg").ok());
  // The exact list rules out a copy: no Store and no Remove happen inside one backend.
  EXPECT_EQ(mem->calls(), std::vector<std::string>{"Rename /x.jpg /y.jpg"});

  // A failed upload leaves the source, and the target's old object, alone.
  mem->put("/in/a.jpg", "older object");
  mem->failOn("Store", Error("upload refused"));
  // Makes the count of Remove calls below cover the failed rename alone.
  mem->clearCalls();
  Status s = Rename(local, mnt + "/in/a.jpg");
  ASSERT_FALSE(s.ok());
  // The error names the write to the target, the step that failed, and not the rename.
  EXPECT_EQ(s.error().message(), "write " + mnt + "/in/a.jpg: upload refused");
  EXPECT_EQ(*readFile(local), "photo bytes");
  EXPECT_EQ(*mem->get("/in/a.jpg"), "older object");
  // Neither the old object nor anything else is deleted on the backend to make room for the
  // upload.
  EXPECT_EQ(mem->count("Remove"), 0);
  mem->clearFailures();

  // A failed download leaves the source, and no half file at the target.
  other->put("/c.jpg", "remote");
  // Breaks the copy while the source is being read, which is when a partly written target could be
  // left behind.
  other->failOn("Read", Error("connection reset"));
  s = Rename(mnt2 + "/c.jpg", tmp / "c.jpg");
  ASSERT_FALSE(s.ok());
  // The read error arrives as it is, without the operation and path that the failed upload
  // carried.
  EXPECT_EQ(s.error().message(), "connection reset");
  EXPECT_EQ(*other->get("/c.jpg"), "remote");
  EXPECT_FALSE(pathExists(tmp / "c.jpg"));
  // TearDown knows only the fixture's own mount, so this second one is removed here.
  Unmount(mnt2);
}

}  // namespace
}  // namespace brindlex::vfs
