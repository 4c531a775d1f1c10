/*
 * Runs the zip sink against real files and has outside programs judge the result: unzip, zipinfo,
 * 7z, funzip and python's zipfile. Most tests go through save, which opens a sink, adds the
 * outputs in order, closes it and returns either the names given or the first error as text. The
 * archive is then compared through listing, by its entries, or through slurp, by its bytes. The
 * fault tests are built only with BRINDLEX_TEST_HOOKS and use process-wide hooks that make a file
 * operation fail or watch each one, so a test that sets a hook clears it before going on.
 */
#include "core/export/zip_sink.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/base/reader.h"
#include "internal/base/runner.h"
#include "internal/vfs/memfs_testing.h"
#include "internal/vfs/testhooks.h"
#include "internal/zip/directory.h"

namespace brindlex {
namespace {

using vfs::testing::TempDir;

// One fixed modification time for all outputs, so that exporting the same list twice hands the
// sink equal values.
const auto kMod = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));

// An output carries its content either as bytes or as a path. The optional decides which: here it
// is set and the path is empty, in pathOut it is nullopt and the path is filled.
outFile bytesOut(std::string name, std::string data) { return outFile{std::move(name), std::move(data), "", kMod}; }
outFile pathOut(std::string name, std::string path) { return outFile{std::move(name), std::nullopt, std::move(path), kMod}; }

// Picture-like bytes that don't compress.
std::string noise(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  // A xorshift generator whose state is 0 yields zeros for good. The + 1 gives seed 0, which the
  // tests use, the state 1 instead.
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : s) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    // Only the low byte of the 32-bit state is kept. The sequence depends on the seed alone, so a
    // test can make the same bytes again to compare with.
    c = char(x);
  }
  return s;
}

// Returns void because ASSERT_TRUE needs that. A failed write leaves this helper only, not the
// test that called it.
void spitFile(const std::string& p, const std::string& data, unsigned mode) {
  std::filesystem::create_directories(std::filesystem::path(p).parent_path());
  ASSERT_TRUE(vfs::WriteFile(p, data, mode).ok()) << p;
  // Sets the mode outright, so that neither the umask nor the mode of a file already there decides
  // it.
  std::filesystem::permissions(p, std::filesystem::perms(mode));
}

// Gives an empty string on success and the reason otherwise, so that comparing with "" prints the
// program's own output when a check fails. Each stream is cut to 2,000 characters.
std::string run(const std::vector<std::string>& argv) {
  auto r = runProgram(argv, std::chrono::minutes(5));
  if (!r.ok()) return "could not run " + argv[0] + ": " + r.error().message();
  if (r->exitCode != 0) return argv[0] + " failed: " + r->out.substr(0, 2000) + r->err.substr(0, 2000);
  return "";
}

void acceptedByReaders(const std::string& zip) {
  EXPECT_EQ(run({"unzip", "-tqq", zip}), "");
  // The archive path goes in as $1 and not as part of the script, so it needs no quoting. The
  // extra "sh" before it fills $0.
  EXPECT_EQ(run({"sh", "-c", "zipinfo -v \"$1\" >/dev/null", "sh", zip}), "");
  // testzip returns the name of the first entry with a bad checksum, or None when all are good.
  EXPECT_EQ(run({"python3", "-c", "import sys, zipfile\nassert zipfile.ZipFile(sys.argv[1]).testzip() is None\n", zip}), "");
  EXPECT_EQ(run({"sh", "-c", "7z t \"$1\" >/dev/null", "sh", zip}), "");
  // A streaming reader takes the first entry from the front of the file, and
  // zipinfo finds no data descriptor behind any stored entry.
  EXPECT_EQ(run({"sh", "-c",
                 "a=$(funzip < \"$1\" | sha256sum) && "
                 "b=$(python3 -c 'import sys,zipfile;z=zipfile.ZipFile(sys.argv[1]);sys.stdout.buffer.write(z.read(z.infolist()[0]))' \"$1\" | sha256sum) && "
                 "[ \"$a\" = \"$b\" ] && zipinfo -v \"$1\" | python3 -c '"
                 "import re,sys\n"
                 "for e in sys.stdin.read().split(\"Central directory entry #\")[1:]:\n"
                 "  if re.search(r\"compression method:\\s+none \\(stored\\)\", e): assert re.search(r\"extended local header:\\s+no\", e), e\n'",
                 "sh", zip}),
            "");
}

