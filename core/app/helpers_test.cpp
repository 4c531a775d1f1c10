/*
 * Drives the helper archive code end to end: real zip files are built with command-line tools,
 * opened, and put through listing, unpacking, extracting, exporting and choosing a build. The
 * fixture gives each test a temporary folder, a settings folder inside it and a freshly made
 * archive, and clears the environment override on both sides. Most tests go through `helper`,
 * which runs the subcommand against temporary streams and returns its exit code and text. An
 * opened archive only views the bytes it came from, so the string holding them has to stay alive
 * and unchanged while the archive is in use.
 */
#include "core/app/helpers.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/app/helper_flags.h"
#include "core/library/test_tree.h"
#include "core/platform/platform.h"
#include "core/platform/settings_dir.h"
#include "internal/base/crypto.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/runner.h"
#include "internal/vfs/testhooks.h"

namespace brindlex {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Missing parent folders are created, and the mode is set with chmod after the write so that the
// umask can't change it. The stream is a temporary, closed at the end of its statement, so the
// content is on disk before chmod runs.
void spitFile(const std::string& p, const std::string& data, unsigned mode = 0644) {
  fs::create_directories(fs::path(p).parent_path());
  std::ofstream(p, std::ios::binary) << data;
  ::chmod(p.c_str(), mode);
}

// An unreadable file reads as "", so a missing file and an empty one look the same here; tests
// that care use pathExists.
std::string slurp(const std::string& p) { return readFile(p).valueOr(""); }

std::string hexSha(const std::string& s) {
  auto d = sha256(s);
  return hexEncode(d.data(), d.size());
}

// A program that can't be run marks the test failed but doesn't stop it: the caller gets a default
// RunResult. A nonzero exit code is not a failure here, so callers check exitCode themselves.
RunResult mustRun(const std::vector<std::string>& argv) {
  auto r = runProgram(argv, std::chrono::seconds(120));
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r.ok() ? *r : RunResult{};
}

// The folder name inside the archive, with a dash; the manifest's platform key has a slash, as in
// "linux/amd64".
std::string linuxDir() { return std::string("linux-") + archName(); }

// A helper archive as a build would make it, written by Info-ZIP's zip from
// a folder: the manifest, a README, the programs and their sources.
struct Made {
  // Archives opened from this string point into it, so a Made must outlive them and must not be
  // reassigned while they are used.
  std::string bytes;
  std::string mountProgram;  // content of this platform's brindlex-mount
  std::string mountSha;
  std::string staged;        // the folder it was made from
};

// With spoilDigest the manifest carries the digest of other text for this platform's program,
// while mountSha still holds the true one. The program's tail is random, so two calls give
// different digests and so different unpack folders.
Made makeArchive(const std::string& root, size_t programSize = 5000, bool spoilDigest = false) {
  Made m;
  m.staged = root + "/staged";
  // The whole folder is zipped, so files left by an earlier call with the same root would end up
  // in the new archive.
  fs::remove_all(m.staged);
  m.mountProgram = "#!/bin/sh\necho mount\n";
  while (m.mountProgram.size() < programSize) m.mountProgram += randomBytes(4096);
  // The loop adds blocks of 4096 bytes and overshoots: for 5000 the size goes from 21 to 4117 to
  // 8213 and is then cut back to 5000.
  m.mountProgram.resize(programSize);
  m.mountSha = hexSha(m.mountProgram);
  std::string winfsp = "MZ pretend windows program";
  spitFile(m.staged + "/bin/" + linuxDir() + "/brindlex-mount", m.mountProgram, 0755);
  spitFile(m.staged + "/bin/darwin-arm64/brindlex-mount", "darwin program", 0755);
  spitFile(m.staged + "/bin/windows-arm64/brindlex-winfsp.exe", winfsp, 0755);
  spitFile(m.staged + "/src/brindlex-mount/main.c", "int main(void) { return 0; }\n");
  spitFile(m.staged + "/src/brindlex-mount/LICENSE", "MIT\n");
  spitFile(m.staged + "/src/brindlex-winfsp/main.c", "int main(void) { return 1; }\n");
  spitFile(m.staged + "/README.txt", "The helpers of Brindlex.\n");
  // The winfsp helper is listed for Windows alone, which gives the tests a helper that exists in
  // the manifest but has no program for the platform they run on.
  Json manifest = {{"helpers",
                    Json::array({
                        {{"id", "mount"},
                         {"name", "brindlex-mount"},
                         {"version", "1.2.0"},
                         {"license", "MIT; loads macFUSE"},
                         {"source", "src/brindlex-mount"},
                         {"notes", "Mounts a library as a folder; needs macFUSE or FUSE-T."},
                         {"files",
                          {{platformKey(),
                            {{"path", "bin/" + linuxDir() + "/brindlex-mount"},
                             {"sha256", spoilDigest ? hexSha("something else") : m.mountSha}}},
                           {"darwin/arm64", {{"path", "bin/darwin-arm64/brindlex-mount"}, {"sha256", hexSha("darwin program")}}}}}},
                        {{"id", "winfsp"},
                         {"name", "brindlex-winfsp"},
                         {"version", "0.9"},
                         {"license", "GPL-3.0; loads WinFsp"},
                         {"source", "src/brindlex-winfsp"},
                         {"notes", "Mounts a library as a drive; needs WinFsp."},
                         {"files",
                          {{"windows/arm64", {{"path", "bin/windows-arm64/brindlex-winfsp.exe"}, {"sha256", hexSha(winfsp)}}}}}},
                    })}};
  spitFile(m.staged + "/manifest.json", manifest.dump(1));
  std::string out = root + "/made.zip";
  // zip adds to an archive that already exists, so the one from an earlier call has to go first.
  fs::remove(out);
  // The paths are passed as $1 and $2 (the extra "sh" fills $0), so they need no escaping. Zipping
  // "." from inside the folder keeps entry names relative to it.
  auto r = mustRun({"sh", "-c", "cd \"$1\" && zip -q -X -r \"$2\" .", "sh", m.staged, out});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  m.bytes = slurp(out);
  return m;
}

struct Printed {
  int code;
  std::string out, err;
};

// Takes over the stream: it is read from the start and then closed, so it can't be used
// afterwards. For a tmpfile the close also deletes the file.
std::string drain(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

Printed helper(const std::vector<std::string>& args, const Result<helperArchive>& archive) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  int code = helperMain(args, archive, out, err);
  // The members of a braced list are evaluated from left to right, and both streams are read after
  // helperMain has returned.
  return {code, drain(out), drain(err)};
}

// SetUp names the settings folder but doesn't create it, so a test can tell from its existence
// whether a command wrote settings.
class Helpers : public ::testing::Test {
 protected:
  void SetUp() override {
    // Redirecting the settings folder keeps saved choices and unpacked programs away from the real
    // ones of whoever runs the tests.
    cfg = tmp.path() + "/cfg";
    setDataDirForTest(cfg);
    made = makeArchive(tmp.path());
    ::unsetenv("BRINDLEX_HELPER_MOUNT");
  }
  void TearDown() override {
    setDataDirForTest("");
    ::unsetenv("BRINDLEX_HELPER_MOUNT");
  }
  // The result views made.bytes, so a test that replaces made has to call this again.
  Result<helperArchive> archive() { return openHelperArchive(made.bytes); }
  // An unpacked copy lives in a folder named after the id and the first 12 digits of its digest: a
  // sum starting ba7816bf8f01cfea gives "mount-ba7816bf8f01". A new version therefore gets a
  // folder of its own.
  std::string folder() { return helperBinDir() + "/mount-" + made.mountSha.substr(0, 12); }
  std::string target() { return folder() + "/brindlex-mount"; }

