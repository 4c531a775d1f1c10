/*
 * Checks items, counts and file lists on real folder trees, and the item order and JSON on items
 * built by hand. The Items fixture gives each test its own temporary folders and a Library; a test
 * touches files, opens the library over them and compares what State, Files or the replies return.
 * Files added or removed after the opening are expected to show in the next call. The capture test
 * needs cjpeg and exiftool and is skipped without them.
 */
#include "core/library/item.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/library/app_settings.h"
#include "core/library/file_index.h"
#include "core/library/library.h"
#include "core/library/state_reply.h"
#include "core/library/test_tree.h"
#include "core/platform/settings_dir.h"
#include "internal/base/log.h"
#include "internal/base/runner.h"

namespace brindlex {
namespace {

using testing::TempDir;
using testing::touch;
namespace fs = std::filesystem;

// Keeps settings and photos in temporary folders and sends the log to a string, so that tests do
// not share them. The global hooks set in SetUp are all put back in TearDown.
class Items : public ::testing::Test {
 protected:
  void SetUp() override {
    setDataDirForTest(settings.path());
    resetAppSettingsForTest();
    setBackgroundOnSource([] { return false; });
    logCaptureForTest(&log);
  }
  void TearDown() override {
    // The capture was given the address of a member, so it must be let go before the fixture is
    // destroyed.
    logCaptureForTest(nullptr);
    setBackgroundOnSource(nullptr);
    setDataDirForTest("");
  }
  Status open(std::vector<std::string> in, const std::string& out = "", bool imm = false, const std::string& ev = "") {
    return lib.OpenOpts(in, out, imm, false, false, ev);
  }
  // The pointer leads into st.items and is good only until st is assigned again. It is null when
  // no item has both this pile and this stem.
  const Item* find(const LibraryState& st, const std::string& pile, const std::string& stem) {
    for (const Item& it : st.items)
      if (it.Folder == pile && it.Stem == stem) return &it;
    return nullptr;
  }
  // Members are destroyed in reverse order, so lib goes first, while the log string and the
  // folders it works on still exist.
  TempDir settings, t;
  std::string log;
  Library lib;
};

TEST_F(Items, ShownNamesRatingsAndCounts) {
  touch(t / "a/IMG_1.jpg");
  touch(t / "a/IMG_1.xmp");
  touch(t / "a/IMG_2__4__ann2.jpg");
  touch(t / "a/IMG_3_beach_.jpg");
  // The same stem in the second root joins the group of a/IMG_1.jpg, so the photo is listed and
  // counted once, with the files of both roots.
  touch(t / "b/IMG_1.jpg");
  touch(t / "out/OK/IMG_9.jpg");
  touch(t / "out/Good/IMG_3_beach___3.jpg");
  ASSERT_TRUE(open({t / "a", t / "b"}, t / "out").ok());
  LibraryState st = lib.State();
  ASSERT_TRUE(st.err.ok());
  EXPECT_EQ(st.roots, (std::vector<std::string>{t / "a", t / "b"}));
  const Item* one = find(st, "", "IMG_1");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->Files, (std::vector<std::string>{"a/IMG_1.jpg", "a/IMG_1.xmp", "b/IMG_1.jpg"}));
  EXPECT_EQ(one->Root, 0);
  EXPECT_EQ(one->File, "IMG_1.jpg");
  EXPECT_GT(one->V, 0);
  // The file clock may start at another epoch than Unix time. The bracketed difference is the
  // offset between the two, added before the cast cuts to milliseconds as V does.
  EXPECT_EQ(one->V, std::chrono::duration_cast<std::chrono::milliseconds>(
                        fs::last_write_time(t / "a/IMG_1.jpg").time_since_epoch() +
                        (std::chrono::file_clock::to_sys(std::chrono::file_clock::time_point{}) -
                         std::chrono::system_clock::time_point{}))
                        .count());
  // The file was put into out/OK, and after the opening it is expected in the pile Bad, under
  // out/Bad.
  const Item* bad = find(st, "Bad", "IMG_9");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->Files, (std::vector<std::string>{"out/Bad/IMG_9.jpg"}));
  // The roots have the indexes 0 and 1, so the output has 2.
  EXPECT_EQ(bad->Root, 2);
  const Item* rated = find(st, "", "IMG_2__4__ann2");
  ASSERT_TRUE(rated);
  EXPECT_EQ(rated->Rating, 4);
  EXPECT_EQ(rated->votes, (Votes{{"ann", 2}}));
  EXPECT_EQ(find(st, "", "IMG_3_beach_")->NameTags, (std::vector<std::string>{"beach"}));
  // IMG_3 is decided already (Good holds IMG_3 with a rating and the same tag): no original.
  EXPECT_EQ(st.counts, (Counts{{"good", 1}, {"bad", 1}, {"delete", 0}, {"public", 0}, {"original", 2}}));
  EXPECT_EQ(jsonCompact(countsJson(st.counts)), R"({"bad":1,"delete":0,"good":1,"original":2,"public":0})");