// "name=content" of every entry in the archive's order, as python's zipfile reads them.
std::string listing(const std::string& zip) {
  // Content under 20 bytes is printed as text and longer content as its length, so 3,000 bytes of
  // noise show as old0.jpg=3000. This also keeps binary data away from decode(), which would fail
  // on it. The order is that of the central directory.
  auto r = runProgram({"python3", "-c",
                       "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n"
                       "print(' '.join(i.filename + '=' + (z.read(i).decode() if len(z.read(i)) < 20 else str(len(z.read(i)))) for i in z.infolist()))\n",
                       zip},
                      std::chrono::minutes(2));
  if (!r.ok() || r->exitCode != 0) return "python failed: " + (r.ok() ? r->err : r.error().message());
  // Drops the newline that print adds. Because print writes at least that newline, the size is not
  // 0 here and the subtraction doesn't wrap.
  return r->out.substr(0, r->out.size() - 1);
}

std::string counts(const saveStats* s) {
  if (!s) return "no counts";
  return "same " + std::to_string(s->Same) + " added " + std::to_string(s->Added) + " changed " + std::to_string(s->Changed) +
         " left " + std::to_string(s->Left) + " removed " + std::to_string(s->Removed);
}

// A file that can't be read gives the same empty string as an empty one.
std::string slurp(const std::string& p) {
  auto b = readFile(p);
  return b.ok() ? *b : "";
}

// Saves outputs into the archive at path in mode; the names they got, or the first error.
std::string save(const std::string& path, const std::string& mode, const std::vector<outFile>& outs, std::string* stats = nullptr) {
  // The prefixes open:, add: and close: tell which step failed, and tests match on them. Several
  // refusals come only at close, after open and add have succeeded.
  auto s = openZipSink(path, mode);
  if (!s.ok()) return "open: " + s.error().message();
  std::string got;
  for (const outFile& o : outs) {
    auto n = (*s)->add(o);
    if (!n.ok()) return "add: " + n.error().message();
    // Collects the name add returned, which can differ from the one asked for when that is taken
    // or holds backslashes.
    got += (got.empty() ? "" : " ") + *n;
  }
  if (Status c = (*s)->close(); !c.ok()) return "close: " + c.error().message();
  // The counts are read after a successful close; on an error the caller's string keeps what it
  // held.
  if (stats) *stats = counts((*s)->stats());
  return got;
}

// The archive that the mode and cancel tests start from. Each content is a different single
// letter, so a listing shows at once which version of an entry survived.
std::vector<outFile> firstExport() {
  return {bytesOut("a.jpg", "A"), bytesOut("b.jpg", "B"), bytesOut("s.xmp", "S"), bytesOut("d.jpg", "D")};
}

