/*
 * Pins down the format table: which row a path leads to, and the kind, priority and abilities that
 * row carries. The first tests go through formatOf, which answers with a pointer to a row or with
 * null. The registry test holds a second copy of the whole table, so a change to the real one has
 * to be repeated here. The last test builds bare Format values and leaves the table alone, to show
 * how Displayable depends on renderers.
 */
#include "core/media/formats.h"

#include <set>

#include <gtest/gtest.h>

namespace brindlex {
namespace {

TEST(FormatOf, FindsRowsByExtension) {
  struct Case {
    const char* path;
    const char* ext;  // nullptr: no row
  };
  // The extension is what follows the last dot of the last path component, with both slash and
  // backslash as separators, so the dot in "my.folder" does not count. Only the last extension
  // matters: "IMG_1.CR2.xmp" is an xmp and "archive.tar.gz" is looked up as gz, which has no row.
  const Case cases[] = {
      {"IMG_0001.JPG", "jpg"},
      {"C:\\Users\\me\\DCIM\\Clip.MOV", "mov"},
      {"C:\\Photos\\a.HEIF", "heif"},
      {"/photos/2024/DSC_1.nef", "nef"},
      {"/photos/my.folder/README", nullptr},
      {"C:\\my.folder\\README", nullptr},
      {"name.", nullptr},
      {"archive.tar.gz", nullptr},
      {".jpg", "jpg"},
      {"IMG_1.CR2.xmp", "xmp"},
      {"DSC_1107.NEF.dop", "dop"},
      {"", nullptr},
      {"noext", nullptr},
      {"x.txt", nullptr},
      // A full-width P lowers to a full-width p, not to ASCII.
      {"a.J\xEF\xBC\xB0G", nullptr},
      {"a.PDF", "pdf"},
      {"a.Hif", "hif"},
  };
  for (const Case& c : cases) {
    const Format* f = formatOf(c.path);
    if (!c.ext) {
      EXPECT_EQ(f, nullptr) << c.path;
    } else {
      ASSERT_NE(f, nullptr) << c.path;
      EXPECT_EQ(f->Ext, c.ext) << c.path;
    }
  }
}

TEST(FormatOf, LowerCasesBeyondASCII) {
  // U+0130 (capital I with dot above) lowers to ASCII "i" under Unicode's
  // simple mapping, so "GİF" is a gif file; an ASCII-only lowering misses it.
  const Format* f = formatOf("IMG_1.G\xC4\xB0" "F");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Ext, "gif");
  EXPECT_EQ(formatOf("a.jPeG")->Ext, "jpeg");
}

TEST(Registry, RowsKindsPrioritiesAndAbilities) {
  struct Row {
    const char* ext;
    Kind kind;
    int priority;
    // Whether the row has a function set for each ability, not whether that function works on a
    // given file.
    bool preview, full, meta;
  };
  const Row rows[] = {
      {"jpg", Kind::Photo, 10, true, false, true},      {"jpeg", Kind::Photo, 10, true, false, true},
      {"png", Kind::Photo, 20, false, false, false},    {"webp", Kind::Photo, 20, false, false, false},
      {"avif", Kind::Photo, 20, false, false, false},   {"gif", Kind::Photo, 30, false, false, false},
      {"bmp", Kind::Photo, 30, false, false, false},    {"heic", Kind::Photo, 40, true, true, true},
      {"heif", Kind::Photo, 40, true, true, true},      {"hif", Kind::Photo, 40, true, true, true},
      {"nef", Kind::RAW, 50, false, false, false},      {"nrw", Kind::RAW, 50, false, false, false},
      {"cr2", Kind::RAW, 50, false, false, false},      {"cr3", Kind::RAW, 50, false, false, false},
      {"arw", Kind::RAW, 50, false, false, false},      {"raf", Kind::RAW, 50, false, false, false},
      {"dng", Kind::RAW, 50, false, false, false},      {"orf", Kind::RAW, 50, false, false, false},
      {"rw2", Kind::RAW, 50, false, false, false},      {"pef", Kind::RAW, 50, false, false, false},
      {"srw", Kind::RAW, 50, false, false, false},      {"mov", Kind::Video, 60, true, true, true},
      {"mp4", Kind::Video, 60, true, true, true},       {"m4v", Kind::Video, 60, true, true, true},
      {"pdf", Kind::Document, 70, false, false, true},  {"xmp", Kind::Sidecar, 100, false, false, false},
      {"pp3", Kind::Sidecar, 100, false, false, false}, {"dop", Kind::Sidecar, 100, false, false, false},
  };
  // Together with the lookups below, the equal size shows that the table has no row beyond these;
  // a new format fails here until it is listed.
  EXPECT_EQ(allFormats().size(), std::size(rows));
  for (const Row& r : rows) {
    const Format* f = formatOf(std::string("x.") + r.ext);
    // Stops the test, since the checks below read through the pointer.
    ASSERT_NE(f, nullptr) << r.ext;
    EXPECT_EQ(f->Kind, r.kind) << r.ext;
    EXPECT_EQ(f->Priority, r.priority) << r.ext;
    EXPECT_EQ(bool(f->Preview), r.preview) << r.ext;
    EXPECT_EQ(bool(f->Full), r.full) << r.ext;
    EXPECT_EQ(bool(f->Meta), r.meta) << r.ext;
    EXPECT_FALSE(f->Develop) << r.ext;
    // In the table the kind alone decides: png has neither Preview nor Full and is still
    // displayable, while RAW and sidecar rows have no renderer to make them so.
    bool displayable = r.kind == Kind::Photo || r.kind == Kind::Video || r.kind == Kind::Document;
    EXPECT_EQ(f->Displayable(), displayable) << r.ext;
  }
}

TEST(Registry, DisplayableFollowsRenderersForOtherKinds) {
  Format raw;
  raw.Kind = Kind::RAW;
  EXPECT_FALSE(raw.Displayable());
  // Either renderer is enough for a kind that is not displayable by itself: Full here, Preview for
  // the sidecar. Displayable needs them set; their results play no part.
  raw.Full = [](const std::string&) -> Result<Rendition> { return Rendition{}; };
  EXPECT_TRUE(raw.Displayable());
  Format side;
  side.Kind = Kind::Sidecar;
  side.Preview = [](const std::string&, int) -> Result<Rendition> { return Rendition{}; };
  EXPECT_TRUE(side.Displayable());
}

}  // namespace
}  // namespace brindlex