  TempDir tmp;
  std::string cfg;
  Made made;
};

// Besides the layout of the list, this fixes the order of precedence: command line, environment,
// saved choice, then the embedded program. A choice that names a missing file is reported as an
// error and does not fall through to the next source.
TEST_F(Helpers, ListShowsEachHelperAndWhichProgramRuns) {
  auto a = archive();
  ASSERT_TRUE(a.ok()) << a.error().message();
  const std::string head =
      "Helpers inside Brindlex (open source; kept as separate programs for their licences):\n\n"
      "brindlex-mount 1.2.0 (MIT; loads macFUSE) — Mounts a library as a folder; needs macFUSE or FUSE-T.\n";
  // The winfsp helper comes last in the manifest, so its line is followed directly by the closing
  // advice.
  const std::string tail =
      "    in use here: helper brindlex-winfsp isn't built for " + platformKey() +
      "\n\n"
      "Replace one with your own build: brindlex helper use ID PATH (reset: brindlex helper reset ID),\n"
      "or for one run: brindlex -helper ID=PATH …\n";
  // Finds the first "in use here" line, which belongs to the mount helper because it is listed
  // first, and returns it without its newline.
  auto mountLine = [&](const Printed& p) {
    auto at = p.out.find("    in use here: ");
    return at == std::string::npos ? "" : p.out.substr(at, p.out.find('\n', at) - at);
  };

  Printed p = helper({}, a);
  EXPECT_EQ(p.code, 0);
  // rfind with position 0 can match at the start alone, so this is a prefix test.
  EXPECT_EQ(p.out.rfind(head, 0), 0u) << p.out;
  // Platform keys are padded to 14 columns and followed by a space, and the digest is shortened to
  // its first 16 digits.
  EXPECT_NE(p.out.find(fmt::format("    {:<14} bin/{}/brindlex-mount  sha256 {}\n", platformKey(), linuxDir(),
                                   made.mountSha.substr(0, 16))),
            std::string::npos)
      << p.out;
  EXPECT_NE(p.out.find("    darwin/arm64   bin/darwin-arm64/brindlex-mount  sha256 "), std::string::npos) << p.out;
  EXPECT_NE(p.out.find("    source: src/brindlex-mount/ (brindlex helper extract DIR)\n"), std::string::npos);
  EXPECT_NE(p.out.find("brindlex-winfsp 0.9 (GPL-3.0; loads WinFsp) — Mounts a library as a drive; needs WinFsp.\n"
                       "    windows/arm64  bin/windows-arm64/brindlex-winfsp.exe  sha256 "),
            std::string::npos)
      << p.out;
  EXPECT_EQ(p.out.substr(p.out.size() - tail.size()), tail) << p.out;
  // Listing unpacks this platform's helper.
  EXPECT_EQ(mountLine(p), "    in use here: " + target() + " (inside Brindlex)");
  EXPECT_EQ(sumFile(target()), made.mountSha);
  // Words after "list" are ignored, and the output stays the same now that the program is already
  // unpacked.
  EXPECT_EQ(helper({"list", "ignored", "words"}, a).out, p.out);

  // Which program runs: the command line over the environment over a saved choice.
  std::string mine = tmp.path() + "/mine/brindlex-mount", env = tmp.path() + "/env-mount",
              cli = tmp.path() + "/cli-mount";
  for (auto& f : {mine, env, cli}) spitFile(f, "#!/bin/sh\n", 0755);
  ASSERT_EQ(helper({"use", "mount", mine}, a).code, 0);
  EXPECT_EQ(mountLine(helper({}, a)), "    in use here: " + mine + " (your own (brindlex helper use))");
  ::setenv("BRINDLEX_HELPER_MOUNT", env.c_str(), 1);
  // A path from the environment is described with the same words as one from the -helper flag.
  EXPECT_EQ(mountLine(helper({}, a)), "    in use here: " + env + " (given on the command line)");
  ::setenv("BRINDLEX_HELPER_MOUNT", (env + "-gone").c_str(), 1);
  // The saved build still exists at this point, yet the missing path from the environment is what
  // gets reported.
  EXPECT_EQ(mountLine(helper({}, a)), "    in use here: helper mount: " + env + "-gone not found");
  ::unsetenv("BRINDLEX_HELPER_MOUNT");
  fs::remove(mine);
  EXPECT_EQ(mountLine(helper({}, a)), "    in use here: helper mount: " + mine +
                                          " (set with brindlex helper use) not found; brindlex helper reset mount");
  // The saved build is put back so that all three candidates exist when the child runs; its result
  // then shows precedence and not just the lack of a rival.
  spitFile(mine, "#!/bin/sh\n", 0755);
  ::setenv("BRINDLEX_HELPER_MOUNT", env.c_str(), 1);
  // A command-line choice lasts for the process: it is made in a child.
  pid_t kid = ::fork();
  ASSERT_GE(kid, 0);
  // A failed expectation in the child would not reach the parent, so the result travels as an exit
  // code. _exit skips destructors and exit handlers, which leaves the parent's temporary folder
  // alone.
  if (kid == 0) {
    takeHelperFlag({"brindlex", "-helper", "mount=" + cli});
    ::_exit(mountLine(helper({}, a)) == "    in use here: " + cli + " (given on the command line)" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(kid, &status, 0), kid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(Helpers, ArchiveWithoutManifestOrNotAZip) {
  auto notZip = openHelperArchive("certainly not a zip archive, though long enough");
  ASSERT_FALSE(notZip.ok());
  EXPECT_NE(notZip.error().message().find("zip: not a valid zip file"), std::string::npos);
  // Listing with an archive that couldn't be opened still exits with 0: the reason takes the place
  // of the list, and the advice on using your own build follows.
  Printed p = helper({"list"}, notZip);
  EXPECT_EQ(p.code, 0);
  EXPECT_EQ(p.out, notZip.error().message() +
                       "\nReplace one with your own build: brindlex helper use ID PATH (reset: brindlex helper reset ID),\n"
                       "or for one run: brindlex -helper ID=PATH …\n");
  // The staged folder is zipped again without its manifest, so this archive is a valid zip that is
  // refused for lack of manifest.json.
  fs::remove(made.staged + "/manifest.json");
  std::string bare = tmp.path() + "/bare.zip";
  ASSERT_EQ(mustRun({"sh", "-c", "cd \"$1\" && zip -q -X -r \"$2\" .", "sh", made.staged, bare}).exitCode, 0);
  std::string bytes = slurp(bare);
  EXPECT_FALSE(openHelperArchive(bytes).ok());
}

TEST_F(Helpers, UnpackChecksReusesAndCleans) {
  auto a = archive();
  ASSERT_TRUE(a.ok());
  auto p = unpackHelper(a, "mount", helperBinDir());
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_EQ(*p, target());
  // An outside tool confirms the digest, so the check doesn't rest on the project's own SHA-256.
  // Its output starts with the 64 digits, followed by the file name.
  auto sum = mustRun({"sha256sum", *p});
  EXPECT_EQ(sum.out.substr(0, 64), made.mountSha);
  struct stat st {};
  ASSERT_EQ(::stat(p->c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  EXPECT_EQ(testing::modeOf(folder()), 0700u);

  // A second call writes nothing and touches no other folder.
  const std::string old = helperBinDir() + "/mount-0123456789ab", oldHelpers = cfg + "/helpers/mount-old",
                    mine = helperBinDir() + "/mount-mybuild", given = cfg + "/helpers/mount-given",
                    other = helperBinDir() + "/winfsp-0123456789ab", lookalike = helperBinDir() + "/mountain";
  // Six neighbours are planted: two stale copies, two that are later marked as chosen, one of
  // another helper, and "mountain", which shares the letters of the id but not its dash.
  for (auto& d : {old, oldHelpers, mine, given, other, lookalike}) spitFile(d + "/brindlex-mount", "x", 0755);
  auto before = fs::last_write_time(*p);
  // The inode shows a file replaced by rename and the modification time shows one rewritten in
  // place, so the two together prove that the copy was reused.
  ino_t ino = st.st_ino;
  auto again = unpackHelper(a, "mount", helperBinDir());
  ASSERT_TRUE(again.ok());
  ASSERT_EQ(::stat(p->c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, ino);
  EXPECT_EQ(fs::last_write_time(*p), before);
  // Even the stale copies survive here, because cleaning goes with writing a new copy and not with
  // reusing one.
  for (auto& d : {old, oldHelpers, mine, given, other, lookalike}) EXPECT_TRUE(pathExists(d)) << d;

  // A target changed on disk is written again, and the id's other folders
  // go, except those holding a build the user chose.
  spitFile(*p, "tampered", 0755);
  // One build is protected by the saved choices and the other by the environment. Both must
  // survive, although the environment wins when a program is picked.
  ASSERT_TRUE(saveHelperChoices({{"mount", mine + "/brindlex-mount"}}).ok());
  ::setenv("BRINDLEX_HELPER_MOUNT", (given + "/brindlex-mount").c_str(), 1);
  auto third = unpackHelper(a, "mount", helperBinDir());
  ASSERT_TRUE(third.ok()) << third.error().message();
  EXPECT_EQ(sumFile(*third), made.mountSha);
  EXPECT_FALSE(pathExists(old));
  EXPECT_FALSE(pathExists(oldHelpers));
  for (auto& d : {mine, given, other, lookalike}) EXPECT_TRUE(pathExists(d)) << d;
  // Listing the folder shows that no temporary file stays beside the program.
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(folder())) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"brindlex-mount"});

  // The other roads out.
  auto none = unpackHelper(a, "nope\x01", helperBinDir());
  // The unknown id is quoted in the message with its control character escaped, so it can't reach
  // a terminal raw.
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "no helper \"nope\\x01\" inside Brindlex");
  auto win = unpackHelper(a, "winfsp", helperBinDir());
  ASSERT_FALSE(win.ok());
  EXPECT_EQ(win.error().message(), "helper brindlex-winfsp isn't built for " + platformKey());
  // A failed archive is passed in as it is, and its own error comes back unchanged.
  auto absent = unpackHelper(Result<helperArchive>(Error("no archive here")), "mount", helperBinDir());
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error().message(), "no archive here");
}

TEST_F(Helpers, EntryNotMatchingItsManifestLeavesNoFile) {
  Made spoiled = makeArchive(tmp.path(), 5000, true);
  auto a = openHelperArchive(spoiled.bytes);
  ASSERT_TRUE(a.ok());
  auto p = unpackHelper(a, "mount", helperBinDir());
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().message(), "helper brindlex-mount: the copy inside Brindlex doesn't match its manifest");
  // The folder is named after the digest in the manifest, not that of the actual content. It is
  // created before the check, so it remains, but empty.
  std::string dir = helperBinDir() + "/mount-" + hexSha("something else").substr(0, 12);
  ASSERT_TRUE(pathExists(dir));
  EXPECT_TRUE(fs::is_empty(dir));
  // No choice is set, so helperPath gets as far as the embedded copy and must hand on the same
  // error.
  auto path = helperPath(a, "mount", "brindlex-mount");
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error().message(), p.error().message());
}