// Checks each case four ways: the names add returned, the counts, the entries in directory order,
// and whether other readers take the file.
TEST(ZipSink, Modes) {
  struct Case {
    const char* what;
    // When set, out.zip holds firstExport before the mode under test is applied.
    bool existing;
    const char* mode;
    std::vector<outFile> outs;
    const char* names;
    const char* entries;
    const char* counts;
  };
  // Against firstExport, a.jpg is the same, b.jpg and s.xmp have new content, c.jpg is new and
  // d.jpg is absent. Appending gives the changed photo a new name but replaces the changed
  // sidecar: same 1 (a), added 2 (b-2, c), changed 1 (s), left 2 (the old b, d). Syncing replaces
  // both and drops d: same 1, added 1, changed 2, removed 1.
  const std::vector<outFile> again = {bytesOut("a.jpg", "A"), bytesOut("b.jpg", "B changed"), bytesOut("s.xmp", "S changed"),
                                      bytesOut("c.jpg", "C")};
  // In the first case A.jpg clashes with a.jpg although the letter case differs, so it becomes
  // A-2.jpg, and the backslash in x\y.txt turns into a slash.
  const Case cases[] = {
      {"new archive", false, "", {bytesOut("a.jpg", "A"), bytesOut("A.jpg", "A2"), bytesOut("x\\y.txt", "T")},
       "a.jpg A-2.jpg x/y.txt", "a.jpg=A A-2.jpg=A2 x/y.txt=T", "same 0 added 3 changed 0 left 0 removed 0"},
      // Extended in place: the old records first, the new entries after them.
      {"existing, empty mode", true, "", again, "a.jpg b-2.jpg s.xmp c.jpg",
       "a.jpg=A b.jpg=B d.jpg=D b-2.jpg=B changed s.xmp=S changed c.jpg=C", "same 1 added 2 changed 1 left 2 removed 0"},
      {"existing, append", true, "append", again, "a.jpg b-2.jpg s.xmp c.jpg",
       "a.jpg=A b.jpg=B d.jpg=D b-2.jpg=B changed s.xmp=S changed c.jpg=C", "same 1 added 2 changed 1 left 2 removed 0"},
      // Rewritten: this export's entries first, then the old ones it kept.
      {"existing, sync", true, "sync", again, "a.jpg b.jpg s.xmp c.jpg",
       "b.jpg=B changed s.xmp=S changed c.jpg=C a.jpg=A", "same 1 added 1 changed 2 left 0 removed 1"},
      {"existing, replace", true, "replace", again, "a.jpg b.jpg s.xmp c.jpg",
       "b.jpg=B changed s.xmp=S changed c.jpg=C a.jpg=A", "same 1 added 1 changed 2 left 0 removed 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    // Nothing in the test creates sub, so for a new archive the sink has to make the folder
    // itself.
    std::string zip = d / "sub/out.zip";
    if (c.existing) {
      ASSERT_EQ(save(zip, "", firstExport()), "a.jpg b.jpg s.xmp d.jpg");
    }
    std::string stats;
    EXPECT_EQ(save(zip, c.mode, c.outs, &stats), c.names);
    EXPECT_EQ(stats, c.counts);
    EXPECT_EQ(listing(zip), c.entries);
    acceptedByReaders(zip);
    // The archive must be alone in its folder: a temporary or recovery file left behind would show
    // up here.
    std::vector<std::string> left;
    for (auto& e : std::filesystem::directory_iterator(d / "sub")) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"out.zip"});
  }
}

// A cancelled export stops short of its list: a sync keeps the entries it did not reach.
TEST(ZipSink, CancelledSyncKeepsWhatItDidNotReach) {
  TempDir d;
  std::string zip = d / "out.zip";
  ASSERT_EQ(save(zip, "", firstExport()), "a.jpg b.jpg s.xmp d.jpg");
  auto s = openZipSink(zip, "sync");
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE((*s)->add(bytesOut("b.jpg", "B changed")).ok());
  // cancel still finishes a valid archive. The one output that was added comes first, then a, s
  // and d in their old order; in a sync that ran to its close, old entries missing from the export
  // would be removed.
  ASSERT_TRUE((*s)->cancel().ok());
  EXPECT_EQ(listing(zip), "b.jpg=B changed a.jpg=A s.xmp=S d.jpg=D");
  EXPECT_EQ((*s)->stats()->Removed, 0);
  acceptedByReaders(zip);
}