  // One root: bare names.
  ASSERT_TRUE(open({t / "a"}).ok());
  // This replaces the items, so one, bad and rated must not be used from here on.
  st = lib.State();
  EXPECT_EQ(find(st, "", "IMG_1")->Files, (std::vector<std::string>{"IMG_1.jpg", "IMG_1.xmp"}));

  // Files: by pile and stem, absolute paths; nothing for a sidecar-only stem or a bad pile.
  touch(t / "a/IMG_5.xmp");
  EXPECT_EQ(lib.Files("", "IMG_1", 7), (std::vector<std::string>{t / "a/IMG_1.jpg", t / "a/IMG_1.xmp"}));
  EXPECT_TRUE(lib.Files("", "IMG_5", 0).empty());
  // The pile is called Good; "good" is only its key in the counts and is refused as a pile.
  EXPECT_TRUE(lib.Files("good", "IMG_1", 0).empty());
}

// The batched form must give every caller what Files gives, photo by photo,
// across roots, DxO sub-folders, sidecars and sidecar-only stems.
TEST_F(Items, FilesByStemAgreesWithFiles) {
  touch(t / "a/IMG_1.jpg");
  touch(t / "a/IMG_1.xmp");
  touch(t / "a/DxO/IMG_1_DxO.jpg");
  touch(t / "a/IMG_2__4__ann2.jpg");
  touch(t / "a/IMG_5.xmp");
  touch(t / "b/IMG_1.nef");
  touch(t / "b/IMG_7.jpg");
  touch(t / "out/Good/IMG_3.jpg");
  touch(t / "out/Good/IMG_3.xmp");
  ASSERT_TRUE(open({t / "a", t / "b"}, t / "out").ok());
  for (const std::string pile : {"", "Good", "Bad"}) {
    auto all = lib.FilesByStem(pile);
    // Counts the stems for which Files has an answer. The comparison after the loop then catches a
    // stem that only the batched form returns, which the check for each stem cannot see.
    size_t seen = 0;
    for (const std::string stem : {"IMG_1", "IMG_1_DxO", "IMG_2__4__ann2", "IMG_3", "IMG_5", "IMG_7"}) {
      auto one = lib.Files(pile, stem, 0);
      auto it = all.find(stem);
      // A stem missing from the map has to mean the same as an empty list from Files.
      EXPECT_EQ(it == all.end() ? std::vector<std::string>{} : it->second, one) << pile << " " << stem;
      seen += !one.empty();
    }
    EXPECT_EQ(all.size(), seen) << pile;
  }
  // The four are the JPEG, its sidecar, the DxO version in the sub-folder and the NEF in the
  // second root.
  EXPECT_EQ(lib.FilesByStem("")["IMG_1"].size(), 4u);
  EXPECT_TRUE(lib.FilesByStem("good").empty());
}

