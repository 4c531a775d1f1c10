/*
 * Tests the filter language first on hand-made photos, then on real files and libraries, and last
 * against a failing disk. The language tests go through matches, which fills the subject in
 * advance so that no library or file is needed. The library test writes JPEGs with external
 * programs and checks that each request gets answers from its own library. The store test runs
 * only when the test hooks are built in, and makes successive file operations of a save fail.
 */
#include "core/cull/filters.h"

#include <gtest/gtest.h>

#include "core/cull/cull_hooks.h"
#include "core/media/meta.h"
#include "core/library/file_index.h"
#include "core/library/test_tree.h"
#include "core/platform/settings_dir.h"
#include "internal/base/runner.h"
#include "internal/base/files.h"
#include "internal/base/gofmt.h"
#include "internal/vfs/testhooks.h"

namespace brindlex {
namespace {

using testing::touch;

// Midnight UTC of a day in Unix milliseconds, the value parseDay should give for the same date:
// 2026-01-01 is 1767225600000.
int64_t dayMs(int64_t y, unsigned m, unsigned d) { return daysFromCivil(y, m, d) * 86400000; }

struct photo {
  std::string folder = "";
  int64_t rating = 0;
  Votes votes;
  std::vector<std::string> tags, nameTags;
  std::optional<int64_t> taken;  // none: no capture time
  std::string camera = "Unknown camera";
};

// Builds the item and a subject without Views, so a predicate can use only what the photo states.
bool matches(const std::string& expr, const photo& p) {
  auto pred = parseFilter(expr);
  EXPECT_TRUE(pred.ok()) << expr << ": " << (pred.ok() ? "" : pred.error().message());
  // EXPECT_TRUE does not end the function, so this return keeps a failed parse from being
  // dereferenced below.
  if (!pred.ok()) return false;
  Item it;
  it.Folder = p.folder;
  it.Rating = p.rating;
  it.votes = p.votes;
  it.Tags = p.tags;
  it.NameTags = p.nameTags;
  // The inner optional is wrapped even when it is empty: the subject then reads as looked up with
  // no time found, which is how an undated photo appears.
  filterSubject s{nullptr, &it, std::optional<int64_t>(p.taken), p.camera};
  return (*pred)(s);
}

TEST(FilterLanguage, Matches) {
  photo five{.rating = 5};
  // The votes average 3.5, which rounds up to 4: rating>=4 and rating=4 hold, rating>=5 does not.
  photo voted{.votes = {{"ann", 3}, {"bob", 4}}};
  photo z7{.camera = "Nikon Z7"}, z_7{.camera = "NIKON Z 7"};
  // Exactly on the boundary, to pin down that after includes its day and before leaves it out.
  photo midnight{.taken = dayMs(2026, 1, 1)}, untimed{};
  photo good{.folder = "Good"}, input{};
  photo tagged{.tags = {"Lion"}, .nameTags = {"cub"}};
  struct Case {
    std::string expr;
    const photo& p;
    bool want;
  } cases[] = {
      {"rating>=4", five, true},      {"rating<=4", five, false},       {"rating=5", five, true},
      {"rating:5", five, true},       {"rating>=4", voted, true},       {"rating=4", voted, true},
      {"rating>=5", voted, false},    {"camera:z7", z7, true},          {"camera:z7", z_7, false},
      {"camera=Z", z_7, true},        {"after:2026-01-01", midnight, true}, {"before:2026-01-01", midnight, false},
      {"before:2026-01-02", midnight, true}, {"after:2000-01-01", untimed, false},
      {"before:2100-01-01", untimed, false}, {"folder:good", good, true}, {"folder:/Good/", good, true},
      {"folder:/", input, true},      {"folder:/", good, false},        {"folder:Good", input, false},
      {"#Lion", tagged, true},        {"#lion", tagged, false},         {"#cub", tagged, true},
      {"#", tagged, false},           {"user:ann", voted, true},        {"user:carl", voted, false},
      {"", input, true},              {"  \t ", good, true},            {"#Lion  rating>=1", tagged, false},
      {"rating>=4 user:bob", voted, true},
  };
  for (const auto& c : cases) EXPECT_EQ(matches(c.expr, c.p), c.want) << c.expr;
}

TEST(FilterLanguage, Refusals) {
  // The hint that ends every refusal of an unknown or incomplete word; number and date errors come
  // without it.
  const std::string word = ": use #tag rating>=4 camera:Z7 after:2026-01-01 before:\u2026 folder:Good user:quentin";
  struct Case {
    std::string expr, msg;
  } cases[] = {
      {"rating:abc", "strconv.Atoi: parsing \"abc\": invalid syntax"},
      {"rating>=99999999999999999999", "strconv.Atoi: parsing \"99999999999999999999\": value out of range"},
      {"Rating>=4", "filter word \"Rating>=4\"" + word},
      {"lion", "filter word \"lion\"" + word},
      {"#ok user:", "filter word \"user:\"" + word},
      {"after:2026-1-01",
       "parsing time \"2026-1-01\" as \"2006-01-02\": cannot parse \"1-01\" as \"01\""},
      {"after:26-01-01", "parsing time \"26-01-01\" as \"2006-01-02\": cannot parse \"26-01-01\" as \"2006\""},
      {"before:2026-02-30", "parsing time \"2026-02-30\": day out of range"},
      {"before:2026-13-01", "parsing time \"2026-13-01\": month out of range"},
      {"before:2026-01-01x", "parsing time \"2026-01-01x\": extra text: \"x\""},
      {"before:2026/01/01", "parsing time \"2026/01/01\" as \"2006-01-02\": cannot parse \"/01/01\" as \"-\""},
  };
  // The whole expression is refused for one bad word: in "#ok user:" the first word is fine and
  // the message names the second.
  for (const auto& c : cases) {
    auto p = parseFilter(c.expr);
    ASSERT_FALSE(p.ok()) << c.expr;
    EXPECT_EQ(p.error().message(), c.msg) << c.expr;
  }
  // 2024 is a leap year and 2023 is not, so the same day passes once and fails once.
  EXPECT_TRUE(parseFilter("before:2024-02-29").ok());
  EXPECT_FALSE(parseFilter("before:2023-02-29").ok());
}

TEST(FilterNames, Rule) {
  std::string eighty;
  // Two bytes each in UTF-8, so 160 bytes but 80 characters: a limit counted in bytes would refuse
  // this name. One more letter makes 81.
  for (int i = 0; i < 80; i++) eighty += "\u00e9";
  EXPECT_TRUE(validFilterName(eighty));
  EXPECT_FALSE(validFilterName(eighty + "e"));
  EXPECT_FALSE(validFilterName(""));
  EXPECT_FALSE(validFilterName("a/b"));
  EXPECT_FALSE(validFilterName("a\\b"));
}

// A JPEG that names a camera and a capture time, as exiftool writes them.
void cameraJPEG(const std::string& path, const std::string& model, const std::string& when) {
  // Needs ImageMagick's convert and exiftool on the machine; the picture is made first because
  // exiftool only adds the tags to it.
  auto a = runProgram({"convert", "-size", "32x24", "xc:gray50", path}, std::chrono::seconds(60));
  ASSERT_TRUE(a.ok() && a->exitCode == 0);
  // -overwrite_original keeps exiftool from leaving a backup copy beside the photo in the
  // library's folder.
  auto b = runProgram({"exiftool", "-q", "-overwrite_original", "-Model=" + model, "-DateTimeOriginal=" + when, path},
                      std::chrono::seconds(60));
  ASSERT_TRUE(b.ok() && b->exitCode == 0);
}

// Each request's library answers for its own photos: another session's
// library would find none of them.
TEST(FilterLibraries, EachRequestListsItsOwnLibrary) {
  testing::TempDir settings, one, two;
  setDataDirForTest(settings.path());
  setBackgroundOnSource([] { return false; });
  installCullHooks();
  cameraJPEG(one.path() + "/IMG_1.jpg", "Z7", "2026:03:01 10:00:00");
  // Same stem as in the first folder, with another camera and year, so a lookup in the wrong
  // library changes the counts instead of passing unnoticed.
  cameraJPEG(two.path() + "/IMG_1.jpg", "EOS R5", "2025:03:01 10:00:00");
  // Not a real JPEG: it yields neither camera nor time, and is the one match of "unknown" in the
  // second library.
  touch(two / "IMG_2.jpg", "no metadata");
  {
    // The inner block ends the libraries before the settings folder and the background source are
    // put back.
    auto a = std::make_shared<Library>(), b = std::make_shared<Library>();
    ASSERT_TRUE(a->OpenOpts({one.path()}, "", false, false, false, "").ok());
    ASSERT_TRUE(b->OpenOpts({two.path()}, "", false, false, false, "").ok());
    Views v(settings.path());
    v.lib = [a] { return a; };  // the "current" library is the first one
    ASSERT_TRUE(v.SaveFilter("new", "after:2026-01-01").ok());
    ASSERT_TRUE(v.SaveFilter("z7", "camera:z7").ok());
    ASSERT_TRUE(v.SaveFilter("canon", "camera:r5").ok());
    ASSERT_TRUE(v.SaveFilter("unknown", "camera:unknown").ok());
    auto counts = [&](const std::shared_ptr<Library>& l) {
      std::map<std::string, size_t> out;
      // forRequest replaces the library only in the copy. With b passed in, v itself still points
      // at a, and the counts must nevertheless be b's.
      for (const auto& f : v.forRequest(l).list(l->State())) out[f.Name] = f.Items.size();
      return out;
    };
    EXPECT_EQ(counts(a), (std::map<std::string, size_t>{{"canon", 0}, {"new", 1}, {"unknown", 0}, {"z7", 1}}));
    EXPECT_EQ(counts(b), (std::map<std::string, size_t>{{"canon", 1}, {"new", 0}, {"unknown", 1}, {"z7", 0}}));
    // Reads the same saved filters but has no library, hence no files to ask: both photos of b
    // fall back to "Unknown camera", and the date and named-camera filters match nothing.
    Views none(settings.path());
    auto st = b->State();
    auto all = none.list(st);
    for (const auto& f : all) EXPECT_EQ(f.Items.size(), f.Name == "unknown" ? 2u : 0u) << f.Name;
  }
  setBackgroundOnSource(nullptr);
  setDataDirForTest("");
}

#ifdef BRINDLEX_TEST_HOOKS
// A save whose write fails at any step leaves the earlier store whole.
TEST(FilterStore, FailedWriteKeepsEarlierFile) {
  testing::TempDir dir;
  Views v(dir.path());
  ASSERT_TRUE(v.SaveFilter("keep", "rating>=4").ok());
  const std::string before = readFile(v.path()).valueOr("");
  int failed = 0;
  for (int k = 1; k <= 8; k++) {
    SCOPED_TRACE(k);
    vfs::testFailOp(k);
    Status s = v.SaveFilter("new", "rating>=1");
    // Switched off before the checks, whose own reads would otherwise be open to the failure.
    vfs::testFailOp(0);
    if (s.ok()) {  // the failed operation was one whose failure shows later, or none of the save's
      // The save went through, so its entry is deleted again; later rounds compare with a store
      // that holds "keep" alone.
      ASSERT_TRUE(v.SaveFilter("new", "").ok());
      continue;
    }
    failed++;
    EXPECT_EQ(readFile(v.path()).valueOr(""), before);
    EXPECT_EQ(v.saved(), (std::map<std::string, std::string>{{"keep", "rating>=4"}}));
  }
  // Guards against an empty pass: if the hook made no save fail, the comparisons above would never
  // run.
  EXPECT_GE(failed, 4);
}
#endif

}  // namespace
}  // namespace brindlex