TEST(ZipSink, Refusals) {
  TempDir d;
  spitFile(d / "folder/x", "x", 0644);
  EXPECT_EQ(save(d / "folder", "", {}), "open: " + (d / "folder") + " is a folder");
  spitFile(d / "junk.zip", "not a zip at all, just text", 0644);
  std::string got = save(d / "junk.zip", "", {});
  // rfind with position 0 tests for a prefix. The reason after the opening bracket is left out of
  // the comparison.
  EXPECT_EQ(got.rfind("open: " + (d / "junk.zip") + ": not a zip Brindlex can add to (", 0), 0u) << got;
  // newZipSink refuses any path that exists, where openZipSink would try to add to the file.
  auto n = newZipSink(d / "junk.zip");
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().message(), (d / "junk.zip") + " already exists");
  // A name that climbs out never becomes an entry, whichever slash it uses.
  for (const char* bad : {"..\\x.jpg", "../x.jpg", "a/../../x.jpg", "/abs.jpg"}) {
    SCOPED_TRACE(bad);
    // The bad names hold slashes and can't be part of a file name, so a hash of each gives every
    // round an archive of its own.
    auto s = openZipSink(d / std::string("new-") + std::to_string(std::hash<std::string>{}(bad)) + ".zip", "");
    ASSERT_TRUE(s.ok());
    auto r = (*s)->add(bytesOut(bad, "x"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "the name leaves the archive");
    // A refused name does not spoil the sink: it can still be closed without error.
    EXPECT_TRUE((*s)->close().ok());
  }
  // A new archive is made with mode 0644.
  ASSERT_EQ(save(d / "m.zip", "", {bytesOut("a.jpg", "A")}), "a.jpg");
  EXPECT_EQ(std::filesystem::status(d / "m.zip").permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0644));
}

TEST(ZipSink, AppendInPlace) {
  TempDir d;
  std::string zip = d / "big.zip";
  std::vector<outFile> many;
  // The loop number is also the seed, so each of the 100 photos has different content, 5,000,000
  // bytes together.
  for (int i = 0; i < 100; i++) {
    std::string p = d / ("src/IMG_" + std::to_string(i) + ".jpg");
    spitFile(p, noise(50000, i), 0644);
    many.push_back(pathOut("IMG_" + std::to_string(i) + ".jpg", p));
  }
  many.push_back(bytesOut("IMG_0.xmp", "<x:xmpmeta/>"));
  many.push_back(bytesOut("Zoë.jpg", "non-ascii"));
  ASSERT_NE(save(zip, "", many), "");
  const std::string before = slurp(zip);

  // The same export again finds everything there and leaves the file as it was.
  std::string stats;
  ASSERT_NE(save(zip, "", many, &stats).substr(0, 5), "open:");
  EXPECT_EQ(stats, "same 102 added 0 changed 0 left 0 removed 0");
  // With nothing added or changed, close must leave every byte alone, the directory included.
  EXPECT_EQ(slurp(zip), before);

  // One more photo: only the new entry and the directory are written.
  auto dir = [&] {
    auto in = LocalFileReader::open(zip);
    auto dd = zip::readDirectory(**in);
    return *dd;
  };
  // New entries are written from where the old central directory began, so this offset is both the
  // end of the bytes that must not change and the place of the first new header.
  const uint64_t oldDirAt = dir().offset;
  ASSERT_EQ(save(zip, "", {bytesOut("IMG_new.jpg", noise(1000, 999)), bytesOut("IMG_0.xmp", "<x:xmpmeta changed/>")}, &stats),
            "IMG_new.jpg IMG_0.xmp");
  EXPECT_EQ(stats, "same 0 added 1 changed 1 left 101 removed 0");
  const std::string after = slurp(zip);
  // The replaced IMG_0.xmp lies within this unchanged stretch: its old bytes stay in the file, and
  // only the directory stops listing them.
  EXPECT_EQ(after.substr(0, oldDirAt), before.substr(0, oldDirAt));
  acceptedByReaders(zip);
  zip::Directory nd = dir();
  // There were 102 entries. One old sidecar leaves the directory and two entries join it: 102 - 1
  // + 2 = 103. Zoë.jpg moves up from index 101 to 100, and the new entries follow at 101 and 102.
  ASSERT_EQ(nd.entries.size(), 103u);
  EXPECT_EQ(nd.entries[0].name, "IMG_0.jpg");
  EXPECT_EQ(nd.entries[100].name, "Zoë.jpg");
  // The UTF-8 flag is expected on the name with a non-ASCII letter and not on a plain ASCII one.
  EXPECT_TRUE(nd.entries[100].flags & zip::kFlagUTF8);
  EXPECT_FALSE(nd.entries[0].flags & zip::kFlagUTF8);
  EXPECT_EQ(nd.entries[101].name, "IMG_new.jpg");
  EXPECT_EQ(nd.entries[102].name, "IMG_0.xmp");
  EXPECT_EQ(nd.entries[101].headerOffset, oldDirAt);

  // Two new photos of one name: the second takes the next name free in both.
  ASSERT_EQ(save(zip, "", {bytesOut("IMG_1.jpg", "other"), bytesOut("IMG_1.jpg", "another")}), "IMG_1-2.jpg IMG_1-3.jpg");
  // Two outputs replacing one old entry: the second gets a name of its own.
  ASSERT_EQ(save(zip, "", {bytesOut("IMG_0.xmp", "v3"), bytesOut("IMG_0.xmp", "v4")}), "IMG_0.xmp IMG_0-2.xmp");
  acceptedByReaders(zip);
}