// Without photos the four piles are reported as 0 while "original" is missing altogether. After a
// root has vanished, the reply names it in the error and holds neither items nor counts.
TEST_F(Items, CountsOfAnEmptyLibraryAndADeletedRoot) {
  fs::create_directories(t / "a");
  fs::create_directories(t / "b");
  ASSERT_TRUE(open({t / "a", t / "b"}).ok());
  LibraryState st = lib.State();
  EXPECT_TRUE(st.err.ok());
  EXPECT_TRUE(st.items.empty());
  EXPECT_EQ(st.counts, (Counts{{"good", 0}, {"bad", 0}, {"delete", 0}, {"public", 0}}));
  // This photo lies in the root that remains. Its absence from the items below shows that the
  // listing stops as a whole.
  touch(t / "a/IMG_1.jpg");
  fs::remove_all(t / "b");
  st = lib.State();
  ASSERT_FALSE(st.err.ok());
  EXPECT_NE(st.err.error().message().find(t / "b"), std::string::npos);
  EXPECT_TRUE(st.items.empty());
  EXPECT_TRUE(st.counts.empty());
  EXPECT_EQ(st.roots.size(), 2u);
}

// Good holds IMG_1 with a rating of 3, so the root's IMG_1 is decided although the stems differ.
// Only IMG_2 is left to count.
TEST_F(Items, OriginalsOfDecidedPhotos) {
  touch(t / "a/IMG_1.jpg");
  touch(t / "a/Good/IMG_1__3.jpg");
  touch(t / "a/IMG_2.jpg");
  ASSERT_TRUE(open({t / "a"}).ok());
  // countsLocked relies on its caller for the lock. The mutex is not recursive, so State could not
  // be called in this scope.
  std::lock_guard<std::mutex> lock(lib.mu);
  EXPECT_EQ(lib.countsLocked().at("original"), 1);
}

// The name carries rating 5, a vote of 3 by ann and the tag beach. In event mode itemOfGroup
// clears all three, and without a stored record nothing fills them again. NameTags is worked out
// before the clearing, so beach remains there. The library is opened with imm false, so the event
// alone has to bring this about.
TEST_F(Items, EventModeIgnoresNamesOfRootPhotos) {
  touch(t / "cam1/Good/IMG_1__5__ann3_beach_.jpg");
  ASSERT_TRUE(open({t / "cam1"}, "", false, t / "event").ok());
  LibraryState st = lib.State();
  ASSERT_EQ(st.items.size(), 1u);
  EXPECT_EQ(st.items[0].Rating, 0);
  EXPECT_TRUE(st.items[0].votes.empty());
  EXPECT_TRUE(st.items[0].Tags.empty());
  EXPECT_EQ(st.items[0].NameTags, (std::vector<std::string>{"beach"}));
}

// A real JPEG with capture facts written by exiftool.
bool makeJpeg(const std::string& path) {
  std::string cjpeg = lookPath("cjpeg"), exiftool = lookPath("exiftool");
  if (cjpeg.empty() || exiftool.empty()) return false;
  // A binary PPM: 64 by 48 pixels, highest value 255, then three bytes for each pixel, 9216 in
  // all, of one even grey.
  std::string ppm = "P6\n64 48\n255\n" + std::string(64 * 48 * 3, '\x80');
  touch(path + ".ppm", ppm);
  auto a = runProgram({cjpeg, "-outfile", path, path + ".ppm"}, std::chrono::seconds(30));
  // exiftool edits the file cjpeg has just written, so the order of the two runs matters.
  auto b = runProgram({exiftool, "-q", "-overwrite_original", "-DateTimeOriginal=2024:05:06 10:11:12", "-Make=Canon",
                       "-Model=Canon EOS R5", path},
                      std::chrono::seconds(30));
  // The helper file lies in the folder that is opened as a root, so it is removed before the
  // library sees it.
  fs::remove(path + ".ppm");
  return a.ok() && a->exitCode == 0 && b.ok() && b->exitCode == 0;
}

