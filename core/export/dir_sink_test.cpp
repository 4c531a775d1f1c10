/*
 * Exercises folder exports end to end in real temporary folders, along with the naming and
 * counting helpers the sink uses. Most cases go through exportTo, which runs one whole export
 * (newDirSink, add per output, close), so a second call on the same folder reads the manifest left
 * by the first. Results are judged from outside: file contents, returned names, the stats text and
 * the parsed export.json. The cancel case drives the sink by hand, because exportTo ends in close.
 * The fault case exists only in builds with BRINDLEX_TEST_HOOKS.
 */
#include "core/export/dir_sink.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/library/test_tree.h"
#include "internal/base/json.h"
#include "internal/base/runner.h"
#include "internal/vfs/testhooks.h"

namespace brindlex {
namespace {

namespace fs = std::filesystem;
using testing::slurp;
using testing::TempDir;
using testing::touch;

outFile bytesOut(const std::string& name, const std::string& data) { return outFile{name, data, "", {}}; }
// The empty optional selects the sink's copy branch, which also records the source's modification
// time in the manifest.
outFile pathOut(const std::string& name, const std::string& path) { return outFile{name, std::nullopt, path, {}}; }

// A failed add puts its message in errors and nothing in names, so the positions in names match
// the outputs passed in only when all of them succeed.
struct Saved {
  std::vector<std::string> names;
  std::vector<std::string> errors;
  std::string stats;
  Status closed;
};

Saved exportTo(const std::string& dir, const std::string& mode, const std::vector<outFile>& outs) {
  Saved s;
  auto sk = newDirSink(dir, mode);
  // A sink that can't be opened reports through closed, leaving stats empty.
  if (!sk.ok()) {
    s.closed = sk.error();
    return s;
  }
  for (const auto& o : outs) {
    auto r = (*sk)->add(o);
    if (r.ok()) s.names.push_back(*r);
    else s.errors.push_back(o.name + ": " + r.error().message());
  }
  s.closed = (*sk)->close();
  // Read after close, because finish is what counts removed and left-over files.
  s.stats = (*sk)->stats()->String();
  return s;
}

// Nanoseconds, so that a rewrite within the same second still shows: 2 s and 500 ns give
// 2000000500.
int64_t mtimeNs(const std::string& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Searches subfolders too, since place creates each temporary beside its target, which for the
// manifest is .brindlex.
std::vector<std::string> partFiles(const std::string& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().filename().string().rfind(".brindlex-part-", 0) == 0) out.push_back(e.path().string());
  return out;
}

TEST(NameSet, UniqueNames) {
  struct Case {
    std::string name, want2, want3;
  };
  // The number goes before the first dot of the last path component, so IMG_1.CR3.xmp keeps both
  // endings and the dot in a.b/ is ignored.
  const Case cases[] = {
      {"IMG_1.JPG", "IMG_1-2.JPG", "IMG_1-3.JPG"},
      {"thumbs/IMG_1.jpg", "thumbs/IMG_1-2.jpg", "thumbs/IMG_1-3.jpg"},
      {"IMG_1.CR3.xmp", "IMG_1-2.CR3.xmp", "IMG_1-3.CR3.xmp"},
      {"index.html", "index-2.html", "index-3.html"},
      {"README", "README-2", "README-3"},
      {"a.b/README", "a.b/README-2", "a.b/README-3"},
  };
  for (const auto& c : cases) {
    nameSet ns;
    // Reports every candidate as free on disk, so only names handed out earlier by ns force a
    // number.
    auto never = [](const std::string&) { return false; };
    EXPECT_EQ(ns.unique(c.name, never), c.name);
    EXPECT_EQ(ns.unique(c.name, never), c.want2);
    EXPECT_EQ(ns.unique(c.name, never), c.want3);
  }
}

TEST(NameSet, NumbersFollowTheNamePassedIn) {
  nameSet ns;
  auto never = [](const std::string&) { return false; };
  EXPECT_EQ(ns.unique("IMG_1.JPG", never), "IMG_1.JPG");
  // Names are compared without regard to case, but the result keeps the caller's spelling. This
  // takes -2 for both spellings, so the next IMG_1.JPG gets -3.
  EXPECT_EQ(ns.unique("img_1.jpg", never), "img_1-2.jpg");
  EXPECT_EQ(ns.unique("IMG_1.JPG", never), "IMG_1-3.JPG");
  // Here the clash comes from the callback alone: the plain name and -2 are reported as taken,
  // which leaves -3.
  EXPECT_EQ(ns.unique("IMG_2.JPG", [](const std::string& n) { return n == "IMG_2.JPG" || n == "IMG_2-2.JPG"; }),
            "IMG_2-3.JPG");
}

TEST(SaveStats, Text) {
  saveStats s;
  EXPECT_EQ(s.String(), "nothing to do");
  // Counted in a different order from the expected text, which shows that the wording has a fixed
  // order of its own.
  s.count(&saveStats::Left);
  s.count(&saveStats::Same);
  s.count(&saveStats::Same);
  s.count(&saveStats::Added);
  s.count(&saveStats::Removed);
  s.count(&saveStats::Changed);
  EXPECT_EQ(s.String(),
            "1 added, 2 already there, 1 changed, 1 removed, 1 from an earlier save kept (--sync removes them)");
}

TEST(DirSink, SecondSaveWritesNothing) {
  TempDir d;
  touch(d / "src/IMG_1.CR3", "raw bytes");
  touch(d / "src/IMG_1.xmp", "<x/>");
  std::string out = d / "out";
  std::vector<outFile> outs{pathOut("IMG_1.CR3", d / "src/IMG_1.CR3"), pathOut("IMG_1.xmp", d / "src/IMG_1.xmp"),
                            bytesOut("2026/01/IMG_1.jpg", "jpeg bytes")};
  auto first = exportTo(out, "", outs);
  EXPECT_TRUE(first.errors.empty());
  EXPECT_EQ(first.stats, "3 added");
  EXPECT_EQ(slurp(out + "/IMG_1.CR3"), "raw bytes");
  std::map<std::string, int64_t> times;
  // Taken between the two exports: equal times afterwards show that the second one left the files
  // alone rather than rewriting equal bytes.
  for (auto& n : first.names) times[n] = mtimeNs(out + "/" + n);
  auto second = exportTo(out, "", outs);
  EXPECT_EQ(second.stats, "3 already there");
  EXPECT_EQ(second.names, first.names);
  for (auto& [n, t] : times) EXPECT_EQ(mtimeNs(out + "/" + n), t) << n;

  // The manifest as read back, its fingerprints as python3 computes them.
  Json m = Json::parse(slurp(out + "/.brindlex/export.json"));
  std::vector<std::string> keys;
  for (auto it = m["files"].begin(); it != m["files"].end(); ++it) keys.push_back(it.key());
  // Keys come back in byte order: '2' sorts before 'I', and 'C' before 'x'.
  EXPECT_EQ(keys, (std::vector<std::string>{"2026/01/IMG_1.jpg", "IMG_1.CR3", "IMG_1.xmp"}));
  EXPECT_EQ(slurp(out + "/.brindlex/export.json").substr(0, 3), "{\n ");
  // For a file this small the sample equals the SHA-256 of the whole content, so an independent
  // program can reproduce it. print puts a space between the values and a newline after them, as
  // the comparison below expects.
  auto py = runProgram({"python3", "-c",
                        "import hashlib,sys;b=open(sys.argv[1],'rb').read();print(len(b),hashlib.sha256(b).hexdigest())",
                        out + "/2026/01/IMG_1.jpg"},
                       std::chrono::seconds(20));
  ASSERT_TRUE(py.ok());
  const Json& fp = m["files"]["2026/01/IMG_1.jpg"];
  EXPECT_EQ(py->out, std::to_string(fp["size"].get<int64_t>()) + " " + fp["sample"].get<std::string>() + "\n");
  // A local time in UTC may end in 'Z' instead of a six-character offset, making it 20 characters
  // rather than 25.
  EXPECT_EQ(m["saved"].get<std::string>().size(), std::string("2026-01-02T03:04:05+00:00").size() -
                                                       (m["saved"].get<std::string>().back() == 'Z' ? 5 : 0));
}

TEST(DirSink, ModesOnAFolderExportedTwice) {
  for (std::string mode : {"", "append", "sync", "replace"}) {
    SCOPED_TRACE("mode " + mode);
    TempDir d;
    std::string out = d / "out";
    touch(d / "src/IMG_2.xmp", "<old/>");
    auto first = exportTo(out, mode,
                          {bytesOut("IMG_1.jpg", "crop one"), pathOut("IMG_2.xmp", d / "src/IMG_2.xmp"),
                           bytesOut("IMG_3.jpg", "three"), bytesOut("IMG_4.jpg", "four")});
    ASSERT_TRUE(first.closed.ok());
    // Absent from the manifest, so even the syncing modes must neither replace nor remove it.
    touch(out + "/mine.jpg", "the user's own");
    // finish finds no file for this entry and drops it without counting it, which is why the other
    // modes report 3 kept and not 4.
    fs::remove(out + "/IMG_4.jpg");  // deleted by the user
    touch(d / "src/IMG_2.xmp", "<new sidecar/>");
    auto second = exportTo(out, mode, {bytesOut("IMG_1.jpg", "crop two"), pathOut("IMG_2.xmp", d / "src/IMG_2.xmp")});
    ASSERT_TRUE(second.closed.ok());
    EXPECT_EQ(slurp(out + "/mine.jpg"), "the user's own");
    Json m = Json::parse(slurp(out + "/.brindlex/export.json"));
    EXPECT_FALSE(m["files"].contains("IMG_4.jpg"));
    EXPECT_FALSE(m["files"].contains("mine.jpg"));
    if (mode == "sync" || mode == "replace") {
      EXPECT_EQ(second.names, (std::vector<std::string>{"IMG_1.jpg", "IMG_2.xmp"}));
      // IMG_1 and IMG_2 are replaced under their own names; IMG_3 is in the manifest but not in
      // this export, so finish removes it.
      EXPECT_EQ(second.stats, "2 changed, 1 removed");
      EXPECT_EQ(slurp(out + "/IMG_1.jpg"), "crop two");
      EXPECT_EQ(slurp(out + "/IMG_2.xmp"), "<new sidecar/>");
      EXPECT_FALSE(fs::exists(out + "/IMG_3.jpg"));
      EXPECT_FALSE(m["files"].contains("IMG_3.jpg"));
    } else {
      // Outside the syncing modes a differing file is never replaced, so both outputs move on to
      // the next free name.
      EXPECT_EQ(second.names, (std::vector<std::string>{"IMG_1-2.jpg", "IMG_2-2.xmp"}));
      EXPECT_EQ(second.stats, "2 added, 3 from an earlier save kept (--sync removes them)");
      EXPECT_EQ(slurp(out + "/IMG_1.jpg"), "crop one");
      EXPECT_EQ(slurp(out + "/IMG_1-2.jpg"), "crop two");
      EXPECT_EQ(slurp(out + "/IMG_3.jpg"), "three");
      EXPECT_TRUE(m["files"].contains("IMG_3.jpg"));
    }
    EXPECT_TRUE(partFiles(out).empty());
  }
}

// A cancelled export stops short of its list: what it did not reach stays, even in sync mode.
TEST(DirSink, CancelledSyncKeepsWhatItDidNotReach) {
  for (std::string mode : {"sync", "replace"}) {
    SCOPED_TRACE("mode " + mode);
    TempDir d;
    std::string out = d / "out";
    // The manifest is written in every mode, so this plain export is enough for the later sync to
    // treat both files as its own.
    ASSERT_TRUE(exportTo(out, "", {bytesOut("IMG_1.jpg", "one"), bytesOut("IMG_2.jpg", "two")}).closed.ok());
    auto sk = newDirSink(out, mode);
    ASSERT_TRUE(sk.ok());
    ASSERT_TRUE((*sk)->add(bytesOut("IMG_1.jpg", "one again")).ok());
    // cancel sets cancelled_ before finish runs, so syncing() turns false and IMG_2 is counted as
    // left and keeps its entry. The add above ran while it was still true and could replace IMG_1.
    ASSERT_TRUE((*sk)->cancel().ok());
    EXPECT_EQ(slurp(out + "/IMG_1.jpg"), "one again");
    EXPECT_EQ(slurp(out + "/IMG_2.jpg"), "two");
    Json m = Json::parse(slurp(out + "/.brindlex/export.json"));
    EXPECT_TRUE(m["files"].contains("IMG_1.jpg"));
    EXPECT_TRUE(m["files"].contains("IMG_2.jpg"));
    EXPECT_EQ((*sk)->stats()->Removed, 0);
    EXPECT_TRUE(partFiles(out).empty());
  }
}

TEST(DirSink, FolderInAnOutputsPlace) {
  TempDir d;
  std::string out = d / "out";
  // save doesn't treat a folder as an earlier file, so it tries the plain name; the rename without
  // replacement then fails and the temporary is dropped.
  fs::create_directories(out + "/IMG_1.jpg/inner");
  auto s = exportTo(out, "", {bytesOut("IMG_1.jpg", "x")});
  ASSERT_EQ(s.errors.size(), 1u);
  // Nothing was written: the counts say so.
  EXPECT_EQ(s.stats, "nothing to do");
  EXPECT_TRUE(fs::is_directory(out + "/IMG_1.jpg"));
  EXPECT_TRUE(partFiles(out).empty());
}

// Sync replaces only what an earlier save wrote; names and manifest entries
// never reach outside the destination.
TEST(DirSink, StaysInsideItsOwnFiles) {
  TempDir d;
  std::string out = d / "dest/out";
  touch(d / "dest/victim", "keep me");
  // A manifest naming paths outside the folder. The size given for ../victim matches its 7 bytes,
  // so only the check on the name keeps finish away from it.
  touch(out + "/.brindlex/export.json",
        R"({"saved":"2020-01-01T00:00:00Z","files":{"../victim":{"size":7,"sample":"00"},"/etc/x":{"size":1,"sample":"0"}}})");
  // Not listed in that manifest, so sync treats it as the user's own and the output becomes
  // IMG_1-2.jpg.
  touch(out + "/IMG_1.jpg", "camera original");
  auto s = exportTo(out, "sync", {bytesOut("IMG_1.jpg", "re-encoded"), bytesOut("../x.jpg", "escape"),
                                  bytesOut("a/../../y.jpg", "escape")});
  EXPECT_EQ(slurp(d / "dest/victim"), "keep me");
  EXPECT_EQ(slurp(out + "/IMG_1.jpg"), "camera original");
  EXPECT_EQ(slurp(out + "/IMG_1-2.jpg"), "re-encoded");
  EXPECT_FALSE(fs::exists(d / "dest/x.jpg"));
  EXPECT_FALSE(fs::exists(d / "dest/y.jpg"));
  ASSERT_EQ(s.errors.size(), 2u);
  EXPECT_EQ(s.errors[0], "../x.jpg: the name leaves the destination folder");
  EXPECT_EQ(s.stats, "1 added");
  Json m = Json::parse(slurp(out + "/.brindlex/export.json"));
  // Unsafe entries are skipped without being carried over, and refused outputs are never recorded,
  // so one entry remains.
  EXPECT_EQ(m["files"].size(), 1u);
  EXPECT_TRUE(m["files"].contains("IMG_1-2.jpg"));
}

// Two outputs of one export under one name in sync mode: both are kept.
TEST(DirSink, SameNameTwiceInSyncKeepsBoth) {
  TempDir d;
  std::string out = d / "out";
  ASSERT_TRUE(exportTo(out, "sync", {bytesOut("IMG_1.jpg", "old")}).closed.ok());
  // The first output replaces the old file and claims the name in names_; the second finds it
  // claimed and is numbered instead of overwriting the first.
  auto s = exportTo(out, "sync", {bytesOut("IMG_1.jpg", "first"), bytesOut("IMG_1.jpg", "second")});
  EXPECT_EQ(s.names, (std::vector<std::string>{"IMG_1.jpg", "IMG_1-2.jpg"}));
  EXPECT_EQ(slurp(out + "/IMG_1.jpg"), "first");
  EXPECT_EQ(slurp(out + "/IMG_1-2.jpg"), "second");
}

#ifdef BRINDLEX_TEST_HOOKS
// The k-th mutating file operation failing, for every k: no partial file
// under an output's name, a failed replacement keeps the earlier copy, and
// the manifest always decodes.
TEST(DirSink, FaultAtEveryOperation) {
  for (std::string mode : {"", "sync"}) {
    // No upper bound is needed: the loop ends once an export finishes with fewer than k
    // operations, meaning that no fault was reached.
    for (int64_t k = 1;; ++k) {
      SCOPED_TRACE("mode " + mode + " k " + std::to_string(k));
      TempDir d;
      std::string out = d / "out";
      touch(d / "src/IMG_2.CR3", "raw two");
      ASSERT_TRUE(exportTo(out, mode, {bytesOut("IMG_1.jpg", "old one"), bytesOut("IMG_3.jpg", "three")}).closed.ok());
      // Armed only after the setup export has succeeded, so k counts operations of the second
      // export.
      vfs::testFailOp(k);
      auto s = exportTo(out, mode, {bytesOut("IMG_1.jpg", "new one"), pathOut("IMG_2.CR3", d / "src/IMG_2.CR3")});
      int64_t ops = vfs::testOpCount();
      // Turned off before the checks, so that they and the next round's setup run without faults.
      vfs::testFailOp(0);
      for (const char* n : {"IMG_1.jpg", "IMG_1-2.jpg", "IMG_2.CR3", "IMG_3.jpg"}) {
        // A missing output is acceptable after a fault; one that exists must hold a complete
        // content, never a truncated one.
        if (!fs::exists(out + "/" + n)) continue;
        std::string got = slurp(out + "/" + n);
        EXPECT_TRUE(got == "old one" || got == "new one" || got == "raw two" || got == "three") << n << ": " << got;
      }
      // Required in both modes: a replacement is renamed over the old file, so the name is never
      // left without one.
      ASSERT_TRUE(fs::exists(out + "/IMG_1.jpg"));
      std::string one = slurp(out + "/IMG_1.jpg");
      if (mode == "") {
        EXPECT_EQ(one, "old one");
      }
      EXPECT_TRUE(one == "old one" || one == "new one") << one;
      EXPECT_TRUE(partFiles(out).empty());
      // The manifest goes through place as well, so a fault leaves either the earlier one or the
      // complete new one.
      auto m = jsonDecode(slurp(out + "/.brindlex/export.json"));
      EXPECT_TRUE(m.ok());
      // A failed replacement keeps its earlier entry: it still names what is there.
      if (m.ok() && (*m)["files"].contains("IMG_1.jpg")) {
        EXPECT_TRUE(fs::exists(out + "/IMG_1.jpg"));
      }
      if (ops < k) break;
    }
  }
}
#endif

}  // namespace
}  // namespace brindlex