TEST(ZipSink, CommentsAndZip64) {
  TempDir d;
  // An archive comment goes when the archive is extended in place, and when it is rewritten.
  for (const char* mode : {"", "sync"}) {
    SCOPED_TRACE(mode);
    std::string zip = d / (std::string("c") + mode + ".zip");
    ASSERT_EQ(save(zip, "", {bytesOut("a.jpg", "A")}), "a.jpg");
    // zip -z reads the archive comment from standard input and stores it in the end record.
    ASSERT_EQ(run({"sh", "-c", "echo 'a comment' | zip -q -z \"$1\"", "sh", zip}), "");
    ASSERT_EQ(save(zip, mode, {bytesOut("b.jpg", "B")}), "b.jpg");
    EXPECT_EQ(run({"python3", "-c", "import sys, zipfile\nassert zipfile.ZipFile(sys.argv[1]).comment == b''\n", zip}), "");
    acceptedByReaders(zip);
  }

  // A ZIP64 archive opens, and fails at close in the default mode, untouched.
  spitFile(d / "src/a.jpg", "AAAA", 0644);
  spitFile(d / "src/b.txt", "text", 0644);
  std::string z64 = d / "z64.zip";
  // -fz forces ZIP64 records even for these tiny files. The cd makes zip store bare names without
  // folders.
  ASSERT_EQ(run({"sh", "-c", "cd \"$1\" && zip -q -fz \"$2\" a.jpg b.txt", "sh", d / "src", z64}), "");
  const std::string before = slurp(z64);
  // Opening and adding succeed, so the refusal has to come from close, before the archive is
  // altered.
  EXPECT_EQ(save(z64, "", {bytesOut("c.jpg", "C")}), "close: zip64: appending in place isn't supported");
  EXPECT_EQ(slurp(z64), before);
  EXPECT_FALSE(std::filesystem::exists(appendRecoveryPath(z64)));
  // Synced, it is rewritten and readers take it.
  std::string stats;
  // The unchanged a.jpg is carried over and so comes after the new c.jpg, while b.txt is not in
  // the export and is removed.
  EXPECT_EQ(save(z64, "sync", {bytesOut("c.jpg", "C"), pathOut("a.jpg", d / "src/a.jpg")}, &stats), "c.jpg a.jpg");
  EXPECT_EQ(stats, "same 1 added 1 changed 0 left 0 removed 1");
  EXPECT_EQ(listing(z64), "c.jpg=C a.jpg=AAAA");
  acceptedByReaders(z64);

  // So does one of 70,000 entries that python writes, whose end record holds the ZIP64 markers.
  std::string many = d / "many.zip";
  // The end record counts entries in 16 bits, so at most 65,535 fit, and 70,000 force ZIP64.
  ASSERT_EQ(run({"python3", "-c",
                 "import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w') as z:\n  for i in range(70000): z.writestr(f'f{i}.txt', str(i))\n",
                 many}),
            "");
  const std::string manyBefore = slurp(many);
  EXPECT_EQ(save(many, "", {bytesOut("c.jpg", "C")}), "close: zip64: appending in place isn't supported");
  // Compared inside EXPECT_TRUE so that a mismatch doesn't print two archives of this size. The
  // fault tests do the same.
  EXPECT_TRUE(slurp(many) == manyBefore);
}