#ifdef BRINDLEX_TEST_HOOKS
// A failure at any step of an unpack is returned and leaves no file behind.
TEST_F(Helpers, UnpackFailuresLeaveNoFile) {
  auto a = archive();
  ASSERT_TRUE(a.ok());
  int steps = 0;
  // A run without failures counts the file operations of one unpack; the loop then repeats the
  // unpack with the failure placed at operation 1, 2 and so on up to that count.
  vfs::testFailOp(0);
  ASSERT_TRUE(unpackHelper(a, "mount", helperBinDir()).ok());
  steps = int(vfs::testOpCount());
  ASSERT_GE(steps, 5);
  for (int k = 1; k <= steps; k++) {
    SCOPED_TRACE(k);
    // Without an empty start a matching copy could be reused, and the steps that write would not
    // be reached.
    fs::remove_all(helperBinDir());
    vfs::testFailOp(k);
    auto p = unpackHelper(a, "mount", helperBinDir());
    // The hook is turned off before anything is checked, so the checks' own file access can't trip
    // it.
    vfs::testFailOp(0);
    ASSERT_FALSE(p.ok());
    EXPECT_NE(p.error().message().find("input/output error"), std::string::npos) << p.error().message();
    // An early failure may come before the folder exists; a later one may leave the folder, but
    // nothing in it.
    EXPECT_TRUE(!pathExists(folder()) || fs::is_empty(folder()));
  }
}
#endif

