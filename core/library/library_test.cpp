/*
 * Checks what opening a library does to its state and to the disk. The tests build a small folder
 * tree, open it through the fixture's `open`, and then read back roots, options, warnings, paths
 * or files. Several tests open the same library again and again, so a later expectation can rest
 * on what an earlier opening, even a failed one, left behind. The last test scans the groups of a
 * large tree while holding the library's lock.
 */
#include "core/library/library.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/library/app_settings.h"
#include "core/library/piles.h"
#include "core/library/rules_checker.h"
#include "core/library/test_tree.h"
#include "core/platform/settings_dir.h"
#include "internal/base/log.h"

namespace brindlex {
namespace {

using testing::slurp;
using testing::TempDir;
using testing::touch;
namespace fs = std::filesystem;

// Googletest builds a new fixture object for each test, so `lib` starts unopened and the temporary
// folders start empty. The settings folder and the log capture are set through free functions and
// outlive the object, which is why they are undone by hand.
class Opening : public ::testing::Test {
 protected:
  void SetUp() override {
    setDataDirForTest(settings.path());
    resetAppSettingsForTest();
    logCaptureForTest(&log);
  }
  // The capture was given a pointer to the member `log`, so it has to be cleared before the
  // fixture and that string are destroyed.
  void TearDown() override {
    logCaptureForTest(nullptr);
    setDataDirForTest("");
  }
  // Returns the Status instead of asserting on it, because many tests expect the opening to fail.
  // The two flags between `imm` and `event` stay off throughout these tests.
  Status open(const std::vector<std::string>& in, const std::string& out = "", bool imm = false,
              const std::string& event = "") {
    return lib.OpenOpts(in, out, imm, false, false, event);
  }
  // Settings live outside the photo tree, so nothing written there can turn up among the photos.
  // Members are destroyed in reverse order: `lib` goes first, while the folders and the log string
  // still exist.
  TempDir settings, t;
  std::string log;
  Library lib;
};

TEST_F(Opening, RootsAndWarnings) {
  fs::create_directories(t / "a");
  fs::create_directories(t / "b");
  touch(t / "file.jpg");
  std::string cwd = fs::current_path();
  // The relative inputs "a", "b" and "./b/../a" are resolved against the working directory, which
  // belongs to the whole process. It is put back before the opening's result is asserted, since a
  // failed ASSERT returns at once and would leave later tests in this folder.
  ASSERT_EQ(::chdir(t.path().c_str()), 0);
  // Eight inputs give two roots and two warnings. "a", the padded path with a trailing slash and
  // "./b/../a" are one folder and count once, at the first place they appear; the two blank
  // entries are dropped without a warning; the missing path and the plain file are each reported.
  Status s = open({"a", " " + t / "a" + "/ ", "", "  ", t / "missing", t / "file.jpg", "b", "./b/../a"});
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(lib.Roots(), (std::vector<std::string>{t / "a", t / "b"}));
  EXPECT_EQ(lib.Warnings(), (std::vector<std::string>{"skipped " + t / "missing" + ": it isn't there",
                                                      "skipped " + t / "file.jpg" + ": it is a file, not a folder"}));
  EXPECT_NE(log.find("warning: skipped " + t / "missing" + ": it isn't there"), std::string::npos);
  Options o = lib.Opts();
  // The options hold the cleaned absolute folders, not the text that was passed in.
  EXPECT_EQ(o.Inputs, lib.Roots());
  EXPECT_FALSE(o.Immutable);
  // The first successful opening brings the generation to 1. The check after the loop below finds
  // it still 1, so refused openings must not raise it.
  EXPECT_EQ(lib.indexGen.load(), 1u);

  // A failed opening leaves everything as it was.
  struct Bad {
    std::vector<std::string> in;
    std::string out;
    std::string err;
  };
  // Each row pairs an opening that must be refused with its full message. Skipped inputs become
  // part of the error when none is left, joined by "; ". The path "file.jpg/out" fails in stat
  // because a plain file stands where a folder is needed, so it isn't treated as a missing output
  // folder to be made.
  const Bad bads[] = {
      {{}, "", "no import folder given"},
      {{"", " "}, "", "no import folder given"},
      {{t / "x", t / "file.jpg"},
       "",
       "no import folder could be opened (skipped " + t / "x" + ": it isn't there; skipped " + t / "file.jpg" +
           ": it is a file, not a folder)"},
      {{t / "a"}, t / "a/", "the output folder can't be one of the import folders"},
      {{t / "a"}, t / "file.jpg", t / "file.jpg" + " is not a folder"},
      {{t / "a"}, t / "file.jpg/out", "stat " + t / "file.jpg/out" + ": not a directory"},
      {{"jfs:"}, "", "no import folder could be opened (skipped jfs:: jfs:NAME/folder: which volume?)"},
      {{"vol:trip/2024"},
       "",
       "no import folder could be opened (skipped vol:trip/2024: opening a volume as a library needs a CLOUD=1 "
       "build of Brindlex)"},
  };
  for (const Bad& b : bads) {
    Status f = open(b.in, b.out);
    ASSERT_FALSE(f.ok()) << b.err;
    EXPECT_EQ(f.error().message(), b.err);
    EXPECT_EQ(lib.Roots(), (std::vector<std::string>{t / "a", t / "b"}));
    EXPECT_EQ(lib.Warnings().size(), 2u);
  }
  EXPECT_EQ(lib.indexGen.load(), 1u);
}

TEST_F(Opening, HomeFolderAndOutput) {
  const char* oldHome = getenv("HOME");
  // Copied because the pointer from getenv may no longer be valid after setenv.
  std::string saved = oldHome ? oldHome : "";
  setenv("HOME", t.path().c_str(), 1);
  fs::create_directories(t / "Pictures");
  // The second argument asks for the path to exist: "~/none" passes with false, while the same
  // folder gives NotExist with true further down. Spaces around the path are trimmed.
  auto home = absDir("~", true);
  auto pics = absDir(" ~/Pictures ", true);
  auto absent = absDir("~/none", false);
  auto notHome = absDir("~x", false);  // only "~" and "~/" name the home folder
  // Restored before the first ASSERT, so that a failure can't leave HOME pointing at a temporary
  // folder.
  setenv("HOME", saved.c_str(), 1);
  ASSERT_TRUE(notHome.ok());
  EXPECT_EQ(*notHome, fs::current_path() / "~x");
  ASSERT_TRUE(home.ok() && pics.ok() && absent.ok());
  EXPECT_EQ(*home, t.path());
  EXPECT_EQ(*pics, t / "Pictures");
  EXPECT_EQ(*absent, t / "none");
  EXPECT_TRUE(absDir(t / "none", true).error().is(ErrKind::NotExist));
  // A path inside the settings folder's volumes folder is a volume; the folder itself is not.
  EXPECT_EQ(absDir(settings / "volumes/trip/x", false).error().message(),
            "opening a volume as a library needs a CLOUD=1 build of Brindlex");
  EXPECT_TRUE(absDir(settings / "volumes", false).ok());
  EXPECT_TRUE(absDir("JFS:x", false).ok());  // letter case matters

  // A missing output folder is made with its parents.
  ASSERT_TRUE(open({t / "Pictures"}, t / "out/deep").ok());
  EXPECT_TRUE(fs::is_directory(t / "out/deep"));
  EXPECT_EQ(lib.Opts().Output, t / "out/deep");
}

TEST_F(Opening, PathAndPileBase) {
  fs::create_directories(t / "a");
  fs::create_directories(t / "b");
  ASSERT_TRUE(open({t / "a", t / "b"}).ok());
  struct Case {
    // `root` is an index into the roots, and an empty `want` means that the root and pile name no
    // place.
    int root;
    const char* pile;
    std::string want;
  };
  // Without an output folder each root holds its own piles, and with two roots only indexes 0 and
  // 1 are valid. The pile "Bad" is kept in a folder named OK, yet "OK" is no pile name itself.
  // Pile names are matched by letter case, and "Private" is refused.
  std::vector<Case> noOutput = {
      {0, "", t / "a/x.jpg"}, {1, "Good", t / "b/Good/x.jpg"}, {0, "Bad", t / "a/OK/x.jpg"},
      {1, "Delete", t / "b/Delete/x.jpg"}, {0, "Public", t / "a/Public/x.jpg"}, {2, "", ""},
      {2, "Good", ""}, {-1, "", ""}, {0, "Private", ""}, {0, "good", ""}, {0, "OK", ""},
  };
  for (const Case& c : noOutput) EXPECT_EQ(lib.Path(c.root, c.pile, "x.jpg"), c.want) << c.root << c.pile;
  EXPECT_EQ(lib.Path(0, "", "DxO/x_DxO.jpg"), t / "a/DxO/x_DxO.jpg");
  EXPECT_EQ(lib.PileBase(1), t / "b");
  EXPECT_EQ(lib.PileBase(2), std::nullopt);

  ASSERT_TRUE(open({t / "a", t / "b"}, t / "out").ok());
  // With an output folder the index one past the last root, here 2, stands for the output. Piles
  // are found only there, so {0, "Good"} gives nothing, while photos outside the piles are found
  // only under roots 0 and 1.
  std::vector<Case> withOutput = {
      {0, "", t / "a/x.jpg"}, {1, "", t / "b/x.jpg"}, {2, "", ""}, {0, "Good", ""},
      {2, "Good", t / "out/Good/x.jpg"}, {2, "Bad", t / "out/OK/x.jpg"}, {3, "Good", ""},
  };
  for (const Case& c : withOutput) EXPECT_EQ(lib.Path(c.root, c.pile, "x.jpg"), c.want) << c.root << c.pile;
  EXPECT_EQ(lib.PileBase(0), t / "out");
  // Unlike Path, PileBase takes only the indexes of input roots: 2 is refused here although Path
  // accepts it for the output.
  EXPECT_EQ(lib.PileBase(2), std::nullopt);
}

TEST_F(Opening, RulesAskForImmutableMode) {
  fs::create_directories(t / "a");
  fs::create_directories(t / "b");
  std::vector<std::string> asked;
  // The stub refers to the locals `asked` and `t`, so it is removed at the end of the test, before
  // they go away. It answers yes for any folder and records the order in which folders are asked
  // about.
  rulesChecker().setModeForTest([&](const std::string& folder) {
    asked.push_back(folder);
    return Checker::ModeAnswer{true, t / ".immutable"};
  });
  ASSERT_TRUE(open({t / "a", t / "b"}).ok());
  EXPECT_EQ(asked, (std::vector<std::string>{t / "a", t / "b"}));
  EXPECT_TRUE(lib.Opts().Immutable);
  EXPECT_EQ(lib.Warnings(),
            (std::vector<std::string>{t / ".immutable" + " asks for Immutable mode: photos are copied, never moved"}));
  EXPECT_EQ(log.find("asks for Immutable"), std::string::npos);  // gathered, not logged
  // When the caller already wants Immutable mode, the rule changes nothing and no warning is
  // given.
  ASSERT_TRUE(open({t / "a", t / "b"}, "", true).ok());
  EXPECT_TRUE(lib.Warnings().empty());
  rulesChecker().setModeForTest(nullptr);
  // The mode a rule asked for isn't carried over: with the stub gone, the next opening is back to
  // what its caller passed.
  ASSERT_TRUE(open({t / "a"}).ok());
  EXPECT_FALSE(lib.Opts().Immutable);
}

TEST_F(Opening, WritableAndNotesFolders) {
  fs::create_directories(t / "in/out");
  fs::create_directories(t / "other");
  ASSERT_TRUE(open({t / "in"}, t / "in/out", true).ok());
  struct Case {
    std::string folder;
    bool want;
  };
  // The output lies inside an immutable input and must still be writable, so it takes precedence
  // over the input around it. "in2" begins with the same letters as "in" but is a different
  // folder, so a plain prefix comparison would get it wrong.
  const Case cases[] = {
      {t / "in/out/Good", true}, {t / "in/out", true},   {t / "in/Good", false},
      {t / "in", false},         {t / "other", true},    {t / "in2", true},
  };
  // Both helpers take no library lock: they answer alike with it held.
  for (const Case& c : cases) {
    EXPECT_EQ(lib.writable(c.folder), c.want) << c.folder;
    std::lock_guard<std::mutex> lock(lib.mu);
    EXPECT_EQ(lib.writable(c.folder), c.want) << c.folder;
  }
  {
    std::lock_guard<std::mutex> lock(lib.mu);
    // Notes go beside the photo where its folder may be written, as in the two cases below. This
    // photo lies in the immutable input, so its notes go to the output folder.
    EXPECT_EQ(lib.notesDir(t / "in/IMG_1.jpg"), t / "in/out");
    EXPECT_EQ(lib.notesDir(t / "in/out/Good/IMG_1.jpg"), t / "in/out/Good");
    EXPECT_EQ(lib.notesDir(t / "other/IMG_1.jpg"), t / "other");
  }
  // A failed opening keeps the settings they read.
  ASSERT_FALSE(open({t / "in"}, t / "in").ok());
  EXPECT_FALSE(lib.writable(t / "in/Good"));
  // Not immutable: everything may be written.
  ASSERT_TRUE(open({t / "in"}).ok());
  EXPECT_TRUE(lib.writable(t / "in/Good"));
  EXPECT_EQ(lib.notesDir(t / "in/IMG_1.jpg"), t / "in");
  // An immutable library without output keeps notes of input photos in the input folder.
  ASSERT_TRUE(open({t / "in"}, "", true).ok());
  EXPECT_EQ(lib.notesDir(t / "in/Good/IMG_1.jpg"), t / "in");
}

TEST_F(Opening, MovesOlderDotFilesOfWritableFolders) {
  // Each file holds its own path as its text, so reading a moved file shows which one it was.
  for (const char* f : {"in/.brindlex-renames.jsonl", "in/.brindlex-actions.jsonl", "out/.brindlex-actions.jsonl"})
    touch(t / f, f);
  ASSERT_TRUE(open({t / "in"}, t / "out", true).ok());
  // The immutable input stays untouched; the output folder is moved.
  EXPECT_TRUE(fs::exists(t / "in/.brindlex-renames.jsonl"));
  EXPECT_FALSE(fs::exists(t / "in/.brindlex"));
  EXPECT_EQ(slurp(t / "out/.brindlex/legacy/actions.jsonl"), "out/.brindlex-actions.jsonl");
  // The same input opened without Immutable mode is now moved as well. The renames file goes
  // straight into .brindlex, the actions file into its legacy folder.
  ASSERT_TRUE(open({t / "in"}).ok());
  EXPECT_EQ(slurp(t / "in/.brindlex/renames.jsonl"), "in/.brindlex-renames.jsonl");
  EXPECT_EQ(slurp(t / "in/.brindlex/legacy/actions.jsonl"), "in/.brindlex-actions.jsonl");
}

TEST_F(Opening, OptionsJSON) {
  Options o{{"/a", "/b"}, "/out", true, true, false, ""};
  // Members that are false or empty are left out, except `inputs`, which is written even as an
  // empty list.
  EXPECT_EQ(jsonCompact(optionsJson(o)),
            "{\"inputs\":[\"/a\",\"/b\"],\"output\":\"/out\",\"immutable\":true,\"syncSelections\":true}");
  EXPECT_EQ(jsonCompact(optionsJson(Options{})), "{\"inputs\":[]}");
  // Reading accepts "Inputs" in another letter case and ignores the unknown key "x", but a string
  // in place of the list is an error.
  auto back = optionsFromJson(*jsonDecode("{\"Inputs\":[\"/a\",\"/b\"],\"output\":\"/out\",\"immutable\":true,"
                                          "\"syncSelections\":true,\"x\":1}"));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, o);
  EXPECT_FALSE(optionsFromJson(*jsonDecode("{\"inputs\":\"/a\"}")).ok());
}

TEST_F(Opening, EventMode) {
  for (const char* d : {"A/Good", "B/Good", "C"}) fs::create_directories(t / d);
  std::string ev = t / "event";
  // In event mode the roots are the Good folders of the inputs, while the options keep the inputs
  // themselves. "A/" repeats A and is dropped, the output argument is ignored without being
  // created, and Immutable is on although false was passed.
  ASSERT_TRUE(open({t / "A", t / "B", t / "A/"}, t / "ignored", false, ev).ok());
  EXPECT_EQ(lib.Roots(), (std::vector<std::string>{t / "A/Good", t / "B/Good"}));
  Options o = lib.Opts();
  EXPECT_EQ(o.Inputs, (std::vector<std::string>{t / "A", t / "B"}));
  EXPECT_EQ(o.Output, "");
  EXPECT_TRUE(o.Immutable);
  EXPECT_EQ(o.Event, ev);
  EXPECT_FALSE(fs::exists(t / "ignored"));
  // With two roots, index 2 is the output: the event folder takes that role even though `Output`
  // reads as empty.
  EXPECT_EQ(lib.Path(2, "Good", "x.jpg"), ev + "/Good/x.jpg");
  std::string file = ev + "/.brindlex/event.json";
  EXPECT_EQ(testing::modeOf(file), 0644u);
  eventMeta m = loadEvent(ev);
  ASSERT_EQ(m.inputs.size(), 2u);
  EXPECT_FALSE(m.created.empty());
  EXPECT_EQ(m.created, m.updated);

  // B and C: A stays listed but off; C has no Good folder and adds no root.
  Json j = *jsonDecode(slurp(file));
  // Old fixed times show without any waiting that the next save keeps `created` and renews
  // `updated`.
  j["created"] = "2020-01-02T03:04:05Z";
  j["updated"] = "2020-01-02T03:04:05Z";
  touch(file, jsonIndent(j, 1));
  ASSERT_TRUE(open({t / "B", t / "C"}, "", false, ev).ok());
  EXPECT_EQ(lib.Roots(), (std::vector<std::string>{t / "B/Good"}));
  std::vector<EventInput> want = {{t / "A", false}, {t / "B", true}, {t / "C", true}};
  std::vector<EventInput> got = lib.EventInputs();
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].dir, want[i].dir);
    EXPECT_EQ(got[i].on, want[i].on) << got[i].dir;
  }
  m = loadEvent(ev);
  EXPECT_EQ(m.created, "2020-01-02T03:04:05Z");
  EXPECT_NE(m.updated, "2020-01-02T03:04:05Z");
  EXPECT_EQ(slurp(file).substr(0, 2), "{\n");
  // One space of indent per level: the key after one, the list entry after two, its fields after
  // three.
  EXPECT_NE(slurp(file).find("\n \"inputs\": [\n  {\n   \"dir\": "), std::string::npos) << slurp(file);

  // Without inputs the inputs that are on are used.
  ASSERT_TRUE(open({}, "", false, ev).ok());
  EXPECT_EQ(lib.Opts().Inputs, (std::vector<std::string>{t / "B", t / "C"}));

  // Inputs without Good folders: the event file is saved, the opening fails.
  Status s = open({t / "C"}, "", false, ev);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "none of the event's input folders has a Good folder yet");
  EXPECT_EQ(lib.Roots(), (std::vector<std::string>{t / "B/Good"}));
  // Only C was named, so B, at index 1, was switched off and saved, although the library itself
  // still has B/Good as its root.
  EXPECT_FALSE(loadEvent(ev).inputs[1].on);
  // None on any more: the event has no inputs.
  s = open({}, "", false, ev);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "none of the event's input folders has a Good folder yet");
  Library fresh;
  s = fresh.OpenOpts({}, "", false, false, false, t / "event2");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "the event has no input folders: add some");
  EXPECT_TRUE(fresh.EventInputs().empty());

  // An output equal to an event input is refused, as for the roots.
  s = open({t / "B", ev}, "", false, ev);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "the output folder can't be one of the import folders");
}