// An archive that can't be opened for reading and writing is rewritten.
TEST(ZipSink, RewrittenWithoutReadWrite) {
  TempDir d;
  auto mem = std::make_shared<vfs::testing::MemBackend>();
  vfs::Mount(d / "mnt", "Mem:", mem);
  std::string zip = d / "mnt/out.zip";
  ASSERT_EQ(save(zip, "", {bytesOut("a.jpg", "A")}), "a.jpg");
  // The order shows which path was taken: a rewrite puts b.jpg first, an append in place would
  // have left a.jpg in front.
  ASSERT_EQ(save(zip, "", {bytesOut("b.jpg", "B"), bytesOut("a.jpg", "A")}), "b.jpg a.jpg");
  vfs::Unmount(d / "mnt");
  // The test holds its own reference to the backend, so the file can still be fetched after the
  // unmount.
  auto got = mem->get("/out.zip");
  ASSERT_TRUE(got.has_value());
  // The outside programs can't see the mount, so the archive is copied to the real disk for them.
  spitFile(d / "copy.zip", *got, 0644);
  EXPECT_EQ(listing(d / "copy.zip"), "b.jpg=B a.jpg=A");
  acceptedByReaders(d / "copy.zip");
#ifndef BRINDLEX_TEST_HOOKS
  // GTEST_SKIP returns from the test here, after the mounted case above has been checked.
  GTEST_SKIP() << "the read-only case needs the test hooks";
#else
  // A read-only archive (here its read-write open fails) is rewritten too.
  std::string local = d / "ro.zip";
  ASSERT_EQ(save(local, "", {bytesOut("a.jpg", "A")}), "a.jpg");
  vfs::testFailOp(1);
  EXPECT_EQ(save(local, "", {bytesOut("b.jpg", "B")}), "b.jpg");
  // Zero stops the failing, so the operations that follow run normally.
  vfs::testFailOp(0);
  EXPECT_EQ(listing(local), "b.jpg=B a.jpg=A");
#endif
}

// An entry over 4 GiB (from a sparse file) carries ZIP64 sizes, and the entry after it a ZIP64 offset.
TEST(ZipSink, EntryOver4GiB) {
  TempDir d;
  // 4,294,979,641 bytes, more than the 4,294,967,295 a 32-bit size field can hold. The cast comes
  // before the shift because 4 << 30 would overflow an int.
  const uint64_t kBig = (uint64_t(4) << 30) + 12345;
  std::filesystem::create_directories(d / "src");
  { std::ofstream(d / "src/big.jpg").put('x'); }
  // Extending the file leaves a hole that reads as zeros, so it takes little disk space where the
  // file system supports sparse files.
  std::filesystem::resize_file(d / "src/big.jpg", kBig);
  std::string zip = d / "big.zip";
  ASSERT_EQ(save(zip, "", {pathOut("big.jpg", d / "src/big.jpg"), bytesOut("after.txt", "after")}), "big.jpg after.txt");
  EXPECT_EQ(run({"unzip", "-tqq", zip}), "");
  auto r = runProgram({"python3", "-c", "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\nprint(z.getinfo('big.jpg').file_size, z.read('after.txt'))\n", zip},
                      std::chrono::minutes(2));
  ASSERT_TRUE(r.ok());
  // The size comes from the directory record, and after.txt can only be read if its offset was
  // understood. Python prints bytes as b'after'.
  EXPECT_EQ(r->out, std::to_string(kBig) + " b'after'\n");
}

#ifdef BRINDLEX_TEST_HOOKS

// The archive every fault test starts from: a few entries, one deflated.
std::string startArchive(const TempDir& d, const std::string& name) {
  std::string zip = d / name;
  std::vector<outFile> outs;
  for (int i = 0; i < 5; i++) outs.push_back(bytesOut("old" + std::to_string(i) + ".jpg", noise(3000, i)));
  outs.push_back(bytesOut("old.xmp", "<old/>"));
  // EXPECT and not ASSERT, because ASSERT can't be used in a function that returns a value.
  EXPECT_NE(save(zip, "", outs).substr(0, 5), "open:");
  return zip;
}

