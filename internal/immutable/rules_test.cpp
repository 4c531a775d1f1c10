// The rules of protected folders on trees made in the test, read through the
// real file layer, with git's own matcher as the oracle for single patterns.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/base/runner.h"
#include "internal/immutable/immutable.h"
#include "internal/vfs/memfs_testing.h"
#include "internal/vfs/vfs.h"

namespace brindlex::immutable {
namespace {

namespace fsys = std::filesystem;
using vfs::testing::TempDir;

// Binds the Checker to the real vfs functions. Marked stays empty, so no path counts as a
// temporary of the program. Errors are passed on, since readRules takes a failed Stat as the end
// of the numbered sequence.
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
  return fs;
}

void put(const std::string& path, const std::string& data = "x") {
  fsys::create_directories(fsys::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

struct Case {
  const char* name;
  std::vector<std::pair<std::string, std::string>> rules;  // rules file (relative) -> content
  std::vector<std::string> dirs, files;
  std::vector<std::pair<std::string, std::string>> expect;  // path -> rules file protecting it, "" when free
};

TEST(Rules, ProtectedOnTrees) {
  const std::vector<Case> cases = {
      {"empty rules file", {{".immutable", ""}}, {"d/e"}, {"a.jpg", "d/e/f.txt"},
       {{"a.jpg", ".immutable"}, {"d", ".immutable"}, {"d/e/f.txt", ".immutable"}, {".immutable", ".immutable"}}},
      {"only comments and a directive", {{".immutable", "# nothing\n#! brindlex: immutable-mode\n\n"}}, {}, {"a.png"},
       {{"a.png", ".immutable"}}},
      {"negation", {{".immutable", "*.jpg\n!keep.jpg\n"}}, {}, {"a.jpg", "d/b.jpg", "keep.jpg", "d/keep.jpg", "a.png"},
       {{"a.jpg", ".immutable"}, {"d/b.jpg", ".immutable"}, {"keep.jpg", ""}, {"d/keep.jpg", ""}, {"a.png", ""}}},
      {"folder only", {{".immutable", "raw/\n"}}, {"raw", "d/raw"}, {"raw/x.nef", "d/raw/y.nef", "f/raw"},
       {{"raw", ".immutable"}, {"raw/x.nef", ".immutable"}, {"d/raw/y.nef", ".immutable"}, {"f/raw", ""}}},
      {"anchored", {{".immutable", "/top.jpg\na/b.jpg\n"}}, {}, {"top.jpg", "sub/top.jpg", "a/b.jpg", "z/a/b.jpg"},
       {{"top.jpg", ".immutable"}, {"sub/top.jpg", ""}, {"a/b.jpg", ".immutable"}, {"z/a/b.jpg", ""}}},
      {"any depth", {{".immutable", "**/x/y.jpg\n"}}, {}, {"x/y.jpg", "q/r/x/y.jpg", "x/z.jpg", "y.jpg"},
       {{"x/y.jpg", ".immutable"}, {"q/r/x/y.jpg", ".immutable"}, {"x/z.jpg", ""}, {"y.jpg", ""}}},
      {"letters outside ASCII", {{".immutable", "Café/\n"}}, {}, {"Café/1.jpg", "Cafe/1.jpg"},
       {{"Café", ".immutable"}, {"Café/1.jpg", ".immutable"}, {"Cafe/1.jpg", ""}}},
      {"one character is one letter", {{".immutable", "Caf?/\n"}}, {}, {"Café/1.jpg", "Caféé/1.jpg"},
       {{"Café/1.jpg", ".immutable"}, {"Caféé/1.jpg", ""}}},
      {"inner rules override outer", {{".immutable", "*\n"}, {"in/.immutable", "!*.tmp\n"}}, {}, {"a.tmp", "in/b.tmp", "in/c.jpg"},
       {{"a.tmp", ".immutable"}, {"in/b.tmp", ""}, {"in/c.jpg", ".immutable"}}},
      {"newest of the numbered sequence", {{".immutable", ""}, {".immutable1", "*.png\n"}, {".immutable2", "*.jpg\n"}}, {},
       {"a.jpg", "a.png"}, {{"a.jpg", ".immutable2"}, {"a.png", ""}, {".immutable1", ".immutable1"}}},
      {"a broken sequence", {{".immutable", "*.jpg\n"}, {".immutable2", "*.png\n"}}, {}, {"a.jpg", "a.png"},
       {{"a.jpg", ".immutable"}, {"a.png", ""}}},
      {"numbered files without the base", {{".immutable1", ""}}, {}, {"a.jpg"}, {{"a.jpg", ""}, {".immutable1", ".immutable1"}}},
      {"the metadata folder", {{".immutable", "*\n"}}, {}, {".brindlex/state.json", "d/.brindlex/x.xmp", "d/a.jpg"},
       {{".brindlex/state.json", ""}, {"d/.brindlex/x.xmp", ""}, {"d/a.jpg", ".immutable"}}},
      {"a backslash in a name", {{".immutable", "a\\\\b.jpg\n"}}, {}, {"a\\b.jpg", "ab.jpg", "a/b.jpg"},
       {{"a\\b.jpg", ".immutable"}, {"ab.jpg", ""}, {"a/b.jpg", ""}}},
      {"a quoted character", {{".immutable", "\\#x\n\\!y\nz\\*\n"}}, {}, {"#x", "!y", "z*", "zz"},
       {{"#x", ".immutable"}, {"!y", ".immutable"}, {"z*", ".immutable"}, {"zz", ""}}},
      {"trailing blanks", {{".immutable", "a.jpg  \nb\\ \n"}}, {}, {"a.jpg", "b ", "b"},
       {{"a.jpg", ".immutable"}, {"b ", ".immutable"}, {"b", ""}}},
      {"a bad pattern drops only its line", {{".immutable", "[z-a]\n*.png\r\n"}}, {}, {"a.png", "z"},
       {{"a.png", ".immutable"}, {"z", ""}}},
      {"only bad patterns protect all", {{".immutable", "[z-a]\n"}}, {}, {"a.png"}, {{"a.png", ".immutable"}}},
      {"classes", {{".immutable", "[a-c]*.jpg\n[!x]?.png\n"}}, {}, {"b1.jpg", "d1.jpg", "y1.png", "x1.png"},
       {{"b1.jpg", ".immutable"}, {"d1.jpg", ""}, {"y1.png", ".immutable"}, {"x1.png", ""}}},
      {"everything inside", {{".immutable", "a/**\n"}}, {"a"}, {"a/b/c.jpg", "b.jpg"},
       {{"a", ""}, {"a/b/c.jpg", ".immutable"}, {"b.jpg", ""}}},
      // Linux names need not be UTF-8; such a byte still counts as a letter.
      {"a name that is no UTF-8", {{".immutable", "*.jpg\nCaf?.png\n"}}, {}, {"Caf\xe9.jpg", "Caf\xe9.png"},
       {{"Caf\xe9.jpg", ".immutable"}, {"Caf\xe9.png", ".immutable"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The Checker also looks at the folders above this one, up to the root, so the paths expected
    // to be free are so only while none of those has a rules file that covers them.
    TempDir t;
    for (const auto& d : c.dirs) fsys::create_directories(t / d);
    for (const auto& f : c.files) put(t / f);
    // Written before the Checker exists, since it keeps what it has read about a folder for 5 s by
    // default.
    for (const auto& [f, content] : c.rules) put(t / f, content);
    Checker ch(layerFS());
    for (const auto& [p, by] : c.expect) {
      SCOPED_TRACE(p);
      // The real kind of the path goes in, because "raw/" must cover the folder "raw" and not the
      // file "f/raw".
      Checker::Protection got = ch.Protected(t / p, fsys::is_directory(t / p));
      EXPECT_EQ(got.isProtected, !by.empty());
      // For a free path Protected leaves rulesFile empty; otherwise the full path is expected, so
      // the right file among several must be named.
      EXPECT_EQ(got.rulesFile, by.empty() ? "" : t / by);
    }
  }
}

TEST(Rules, ParseAndTranslate) {
  EXPECT_TRUE(IsRulesFile(".immutable"));
  for (const char* yes : {".immutable1", ".immutable007", ".immutable-1", ".immutable+2"}) EXPECT_TRUE(IsRulesFile(yes)) << yes;
  for (const char* no : {".immutable-", ".immutablex", ".immutable1a", "immutable", ".immutable 1", "a.immutable"})
    EXPECT_FALSE(IsRulesFile(no)) << no;

  // These compare the text of the expression, so a rewrite of globRE that matches the same paths
  // can still fail here.
  EXPECT_EQ(globRE("*.jpg"), "[^/]*\\.jpg");
  EXPECT_EQ(globRE("**/x"), "(?:.*/)?x");
  EXPECT_EQ(globRE("a/**"), "a/.*");
  EXPECT_EQ(globRE("a**b"), "a.*b");
  // The backslash doesn't quote the "]": it becomes a member of the class, which the bracket
  // closes.
  EXPECT_EQ(globRE("[!a\\]"), "[^a\\\\]");
  EXPECT_EQ(globRE("[ab"), "\\[ab");

  // The directive is split at any run of blanks, and the unknown word "other" is passed over.
  Rules r = Parse("/p", ".immutable", "#!  brindlex:  other   immutable-mode \n!/raw/\n");
  EXPECT_TRUE(r.Mode);
  // The directive line is no rule, so only "!/raw/" counts. Its "!" and both slashes turn into
  // flags, leaving the pattern "raw".
  ASSERT_EQ(r.rules.size(), 1u);
  EXPECT_TRUE(r.rules[0].neg && r.rules[0].dirOnly && r.rules[0].anchored);
  EXPECT_EQ(r.decide("raw", true), -1);
  // The folder-only rule gives 0 for a file named "raw". Next, "x/raw" gives 0 because the
  // anchored rule is tried on "x" and "x/raw", not on "raw" alone.
  EXPECT_EQ(r.decide("raw", false), 0);
  EXPECT_EQ(r.decide("x/raw", true), 0);
  for (const char* other : {"#! other: immutable-mode", "# brindlex: immutable-mode", "#! brindlex: immutable-modes"})
    EXPECT_FALSE(Parse("/p", ".immutable", other).Mode) << other;
}

// An unreadable rules file protects everything below its folder.
TEST(Rules, UnreadableRulesFileProtectsAll) {
  TempDir t;
  // Read properly, this line would free "a.jpg", so a protected "a.jpg" shows that the fallback
  // for unreadable content was taken.
  put(t / ".immutable", "!*\n");
  put(t / "a.jpg");
  FS fs = layerFS();
  fs.ReadFile = [](const std::string& p) -> Result<std::string> {
    return pathError("open", p, Error("permission denied", ErrKind::Permission));
  };
  Checker ch(fs);
  EXPECT_TRUE(ch.Protected(t / "a.jpg", false).isProtected);
  // The counter-check: with a working ReadFile the same tree is free. It takes a new Checker, as
  // the first one has cached the fallback.
  EXPECT_FALSE(Checker(layerFS()).Protected(t / "a.jpg", false).isProtected);
}

TEST(Rules, ModeAsksTheOutermostDirective) {
  TempDir t;
  fsys::create_directories(t / "a/b/c");
  put(t / "a/.immutable", "#! brindlex: immutable-mode\n!*\n");
  // Without a pattern this file protects everything below it, but Mode looks at the directive
  // alone.
  put(t / "a/b/.immutable", "#! brindlex: immutable-mode\n");
  Checker ch(layerFS());
  // Mode cleans the path, so the trailing slash of "a/b/c/" changes nothing; "a" is in the list
  // because a folder's own rules count for it.
  for (const char* f : {"a", "a/b", "a/b/c/"}) {
    Checker::ModeAnswer m = ch.Mode(t / f);
    EXPECT_TRUE(m.immutable) << f;
    // chain puts the outermost file first, so the one in "a" is named even for "a/b", which has a
    // directive of its own.
    EXPECT_EQ(m.rulesFile, t / "a/.immutable") << f;
  }
  EXPECT_FALSE(ch.Mode(t.path()).immutable);
}

// git's matcher as the oracle: one pattern line in a .gitignore, the paths
// that git reports ignored against those the rules protect.
TEST(Rules, SinglePatternsAgreeWithGit) {
  if (lookPath("git").empty()) GTEST_SKIP() << "git is not installed";
  const std::vector<std::string> lines = {"*.jpg", "raw/", "/top.jpg", "a/b.jpg", "**/x/y.jpg", "Café/", "a/**",
                                          "**/raw", "?.jpg", "[a-c]*.png", "[!a]*.png", "img_??.jpg", "x*/",
                                          "sub/*.png", "\\#hash", "sp\\ ", "*", "deep", "d*p/c.png"};
  const std::vector<std::string> dirs = {"raw", "sub/raw", "sub/deep", "Café", "Cafe", "a", "q/x", "x", "xa"};
  const std::vector<std::string> files = {"top.jpg", "sub/top.jpg", "a/b.jpg", "p/a/b.jpg", "x/y.jpg", "q/x/y.jpg",
                                          "raw/f.nef", "f/raw", "sub/raw/g.nef", "Café/1.jpg", "Cafe/1.jpg",
                                          "a/c/d.png", "b.jpg", "bb.jpg", "b.png", "c.png", "sub/c.png",
                                          "sub/deep/c.png", "#hash", "sp ", "img_01.jpg", "img_1.jpg", "xa/k.txt",
                                          "deep"};
  std::vector<std::string> paths = dirs;
  paths.insert(paths.end(), files.begin(), files.end());
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    TempDir t;
    std::string repo = t / "repo";
    for (const auto& d : dirs) fsys::create_directories(repo + "/" + d);
    for (const auto& f : files) put(repo + "/" + f);
    auto init = runProgram({"git", "init", "-q", repo}, std::chrono::seconds(30));
    ASSERT_TRUE(init.ok() && init->exitCode == 0);
    put(repo + "/.gitignore", line + "\n");
    std::string in;
    // A NUL ends each name, as -z asks, so blanks and letters outside ASCII need no quoting in
    // either direction.
    for (const auto& p : paths) in += p + '\0';
    // --no-index makes git judge by the patterns alone, without regard to the files it tracks.
    auto out = runProgram({"git", "-C", repo, "check-ignore", "--no-index", "-z", "--stdin"}, std::chrono::seconds(30), in);
    // The exit code isn't compared with 0: check-ignore exits with 1 when no path is ignored,
    // which is a valid result here.
    ASSERT_TRUE(out.ok());
    std::set<std::string> ignored;
    for (size_t i = 0, j; i < out->out.size(); i = j + 1) {
      j = out->out.find('\0', i);
      if (j == std::string::npos) j = out->out.size();
      if (j > i) ignored.insert(out->out.substr(i, j - i));
    }
    // The line is parsed directly, without a rules file on disk, so no other folder's rules take
    // part.
    Rules r = Parse(repo, ".immutable", line);
    for (const auto& p : paths) {
      bool git = ignored.count(p) > 0;
      // git knows only ignored or not, so 0 and -1 both count as not protected.
      bool ours = r.decide(p, fsys::is_directory(repo + "/" + p)) == 1;
      EXPECT_EQ(ours, git) << p;
    }
  }
}

}  // namespace
}  // namespace brindlex::immutable