// Processes unpacking at the same time (the program and `helper list`) each
// end with a whole, matching program.
TEST_F(Helpers, TwoProcessesUnpackingAtOnce) {
  // Six MiB make each write last long enough for the two processes to overlap. made is replaced
  // before archive() is called, so the view and the expected digest both belong to the new
  // content.
  made = makeArchive(tmp.path(), 6 << 20);
  auto a = archive();
  ASSERT_TRUE(a.ok());
  // Whether the processes collide is a matter of timing, so the race is run twelve times, each
  // from an empty folder.
  for (int round = 0; round < 12; round++) {
    SCOPED_TRACE(round);
    fs::remove_all(helperBinDir());
    pid_t kids[2];
    // Both children are started before either is waited for; waiting inside this loop would run
    // them one after the other.
    for (pid_t& k : kids) {
      k = ::fork();
      ASSERT_GE(k, 0);
      if (k == 0) {
        auto p = unpackHelper(a, "mount", helperBinDir());
        ::_exit(p.ok() && sumFile(*p) == made.mountSha ? 0 : 1);
      }
    }
    for (pid_t k : kids) {
      int status = 0;
      ASSERT_EQ(::waitpid(k, &status, 0), k);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(sumFile(target()), made.mountSha);
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(folder())) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"brindlex-mount"});
  }
}