TEST_F(Opening, EventFileOfOlderVersions) {
  fs::create_directories(t / "A/Good");
  std::string ev = t / "event";
  touch(ev + "/.brindlex-event.json",
        "{\"created\":\"2021-05-01T10:00:00+02:00\",\"updated\":\"x\",\"inputs\":[{\"dir\":\"" + t / "Z" +
            "\",\"on\":false},{\"dir\":\"" + t / "A" + "\",\"on\":false},{\"dir\":\"" + t / "A" + "\",\"on\":true}]}");
  ASSERT_TRUE(open({t / "A"}, "", false, ev).ok());
  EXPECT_FALSE(fs::exists(ev + "/.brindlex-event.json"));
  eventMeta m = loadEvent(ev);
  EXPECT_EQ(m.created, "2021-05-01T10:00:00+02:00");
  ASSERT_EQ(m.inputs.size(), 2u);  // the first entry of a folder only
  EXPECT_EQ(m.inputs[0].dir, t / "Z");
  EXPECT_FALSE(m.inputs[0].on);
  // The entry kept for A was off in the file. It is on because this opening names A, not because
  // of the dropped duplicate.
  EXPECT_TRUE(m.inputs[1].on);
  // A torn event file reads as empty.
  touch(ev + "/.brindlex/event.json", "{\"inputs\":[{\"dir\":");
  EXPECT_TRUE(loadEvent(ev).inputs.empty());
  EXPECT_TRUE(loadEvent(ev).created.empty());
}