// Covers the three kinds of addition in one append: content from a file, content from memory, and
// a sidecar that replaces an old entry.
std::vector<outFile> newOnes(const TempDir& d) {
  spitFile(d / "src/new1.jpg", noise(200000, 77), 0644);
  return {pathOut("new1.jpg", d / "src/new1.jpg"), bytesOut("new2.jpg", noise(5000, 78)), bytesOut("old.xmp", "<new/>")};
}

TEST(ZipSinkFaults, EveryFailedOperationLeavesTheOldArchive) {
  TempDir d;
  const std::string zip = startArchive(d, "a.zip");
  const std::string before = slurp(zip);
  auto outs = newOnes(d);
  // Round k makes the k-th operation of close fail. The loop ends at the first k beyond the number
  // of operations close performs, so each of them has failed once by then.
  for (int64_t k = 1;; k++) {
    SCOPED_TRACE("failing operation " + std::to_string(k));
    // Every round starts from the same bytes, whatever the last one left.
    spitFile(zip, before, 0644);
    auto s = openZipSink(zip, "");
    ASSERT_TRUE(s.ok());
    for (const outFile& o : outs) ASSERT_TRUE((*s)->add(o).ok());
    // Armed only after the adds, so the failure falls within close.
    vfs::testFailOp(k);
    Status c = (*s)->close();
    // Read before the hook is set back and before the checks below touch any files.
    int64_t ops = vfs::testOpCount();
    vfs::testFailOp(0);
    EXPECT_FALSE(std::filesystem::exists(appendRecoveryPath(zip)));
    if (c.ok()) {
      // Close may succeed only if it ended before reaching operation k; an operation that failed
      // without being reported would show here.
      EXPECT_LT(ops, k);
      EXPECT_GT(k, 5);
      acceptedByReaders(zip);
      EXPECT_EQ(listing(zip), "old0.jpg=3000 old1.jpg=3000 old2.jpg=3000 old3.jpg=3000 old4.jpg=3000 new1.jpg=200000 new2.jpg=5000 old.xmp=<new/>");
      break;
    }
    EXPECT_TRUE(slurp(zip) == before);
    // Stops the loop if close never succeeds.
    ASSERT_LT(k, 200);
  }
}