// Modes of the files below root, by relative path.
std::map<std::string, unsigned> modes(const std::string& root) {
  std::map<std::string, unsigned> m;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    // The mask drops the file type and keeps the permission, set-id and sticky bits. Folders are
    // recorded too, and lstat reports a link itself rather than its target.
    m[fs::relative(e.path(), root).string()] = st.st_mode & 07777;
  }
  return m;
}

TEST_F(Helpers, ExtractEqualsUnzip) {
  auto a = archive();
  ASSERT_TRUE(a.ok());
  std::string ours = tmp.path() + "/ours", theirs = tmp.path() + "/theirs";
  Printed p = helper({"extract", ours}, a);
  ASSERT_EQ(p.code, 0) << p.err;
  // The eight are three programs, two sources, a licence, the README and the manifest; folder
  // entries in the zip are not counted.
  EXPECT_EQ(p.out, "8 files in " + ours + " (executables, complete source, licences, manifest.json)\n");
  std::string zipPath = tmp.path() + "/made.zip";
  ASSERT_EQ(mustRun({"unzip", "-q", "-d", theirs, zipPath}).exitCode, 0);
  // diff compares names and contents but not permissions, which is why the modes are compared
  // separately below.
  auto diff = mustRun({"diff", "-r", ours, theirs});
  EXPECT_EQ(diff.exitCode, 0) << diff.out;
  auto m = modes(ours);
  EXPECT_EQ(m, modes(theirs));
  EXPECT_EQ(m["bin/" + linuxDir() + "/brindlex-mount"], 0755u);
  EXPECT_EQ(m["README.txt"], 0644u);

  // An entry without Unix permissions is executable when named .exe.
  std::string plain = tmp.path() + "/plain.zip";
  ASSERT_EQ(mustRun({"python3", "-c",
                     "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w')\n"
                     "z.writestr('manifest.json', '{}')\nz.writestr('w/prog.exe', 'MZ')\nz.close()\n",
                     plain})
                .exitCode,
            0);
  std::string bytes = slurp(plain);
  // A manifest of "{}" has no "helpers" list and still opens.
  auto z = openHelperArchive(bytes);
  ASSERT_TRUE(z.ok()) << z.error().message();
  ASSERT_EQ(helper({"extract", tmp.path() + "/plain"}, z).code, 0);
  EXPECT_EQ(testing::modeOf(tmp.path() + "/plain/w/prog.exe"), 0755u);
  EXPECT_EQ(testing::modeOf(tmp.path() + "/plain/manifest.json"), 0644u);
}