TEST_F(Items, CaptureFactsAtTheTopLevel) {
  fs::create_directories(t / "a");
  if (!makeJpeg(t / "a/IMG_1.jpg")) GTEST_SKIP() << "needs cjpeg and exiftool";
  ASSERT_TRUE(open({t / "a"}).ok());
  LibraryState st = lib.State();
  ASSERT_EQ(st.items.size(), 1u);
  Json j = itemJson(st.items[0]);
  EXPECT_EQ(j["w"], 64);
  EXPECT_EQ(j["h"], 48);
  // The EXIF date given with colons comes out with dashes.
  EXPECT_EQ(j["ts"], "2024-05-06 10:11:12");
  EXPECT_TRUE(j["cam"].is_string());
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // The Meta keys follow v directly because isRaw, rawRoot and rawFile are left out for a JPEG,
  // and votes for a photo without any.
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 8),
            (std::vector<std::string>{"folder", "stem", "root", "file", "files", "rating", "v", "w"}));
  // With the Meta cached, the file's facts carry it too.
  auto f = lib.factsOf(t / "a/IMG_1.jpg");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->taken, "2024-05-06 10:11:12");
  EXPECT_EQ(f->camera, j["cam"].get<std::string>());
  EXPECT_EQ(f->w, 64);
  EXPECT_EQ(f->h, 48);
  // One item with its own Meta, as frames and the culling tools ask for it.
  std::lock_guard<std::mutex> lock(lib.mu);
  auto groups = lib.scanGroups("");
  // The stem passed in differs from the group's on purpose: the rating 2 must come from IMG_1__2,
  // while the item keeps the name IMG_1.
  Item one = lib.item(groups.at("IMG_1"), "", "IMG_1__2", true);
  EXPECT_EQ(one.meta.W, 64);
  EXPECT_EQ(one.Rating, 2);
  EXPECT_EQ(one.Stem, "IMG_1");
}

TEST(ItemOrder, AStrictWeakOrder) {
  // Sets only the two fields the order reads.
  auto mk = [](const std::string& pile, const std::string& stem) {
    Item it;
    it.Folder = pile;
    it.Stem = stem;
    return it;
  };
  // Natural order ties across different bases (case, leading zeros) with the
  // same base in two piles: ordering those pairs by pile alone is not transitive.
  std::vector<Item> items = {mk("Good", "a"),       mk("", "A"),        mk("", "a__3"),     mk("", "IMG_10"),
                             mk("", "IMG_2"),       mk("Bad", "IMG_02"), mk("", "IMG_02"),  mk("Delete", "img_2__1"),
                             mk("Public", "a"),     mk("", "b")};
  // An order without the byte comparison, to show what goes wrong. "A" in the root ties with "a"
  // in Good and with "a__3" in the root, since case does not count naturally. Yet the last two
  // share the base "a" and are ordered by pile, so being equal does not carry over.
  auto partLess = [](const Item& x, const Item& y) {
    std::string a = splitVotes(x.Stem).base, b = splitVotes(y.Stem).base;
    return a == b ? x.Folder < y.Folder : naturalLess(a, b);
  };
  // Tries each triple of items, both for less and for being equal. std::sort has undefined
  // behaviour with an order that fails either.
  auto violates = [&](auto less) {
    for (const Item& x : items)
      for (const Item& y : items)
        for (const Item& z : items) {
          auto eq = [&](const Item& p, const Item& q) { return !less(p, q) && !less(q, p); };
          if (less(x, y) && less(y, z) && !less(x, z)) return true;
          if (eq(x, y) && eq(y, z) && !eq(x, z)) return true;
        }
    return false;
  };
  // Makes sure the items contain such a case; without it the next check could pass without testing
  // anything.
  EXPECT_TRUE(violates(partLess));
  EXPECT_FALSE(violates(itemLess));
  // Bytes settle the natural ties: "A" before "a", and among the bases IMG_02, IMG_2 and img_2
  // first '0' before '2', then 'I' before 'i'. IMG_10 is last because 10 is greater than 2 as a
  // number.
  std::vector<std::string> want = {"/A", "/a__3", "Good/a", "Public/a", "/b", "/IMG_02", "Bad/IMG_02",
                                   "/IMG_2", "Delete/img_2__1", "/IMG_10"};
  // next_permutation visits all orders only when it starts from the smallest, by the same
  // comparison. Stem and pile joined differ for all ten items, so the first five pass through 120
  // orders while the rest keep their places.
  std::sort(items.begin(), items.end(), [](const Item& x, const Item& y) { return x.Stem + x.Folder < y.Stem + y.Folder; });
  do {
    // Sorts a copy, since the loop needs items in its current permutation to find the next one.
    std::vector<Item> sorted = items;
    sortItems(sorted);
    std::vector<std::string> got;
    for (const Item& it : sorted) got.push_back(it.Folder + "/" + it.Stem);
    ASSERT_EQ(got, want);
  } while (std::next_permutation(items.begin(), items.begin() + 5,
                                 [](const Item& x, const Item& y) { return x.Stem + x.Folder < y.Stem + y.Folder; }));
}