TEST(ZipSinkFaults, KilledAppendIsMendedAtTheNextOpening) {
  TempDir d;
  const std::string zip = startArchive(d, "a.zip");
  const std::string before = slurp(zip);
  const std::string oldList = listing(zip);
  auto outs = newOnes(d);
  bool sawNew = false;
  for (int64_t k = 1;; k++) {
    SCOPED_TRACE("killed at operation " + std::to_string(k));
    spitFile(zip, before, 0644);
    // The child does the append and gets killed; the parent then looks at what is left on disk.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto s = openZipSink(zip, "");
      // _exit skips destructors. Otherwise the child's copy of the TempDir would delete the folder
      // the parent still needs.
      if (!s.ok()) _exit(3);
      for (const outFile& o : outs)
        if (!(*s)->add(o).ok()) _exit(3);
      vfs::testOnOp([k](int64_t n, std::string_view, std::string_view) {
        // SIGKILL can't be caught, so no cleanup code runs in the child, much as in a crash.
        if (n == k) ::kill(::getpid(), SIGKILL);
      });
      vfs::testFailOp(0);
      _exit((*s)->close().ok() ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // False when a signal ended the child. A normal exit means close took fewer than k operations,
    // so this is the last round. Exit codes 3 and 4 stand for a failure before and during close.
    bool finished = WIFEXITED(status);
    if (finished) {
      ASSERT_EQ(WEXITSTATUS(status), 0);
    }
    // The next opening mends what the kill left.
    auto s = openZipSink(zip, "");
    ASSERT_TRUE(s.ok()) << s.error().message();
    // Nothing is added, so any change to the file comes from the mending.
    ASSERT_TRUE((*s)->close().ok());
    EXPECT_FALSE(std::filesystem::exists(appendRecoveryPath(zip)));
    EXPECT_EQ(run({"unzip", "-tqq", zip}), "");
    std::string now = listing(zip);
    std::string all = "old0.jpg=3000 old1.jpg=3000 old2.jpg=3000 old3.jpg=3000 old4.jpg=3000 new1.jpg=200000 new2.jpg=5000 old.xmp=<new/>";
    // Only the full old list or the full new one will do, never a mixture.
    EXPECT_TRUE(now == oldList || now == all) << now;
    if (now == oldList) {
      EXPECT_TRUE(slurp(zip) == before);
    }
    sawNew |= now == all;
    if (finished) break;
    ASSERT_LT(k, 200);
  }
  EXPECT_TRUE(sawNew);
}

TEST(ZipSinkFaults, AppendReachingTheEntryLimitIsRefused) {
  TempDir d;
  std::string zip = d / "full.zip";
  {
    auto s = newZipSink(zip);
    ASSERT_TRUE(s.ok());
    // 65,533 entries and two more make 65,535, the value that marks ZIP64 in the 16-bit count.
    // With one more the total is 65,534, which still fits.
    for (int i = 0; i < 65533; i++) ASSERT_TRUE((*s)->add(bytesOut("f" + std::to_string(i) + ".jpg", "x")).ok());
    ASSERT_TRUE((*s)->close().ok());
  }
  const std::string before = slurp(zip);
  int64_t writes = 0;
  vfs::testOnOp([&](int64_t, std::string_view op, std::string_view path) {
    if (op == "write" && path == zip) writes++;
  });
  EXPECT_EQ(save(zip, "", {bytesOut("n1.jpg", "1"), bytesOut("n2.jpg", "2")}), "close: zip64: appending in place isn't supported");
  vfs::testOnOp(nullptr);
  // The refusal must come before the first write to the archive, not be undone afterwards.
  EXPECT_EQ(writes, 0);
  EXPECT_TRUE(slurp(zip) == before);
  // One fewer fits.
  EXPECT_EQ(save(zip, "", {bytesOut("n1.jpg", "1")}), "n1.jpg");
  EXPECT_EQ(run({"unzip", "-tqq", zip}), "");
}

TEST(ZipSinkFaults, PendingBytesPastTheBudgetSpill) {
  TempDir d;
  const std::string zip = startArchive(d, "a.zip");
  // The outputs take about 40,000 bytes each, so the first three already come to 120,003 and pass
  // this budget.
  setPendingBudgetForTest(100000);
  std::string spill;
  vfs::testOnOp([&](int64_t, std::string_view op, std::string_view path) {
    if (op == "write" && path.find("brindlex-zip-spill-") != std::string_view::npos) spill = path;
  });
  std::vector<outFile> outs;
  std::string want = "old0.jpg=3000 old1.jpg=3000 old2.jpg=3000 old3.jpg=3000 old4.jpg=3000 old.xmp=<old/>";
  for (int i = 0; i < 6; i++) {
    // Each output has its own size and seed, so content that got swapped or cut while spilled
    // would show in the listing or in the comparison below.
    outs.push_back(bytesOut("p" + std::to_string(i) + ".jpg", noise(40000 + i, 100 + i)));
    want += " p" + std::to_string(i) + ".jpg=" + std::to_string(40000 + i);
  }
  EXPECT_EQ(save(zip, "", outs), "p0.jpg p1.jpg p2.jpg p3.jpg p4.jpg p5.jpg");
  vfs::testOnOp(nullptr);
  setPendingBudgetForTest(0);
  EXPECT_NE(spill, "");
  // The spill file is gone once save has returned and its sink is destroyed.
  EXPECT_FALSE(std::filesystem::exists(spill));
  EXPECT_EQ(listing(zip), want);
  acceptedByReaders(zip);
  // The content is right, not only the sizes.
  auto in = LocalFileReader::open(zip);
  ASSERT_TRUE(in.ok());
  // The comma expression first writes the expected bytes and then yields their path as $2. Size
  // 40,005 and seed 105 are those of p5 in the loop, and the pipeline's exit status is that of
  // cmp.
  EXPECT_EQ(run({"sh", "-c", "unzip -p \"$1\" p5.jpg | cmp - \"$2\"", "sh", zip, (spitFile(d / "p5", noise(40005, 105), 0644), d / "p5")}), "");
}

#endif

}  // namespace
}  // namespace brindlex