// Extraction goes entry by entry and stops at the first path that would leave the target: files
// written before it stay, and those after it are not written.
TEST_F(Helpers, ExtractStopsAtAnUnsafePath) {
  std::string evil = tmp.path() + "/evil.zip";
  auto r = mustRun({"python3", "-c",
                    "import sys, zipfile\n"
                    "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
                    "z.writestr('manifest.json', '{\"helpers\": []}')\n"
                    "z.writestr('ok/first.txt', 'first')\n"
                    "z.writestr('ok/../../evil.txt', 'evil')\n"
                    "z.writestr('later.txt', 'later')\n"
                    "z.close()\n",
                    evil});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string bytes = slurp(evil);
  auto a = openHelperArchive(bytes);
  ASSERT_TRUE(a.ok()) << a.error().message();
  // The target is two levels deep so that an escape would land inside the temporary folder: from
  // out/x, "ok/../../evil.txt" leads to out/evil.txt, which is checked below.
  std::string dir = tmp.path() + "/out/x";
  Printed p = helper({"extract", dir}, a);
  EXPECT_EQ(p.code, 1);
  EXPECT_EQ(p.err, "unsafe path in the zip: ok/../../evil.txt\n");
  EXPECT_EQ(slurp(dir + "/ok/first.txt"), "first");
  EXPECT_FALSE(pathExists(tmp.path() + "/out/evil.txt"));
  EXPECT_FALSE(pathExists(dir + "/later.txt"));
  // An absolute path, the parent folder itself and a path that starts by going up are each refused
  // with the name as stored.
  for (const char* name : {"/etc/evil", "..", "../x"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(mustRun({"python3", "-c",
                       "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w')\n"
                       "z.writestr(zipfile.ZipInfo(sys.argv[2]), 'x')\nz.close()\n",
                       evil, name})
                  .exitCode,
              0);
    std::string b = slurp(evil);
    // These archives have no manifest, so openHelperArchive would refuse them; the zip is opened
    // directly and extractZip called on it.
    auto z = zip::Archive::open(b);
    ASSERT_TRUE(z.ok());
    auto n = extractZip(*z, dir);
    ASSERT_FALSE(n.status.ok());
    EXPECT_EQ(n.status.error().message(), std::string("unsafe path in the zip: ") + name);
  }
}

TEST_F(Helpers, ZipWritesTheWholeArchive) {
  auto a = archive();
  ASSERT_TRUE(a.ok());
  std::string out = tmp.path() + "/exported.zip";
  Printed p = helper({"zip", out}, a);
  ASSERT_EQ(p.code, 0) << p.err;
  EXPECT_EQ(p.out, out + " (" + std::to_string(made.bytes.size()) + " bytes)\n");
  // The export is the embedded archive byte for byte, not a repacked one.
  EXPECT_EQ(slurp(out), made.bytes);
  EXPECT_EQ(testing::modeOf(out), 0644u);
  EXPECT_EQ(mustRun({"unzip", "-t", "-q", out}).exitCode, 0);
  // A missing parent folder is not created; the command fails and names the path.
  Printed bad = helper({"zip", tmp.path() + "/no/such/folder/x.zip"}, a);
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.err.find("no/such/folder/x.zip"), std::string::npos);
}

