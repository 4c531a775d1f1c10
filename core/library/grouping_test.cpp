/*
 * Checks how names become stems, how names sort and how a Library forms photos from real folders.
 * The first two tests are tables over pure functions. The others use the GroupingTree fixture:
 * they create files in temporary folders, open the library on them and compare the scanned groups,
 * their display files and their member lists. Library calls made directly need lib.mu held, while
 * the fixture's scan takes the lock itself, so the two must not be nested.
 */
#include "core/library/grouping.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/library/app_settings.h"
#include "core/library/library.h"
#include "core/library/test_tree.h"
#include "core/platform/settings_dir.h"

namespace brindlex {
namespace {

using testing::TempDir;
using testing::touch;

TEST(Grouping, StemOf) {
  struct Case {
    const char* name;
    const char* stem;  // nullptr: no stem
    const char* ext;   // the row of the file's own extension
  };
  // Covers the three cuts in turn (own extension, inner extension of a sidecar, _DxO ending) and
  // the names without a stem: hidden files, unknown extensions and names with none. "jpg.xmp"
  // keeps "jpg", since without a dot it is a stem and not an extension.
  const Case cases[] = {
      {"IMG_1.jpg", "IMG_1", "jpg"},
      {"IMG_1.CR2.xmp", "IMG_1", "xmp"},
      {"IMG_1.jpg.xmp", "IMG_1", "xmp"},
      {"IMG_1.xmp", "IMG_1", "xmp"},
      {"IMG_1.xmp.xmp", "IMG_1.xmp", "xmp"},  // only a non-sidecar extension goes too
      {"IMG_1.txt.xmp", "IMG_1.txt", "xmp"},
      {"IMG_1_DxO.jpg", "IMG_1", "jpg"},
      {"IMG_1_dxo.JPG", "IMG_1", "jpg"},
      {"DxO/IMG_1_DxO.jpg", "IMG_1", "jpg"},
      {"_DxO.jpg", "_DxO", "jpg"},
      {"a_DxO.jpg", "a", "jpg"},
      {"IMG_1.NEF.dop", "IMG_1", "dop"},
      {"/photos/trip/IMG_2.heic/", "IMG_2", "heic"},
      {".IMG_1.jpg", nullptr, nullptr},
      {"notes.txt", nullptr, nullptr},
      {".jpg", nullptr, nullptr},
      {"jpg.xmp", "jpg", "xmp"},
      {"IMG_1", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    StemOf s = stemOf(c.name);
    if (!c.stem) {
      EXPECT_FALSE(s.ok) << c.name;
      continue;
    }
    ASSERT_TRUE(s.ok) << c.name;
    EXPECT_EQ(s.stem, c.stem) << c.name;
    // Stops the test on null, as the next line reads through the pointer.
    ASSERT_NE(s.format, nullptr);
    EXPECT_EQ(s.format->Ext, c.ext) << c.name;
  }
  EXPECT_TRUE(isDxO("IMG_1_DxO.jpg"));
  // Without a dot the whole name is tested, and the case does not matter.
  EXPECT_TRUE(isDxO("IMG_1_DXO"));
  EXPECT_FALSE(isDxO("_DxO.jpg"));
  EXPECT_FALSE(isDxO("IMG_1.jpg"));
}

TEST(Grouping, NaturalOrder) {
  struct Case {
    const char* a;
    const char* b;
    int want;  // -1: a before b, 0: neither, 1: b before a
  };
  // Digits compare by value, not by character: IMG_2 comes before IMG_10 although '1' is less than
  // '2'. The row of 23 nines against a 24-digit number would overflow any 64-bit integer, so it
  // holds only if the digits are compared as text.
  const Case cases[] = {
      {"IMG_2", "IMG_10", -1},
      {"img_2", "IMG_2", 0},
      {"a", "ab", -1},
      {"x9", "xa", -1},
      {"007", "7", 0},
      {"x007y", "x7z", -1},
      {"IMG_0010", "IMG_9", 1},
      {"a10b2", "a10b10", -1},
      {"", "", 0},
      {"", "a", -1},
      {"99999999999999999999999", "100000000000000000000000", -1},
      // Unicode case: É and é are equal, both after every ASCII letter.
      {"\xc3\x89t\xc3\xa9", "\xc3\xa9T\xc3\x89", 0},
      {"z", "\xc3\xa9", -1},
  };
  for (const Case& c : cases) {
    // Both directions are asked, so a 0 in the table means that neither name is less, not just
    // that a is not before b.
    bool ab = naturalLess(c.a, c.b), ba = naturalLess(c.b, c.a);
    EXPECT_EQ(ab, c.want < 0) << c.a << " / " << c.b;
    EXPECT_EQ(ba, c.want > 0) << c.a << " / " << c.b;
  }
  std::vector<std::string> names = {"IMG_10", "img_1", "IMG_2", "IMG_1a", "IMG_02"};
  // The sort has to be stable: IMG_2 and IMG_02 are equal to naturalLess, and only their order in
  // the input puts IMG_2 first.
  std::stable_sort(names.begin(), names.end(), [](auto& a, auto& b) { return naturalLess(a, b); });
  EXPECT_EQ(names, (std::vector<std::string>{"img_1", "IMG_1a", "IMG_2", "IMG_02", "IMG_10"}));
}

class GroupingTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // Settings are read from an empty temporary folder, so the result does not depend on those of
    // the machine running the test.
    setDataDirForTest(settings.path());
    resetAppSettingsForTest();
  }
  void TearDown() override { setDataDirForTest(""); }
  // Each test gets a new fixture object, hence fresh folders and a Library of its own.
  TempDir settings, a, b;
  Library lib;
  std::unordered_map<std::string, group> scan(const std::string& pile = "") {
    // std::mutex is not recursive: calling scan while the test itself holds lib.mu would lock up.
    std::lock_guard<std::mutex> lock(lib.mu);
    return lib.scanGroups(pile);
  }
};

TEST_F(GroupingTree, PhotosOfAFolder) {
  for (const char* f : {"IMG_0001.JPG", "IMG_0001.CR2", "IMG_0001.CR2.xmp", "IMG_0001.jpg.pp3",
                        // RAW only: this build's RAW rows render nothing, so no photo.
                        "DSC_5.NEF", "DSC_5.NEF.xmp", "DSC_6.ARW",
                        // Sidecar only.
                        "IMG_1.xmp",
                        // A developer's output joins its RAW file; shown only without a displayable file above.
                        "IMG_7.NEF", "DxO/IMG_7_DxO.jpg", "IMG_8.NEF", "IMG_8.png", "DxO/IMG_8_DxO.jpg",
                        // Priorities: a PNG beats a HEIC, a JPEG beats both, a video beats a PDF.
                        "P_1.heic", "P_1.png", "P_2.heic", "P_2.jpeg", "P_2.png", "V_1.pdf", "V_1.mov",
                        // Never listed or not photos.
                        ".IMG_9.jpg", "notes.txt", "Good/G_1.jpg", "OK/O_1.jpg", "Private/X_1_DxO.jpg",
                        ".cache/C_1_DxO.jpg", "sub/IMG_10.jpg", "sub/.H_1_DxO.jpg", "sub/deeper/D_1_DxO.jpg"})
    touch(a / f);
  // The files are created before the library is opened; the last argument and the output are
  // empty, so the piles lie inside the root.
  ASSERT_TRUE(lib.OpenOpts({a.path()}, "", false, false, false, "").ok());
  auto groups = scan();
  std::vector<std::string> stems;
  for (auto& [s, g] : groups) stems.push_back(s);
  // The map has no defined order, so the stems are sorted before they are compared.
  std::sort(stems.begin(), stems.end());
  EXPECT_EQ(stems, (std::vector<std::string>{"IMG_0001", "IMG_7", "IMG_8", "P_1", "P_2", "V_1"}));

  const group& g = groups.at("IMG_0001");
  EXPECT_EQ(g.disp, (member{0, "IMG_0001.JPG"}));
  EXPECT_EQ(g.prio, 10);
  EXPECT_FALSE(g.raw.has_value());  // no RAW row can render in this build
  // Byte order puts capitals first: "IMG_0001.JPG" stands before "IMG_0001.jpg.pp3", and a name
  // before its own extension by ".xmp".
  EXPECT_EQ(g.files, (std::vector<member>{{0, "IMG_0001.CR2"}, {0, "IMG_0001.CR2.xmp"}, {0, "IMG_0001.JPG"},
                                          {0, "IMG_0001.jpg.pp3"}}));
  EXPECT_EQ(groups.at("IMG_7").disp, (member{0, "DxO/IMG_7_DxO.jpg"}));
  // The JPEG weight of 10 plus the sub-folder weight; it is shown because the NEF beside it cannot
  // be.
  EXPECT_EQ(groups.at("IMG_7").prio, 10 + (1 << 20));
  EXPECT_EQ(groups.at("IMG_8").disp, (member{0, "IMG_8.png"}));
  // The PNG, the NEF and the output: a file that loses the display still belongs to the photo.
  EXPECT_EQ(groups.at("IMG_8").files.size(), 3u);
  EXPECT_EQ(groups.at("P_1").disp.Name, "P_1.png");
  EXPECT_EQ(groups.at("P_2").disp.Name, "P_2.jpeg");
  EXPECT_EQ(groups.at("V_1").disp.Name, "V_1.mov");

  // Taken only now, after the last scan, and held for the direct calls to filesOf below.
  std::lock_guard<std::mutex> lock(lib.mu);
  // filesOf finds what the scan drops for want of a display file, in scan order.
  EXPECT_EQ(lib.filesOf("", "IMG_1"), (std::vector<member>{{0, "IMG_1.xmp"}}));
  EXPECT_EQ(lib.filesOf("", "DSC_5"), (std::vector<member>{{0, "DSC_5.NEF"}, {0, "DSC_5.NEF.xmp"}}));
  EXPECT_EQ(lib.filesOf("", "IMG_7"), (std::vector<member>{{0, "IMG_7.NEF"}, {0, "DxO/IMG_7_DxO.jpg"}}));
  // sub/IMG_10.jpg has no _DxO ending, so it is not picked up from a sub-folder.
  EXPECT_TRUE(lib.filesOf("", "IMG_10").empty());
  EXPECT_TRUE(lib.filesOf("", "G_1").empty());
  EXPECT_EQ(lib.filesOf("Good", "G_1"), (std::vector<member>{{0, "G_1.jpg"}}));
  // The pile asked for is "Bad", yet the file lies in OK: in this tree that folder serves as the
  // middle pile.
  EXPECT_EQ(lib.filesOf("Bad", "O_1"), (std::vector<member>{{0, "O_1.jpg"}}));
}

TEST_F(GroupingTree, StemsJoinAcrossRoots) {
  touch(a / "IMG_1.CR2");
  touch(a / "IMG_1.xmp");
  touch(b / "IMG_1.jpg");
  touch(a / "IMG_2.png");
  touch(b / "IMG_2.png");
  ASSERT_TRUE(lib.OpenOpts({a.path(), b.path()}, "", false, false, false, "").ok());
  auto groups = scan();
  ASSERT_EQ(groups.size(), 2u);
  // The display file may come from another root than the RAW file; the member list still runs by
  // root index first.
  EXPECT_EQ(groups.at("IMG_1").disp, (member{1, "IMG_1.jpg"}));
  EXPECT_EQ(groups.at("IMG_1").files, (std::vector<member>{{0, "IMG_1.CR2"}, {0, "IMG_1.xmp"}, {1, "IMG_1.jpg"}}));
  // Equal weights: the lower root index stays.
  EXPECT_EQ(groups.at("IMG_2").disp, (member{0, "IMG_2.png"}));
}

TEST_F(GroupingTree, PilesWithAnOutputFolder) {
  TempDir out;
  touch(a / "Good/IMG_1.jpg");  // a root's own pile is not looked at once there is an output
  touch(out / "Good/IMG_2.jpg");
  touch(out / "Bad/IMG_3.jpg");
  ASSERT_TRUE(lib.OpenOpts({a.path(), b.path()}, out.path(), false, false, false, "").ok());
  auto good = scan("Good");
  ASSERT_EQ(good.size(), 1u);
  // Root index 2 is the output folder, one past the two roots 0 and 1.
  EXPECT_EQ(good.at("IMG_2").disp, (member{2, "IMG_2.jpg"}));
  auto bad = scan("Bad");
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_TRUE(bad.count("IMG_3"));
  EXPECT_TRUE(scan("Delete").empty());
}

TEST_F(GroupingTree, FreeStem) {
  touch(a / "IMG_1.jpg");
  touch(a / "IMG_1-1.jpg");
  touch(a / "IMG_5__3.jpg");
  touch(a / "IMG_5-1__3.xmp");
  ASSERT_TRUE(lib.OpenOpts({a.path()}, "", false, false, false, "").ok());
  std::lock_guard<std::mutex> lock(lib.mu);
  // IMG_1 and IMG_1-1 are both in use, so counting goes on to 2.
  EXPECT_EQ(lib.freeStem("", "IMG_1"), "IMG_1-2");
  EXPECT_EQ(lib.freeStem("", "IMG_2"), "IMG_2");
  EXPECT_EQ(lib.freeStem("", "IMG_5__3"), "IMG_5-2__3");  // a lone sidecar takes its stem too
  // Stems are taken per pile: the same name in the root does not matter to Good.
  EXPECT_EQ(lib.freeStem("Good", "IMG_1"), "IMG_1");
}

}  // namespace
}  // namespace brindlex