// A tree of 30,000 files in five piles of two roots with an output folder.
TEST_F(Opening, LargeTree) {
  // The total comes to 30,000: 2 roots x 2500 x 3 files make 15,000, and the four piles hold (1500
  // + 1500 + 1000 + 1000) x 3 = 15,000 more.
  const int kPerPile[5] = {2500, 1500, 1500, 1000, 1000};  // root, Good, Bad, Delete, Public photos
  const char* piles[5] = {"", "Good", "Bad", "Delete", "Public"};
  size_t files = 0;
  auto put = [&](const std::string& p) {
    touch(p);
    ++files;
  };
  for (int r = 0; r < 2; ++r)
    for (int i = 0; i < kPerPile[0]; ++i) {
      std::string base = t / ("in" + std::to_string(r) + "/IMG_" + std::to_string(i));
      put(base + ".JPG");
      put(base + ".CR2");
      put(base + ".CR2.xmp");
    }
  for (int p = 1; p < 5; ++p) {
    std::string folder = t / (std::string("out/") + (p == 2 ? "OK" : piles[p]));
    for (int i = 0; i < kPerPile[p]; ++i) {
      std::string base = folder + "/P" + std::to_string(p) + "_" + std::to_string(i);
      put(base + ".jpg");
      put(base + ".NEF");
      put(base + ".xmp");
    }
  }
  ASSERT_EQ(files, 30000u);
  ASSERT_TRUE(open({t / "in0", t / "in1"}, t / "out").ok());
  std::lock_guard<std::mutex> lock(lib.mu);
  auto root = lib.scanGroups("");
  EXPECT_EQ(root.size(), 2500u);  // the same stems in both roots form one photo each
  // Three files from each of the two roots.
  EXPECT_EQ(root.at("IMG_17").files.size(), 6u);
  // Both roots offer a JPG of the same rank; the one from the first root is shown, and it wins
  // over the CR2.
  EXPECT_EQ(root.at("IMG_17").disp, (member{0, "IMG_17.JPG"}));
  for (int p = 1; p < 5; ++p) {
    auto g = lib.scanGroups(piles[p]);
    EXPECT_EQ(g.size(), size_t(kPerPile[p])) << piles[p];
    EXPECT_EQ(g.begin()->second.files.size(), 3u);
    // The piles were scanned in the output folder, whose index follows those of the two roots, 0
    // and 1.
    EXPECT_EQ(g.begin()->second.disp.Root, 2);
  }
}

}  // namespace
}  // namespace brindlex