TEST_F(Helpers, UseAndReset) {
  auto a = archive();
  std::string own = tmp.path() + "/builds/brindlex-mount";
  spitFile(own, "#!/bin/sh\n", 0755);
  std::string was = fs::current_path();
  // The working folder is changed to show that a relative path is saved as a full one, with the
  // "./" gone. It belongs to the whole process, so it is restored before the first ASSERT, which
  // could leave the test early.
  fs::current_path(tmp.path() + "/builds");
  Printed p = helper({"use", "mount", "./brindlex-mount"}, a);
  Printed missing = helper({"use", "mount", "gone/brindlex-mount"}, a);
  fs::current_path(was);
  ASSERT_EQ(p.code, 0) << p.err;
  EXPECT_EQ(p.out, "helper mount: Brindlex now runs " + own + "\n");
  // The failed second command has left no trace: the file holds just the first choice.
  EXPECT_EQ(slurp(helpersConfPath()), "{\n \"mount\": \"" + own + "\"\n}\n");
  EXPECT_EQ(testing::modeOf(helpersConfPath()), 0600u);
  EXPECT_EQ(testing::modeOf(cfg), 0700u);
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, "gone/brindlex-mount: not found\n");
  EXPECT_EQ(loadHelperChoices(), (std::map<std::string, std::string>{{"mount", own}}));
  // The id is not checked against the manifest, and no archive is needed.
  Printed other = helper({"use", "anything", own}, Result<helperArchive>(Error("no archive")));
  EXPECT_EQ(other.code, 0);
  Printed reset = helper({"reset", "mount"}, a);
  EXPECT_EQ(reset.code, 0);
  EXPECT_EQ(reset.out, "helper mount: back to the one inside Brindlex\n");
  // Resetting one id leaves the others in place; once the last is gone the file stays, holding an
  // empty object.
  EXPECT_EQ(slurp(helpersConfPath()), "{\n \"anything\": \"" + own + "\"\n}\n");
  EXPECT_EQ(helper({"reset", "anything"}, a).code, 0);
  EXPECT_EQ(slurp(helpersConfPath()), "{}\n");
  // An unreadable file is an empty map.
  spitFile(helpersConfPath(), "{not json");
  EXPECT_TRUE(loadHelperChoices().empty());
}