// Sets each optional field but leaves the Meta empty, so rot follows rawFile directly. The votes
// are given with bob first and come out sorted by user.
TEST(ItemJSON, KeysInOrder) {
  Item it;
  it.Folder = "Good";
  it.Stem = "IMG_1__3__ann2";
  it.Root = 1;
  it.File = "IMG_1__3__ann2.jpg";
  it.Files = {"a/IMG_1__3__ann2.jpg"};
  it.Rating = 3;
  it.votes = {{"bob", 1}, {"ann", 2}};
  it.V = 1700000000123;
  it.IsRaw = true;
  it.RawRoot = 1;
  it.RawFile = "IMG_1__3__ann2.CR2";
  it.edit = Edit{90, {0, 0.5, 1, 0.5}};
  it.Tags = {"beach"};
  it.NameTags = {"sea"};
  EXPECT_EQ(jsonCompact(itemJson(it)),
            R"({"folder":"Good","stem":"IMG_1__3__ann2","root":1,"file":"IMG_1__3__ann2.jpg",)"
            R"("files":["a/IMG_1__3__ann2.jpg"],"rating":3,"votes":{"ann":2,"bob":1},"v":1700000000123,)"
            R"("isRaw":true,"rawRoot":1,"rawFile":"IMG_1__3__ann2.CR2","rot":90,"crop":[0,0.5,1,0.5],)"
            R"("tags":["beach"],"nameTags":["sea"]})");
  // A default item shows the keys that are written even when their values are empty or zero.
  EXPECT_EQ(jsonCompact(itemJson(Item{})), R"({"folder":"","stem":"","root":0,"file":"","files":[],"rating":0,"v":0})");
}

// Follows the listing into the reply sent to the interface, with the order of its top-level keys.
// With a single root the file names come without the root's name.
TEST_F(Items, StateReply) {
  touch(t / "a/IMG_1.jpg");
  ASSERT_TRUE(open({t / "a"}).ok());
  StateReply r = stateReply(lib, StateInputs{"s1", 2, "none (built without LibRaw)", "work"});
  ASSERT_EQ(r.status, 200);
  std::vector<std::string> keys;
  for (auto it = r.body.begin(); it != r.body.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"dirs", "items", "counts", "raw", "opts", "eventInputs", "session",
                                            "sessions", "sync", "scanMs", "warnings", "profile"}));
  EXPECT_EQ(r.body["dirs"], Json::array({t / "a"}));
  EXPECT_EQ(r.body["items"].size(), 1u);
  EXPECT_EQ(r.body["items"][0]["files"], Json::array({"IMG_1.jpg"}));
  EXPECT_EQ(r.body["opts"], optionsJson(lib.Opts()));
  EXPECT_EQ(r.body["eventInputs"], Json::array());
  EXPECT_EQ(r.body["session"], "s1");
  EXPECT_EQ(r.body["sessions"], 2);
  EXPECT_EQ(r.body["sync"], Json::object());
  EXPECT_TRUE(r.body["scanMs"].is_number_integer());
  EXPECT_EQ(r.body["warnings"], Json::array());
  EXPECT_EQ(r.body["profile"], "work");
  // The setup reply is built without a library, so its items are empty.
  EXPECT_EQ(jsonCompact(setupStateReply("none", 0)), R"({"setup":true,"raw":"none","items":[],"sessions":0})");
  EXPECT_EQ(jsonCompact(copiesReply(lib, "x", "", "IMG_1")), R"({"copies":{}})");

  // With its only root gone the library cannot be listed, and the reply holds the error alone,
  // without empty lists that could pass for an empty library.
  fs::remove_all(t / "a");
  r = stateReply(lib, StateInputs{});
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(r.body["error"].is_string());
  EXPECT_EQ(r.body.size(), 1u);
}

}  // namespace
}  // namespace brindlex