#ifdef BRINDLEX_TEST_HOOKS
TEST_F(Helpers, FailedSaveKeepsTheChoices) {
  std::string own = tmp.path() + "/brindlex-mount";
  spitFile(own, "x", 0755);
  ASSERT_EQ(helper({"use", "mount", own}, archive()).code, 0);
  std::string before = slurp(helpersConfPath());
  // The save is made to fail at its sync step. The old file must still be whole afterwards, so a
  // failed reset loses no choice.
  testFailWriteAtomic("sync");
  Printed p = helper({"reset", "mount"}, archive());
  testFailWriteAtomic("");
  EXPECT_EQ(p.code, 1);
  EXPECT_NE(p.err.find("input/output error"), std::string::npos) << p.err;
  EXPECT_EQ(slurp(helpersConfPath()), before);
}
#endif

TEST_F(Helpers, WrongArgumentsGiveTheUsage) {
  auto a = archive();
  // Wrong counts of words and unknown commands are treated alike. An empty word counts as an
  // unknown command, whereas no words at all means "list".
  const std::vector<std::vector<std::string>> cases = {
      {"extract"}, {"extract", "a", "b"}, {"zip"}, {"zip", "a", "b"}, {"use", "mount"},
      {"use", "a", "b", "c"}, {"reset"}, {"reset", "a", "b"}, {"frob"}, {""},
  };
  for (auto& args : cases) {
    Printed p = helper(args, a);
    EXPECT_EQ(p.code, 2) << args[0];
    EXPECT_EQ(p.err, "Usage: brindlex helper [list | extract DIR | zip FILE | use ID PATH | reset ID]\n");
    EXPECT_EQ(p.out, "");
  }
  // A usage error must come before anything is written, so not even the settings folder appears.
  EXPECT_FALSE(pathExists(cfg));
}

TEST(HelperSums, SumFile) {
  TempDir t;
  spitFile(t.path() + "/f", "abc");
  EXPECT_EQ(sumFile(t.path() + "/f"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sumFile(t.path() + "/missing"), "");
  // A folder exists but has no content to read, and gives "" just as a missing file does.
  EXPECT_EQ(sumFile(t.path()), "");
}

}  // namespace
}  // namespace brindlex
