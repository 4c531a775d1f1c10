/*
 * Runs the preset check, saving and loading against files in temporary folders. The cases pin down
 * the exact error texts, the exact JSON written, the file modes and the number of log lines, so a
 * change to a message or to the order of keys shows up here.
 */
#include "core/imaging/presets.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/imaging/imaging_testing.h"
#include "internal/base/log.h"

namespace brindlex {
namespace {

using imgtest::TempDir;

// With the last two arguments left out this gives a jpg preset with an empty fill kind. Quality
// stays 0 in every case, so both defaults of check come into play.
OutPreset preset(std::string name, int w, int h, std::string mode, std::string format = "jpg",
                 std::string fill = "") {
  OutPreset p;
  p.Name = std::move(name);
  p.W = w;
  p.H = h;
  p.Mode = std::move(mode);
  p.Format = std::move(format);
  p.fill.Kind = std::move(fill);
  return p;
}

TEST(Presets, BuiltinsPassTheirOwnCheckAndSave) {
  auto list = defaultPresets();
  ASSERT_EQ(list.size(), 9u);
  EXPECT_EQ(list[2].Name, "4K UHD 3840×2160 (16:9)");
  // Each preset is copied, so the defaults that check fills in do not reach the list; the save
  // below has to fill them itself.
  for (auto p : list) EXPECT_TRUE(p.check().ok()) << p.Name;
  // Four of them hold ":", which the name rule refuses elsewhere; a list
  // that keeps them must still save.
  TempDir d;
  // The folder does not exist yet, so savePresets has to make it.
  std::string dir = d.file("settings");
  ASSERT_TRUE(savePresets(dir, list).ok());
  auto back = loadPresets(dir);
  ASSERT_EQ(back.size(), 9u);
  EXPECT_EQ(back[3].Name, "4K 4:3 2880×2160");
  EXPECT_EQ(back[7].Quality, 90);  // the check's default, as saved
  // It starts like a built-in name and holds ":", but only a complete built-in name is excused
  // from the rule.
  OutPreset lookalike = preset("4K 4:3 copy", 10, 10, "fit");
  EXPECT_FALSE(lookalike.check().ok());
}

TEST(Presets, CheckRulesInOrder) {
  struct Case {
    OutPreset p;
    const char* err;  // "" when it passes
  } cases[] = {
      {preset("", 10, 10, "fit"), "preset name \"\": 1–80 characters, no / \\ :"},
      {preset(std::string(81, 'x'), 10, 10, "fit"), "1–80 characters"},
      {preset(std::string(80, 'x'), 10, 10, "fit"), ""},
      {preset(std::string(40, '\xC3') , 10, 10, "fit"), ""},  // bytes of bad UTF-8 count one each
      {preset("a/b", 10, 10, "fit"), "preset name \"a/b\""},
      {preset("a\\b", 10, 10, "fit"), "no / \\ :"},
      {preset("a:b", 10, 10, "fit"), "no / \\ :"},
      {preset("Big", 20001, 10, "fit"), "Big: sizes 0–20000"},
      {preset("Neg", 10, -1, "fit"), "Neg: sizes 0–20000"},
      {preset("Crop", 0, 100, "crop"), "Crop: crop and pad need a width and a height"},
      {preset("Pad", 100, 0, "pad"), "Pad: crop and pad need a width and a height"},
      {preset("Fit0", 0, 0, "fit"), ""},
      {preset("NoMode", 10, 10, ""), "NoMode: mode is fit, crop or pad"},
      {preset("Gif", 10, 10, "fit", "gif"), "Gif: format is jpg, png or png-alpha"},
      {preset("T", 10, 10, "pad", "jpg", "transparent"), "T: a transparent fill needs PNG with transparency"},
      {preset("T2", 10, 10, "pad", "png-alpha", "transparent"), ""},
      {preset("F", 10, 10, "pad", "jpg", "plaid"), "F: fill \"plaid\""},
  };
  // Taken by reference because check may write defaults into the preset.
  for (auto& c : cases) {
    Status s = c.p.check();
    if (std::string(c.err).empty()) {
      EXPECT_TRUE(s.ok()) << c.p.Name << ": " << (s.ok() ? "" : s.error().message());
    } else {
      ASSERT_FALSE(s.ok()) << c.p.Name;
      // Only a fragment has to match, so a row can name just the part of the message that tells
      // its rule apart.
      EXPECT_NE(s.error().message().find(c.err), std::string::npos) << s.error().message();
    }
  }
  OutPreset d = preset("Defaults", 5, 5, "fit");
  ASSERT_TRUE(d.check().ok());
  EXPECT_EQ(d.fill.Kind, "color");
  EXPECT_EQ(d.Quality, 90);
}

TEST(Presets, SaveTrimsRefusesTwinsAndWritesAtomically) {
  TempDir d;
  std::string dir = d.file("cfg/Brindlex");
  // After trimming and lower-casing both names give the key "web", although the sizes differ.
  std::vector<OutPreset> twins{preset("Web", 10, 10, "fit"), preset("  web ", 20, 20, "fit")};
  Status s = savePresets(dir, twins);
  ASSERT_FALSE(s.ok());
  // The message quotes the second name, trimmed but not lower-cased; the first twin would read
  // "Web".
  EXPECT_EQ(s.error().message(), "two presets named \"web\"");
  EXPECT_EQ(twins[1].Name, "web");  // trimmed in the caller's list
  EXPECT_FALSE(pathExists(dir));    // nothing written

  std::vector<OutPreset> one{preset(" Small <jpg> ", 320, 0, "fit")};
  one[0].fill.Color = "#fff";
  ASSERT_TRUE(savePresets(dir, one).ok());
  std::string path = dir + "/export-presets.json";
  EXPECT_EQ(readFile(path).value(),
            "[\n"
            "  {\n"
            "    \"name\": \"Small \\u003cjpg\\u003e\",\n"
            "    \"w\": 320,\n"
            "    \"h\": 0,\n"
            "    \"mode\": \"fit\",\n"
            "    \"focus\": false,\n"
            "    \"format\": \"jpg\",\n"
            "    \"quality\": 90,\n"
            "    \"fill\": {\n"
            "      \"kind\": \"color\",\n"
            "      \"color\": \"#fff\"\n"
            "    }\n"
            "  }\n"
            "]\n");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // No temporary file may remain beside the target after a successful save.
  EXPECT_FALSE(pathExists(path + ".tmp"));

  // A later save replaces the whole file; a failing one leaves it alone.
  std::vector<OutPreset> bad{preset("ok", 1, 1, "fit"), preset("bad", 1, 1, "spin")};
  // The first preset is valid and the second fails on its mode. All presets are checked before
  // anything is written, so the file still holds the single one saved above.
  EXPECT_FALSE(savePresets(dir, bad).ok());
  EXPECT_EQ(loadPresets(dir).size(), 1u);
}

TEST(Presets, LoadKeepsGoodEntriesDropsBadOnesAndNeverWrites) {
  TempDir d;
  std::string path = d.file("export-presets.json");
  // The log is captured only around loadPresets, so the line counts below belong to that one call.
  auto load = [&](const std::string& text, std::string* log) {
    imgtest::writeBytes(path, text);
    logCaptureForTest(log);
    auto r = loadPresets(d.path);
    logCaptureForTest(nullptr);
    return r;
  };
  std::string log;
  // The first four texts give no list to work on, so the nine built-ins return without a log line.
  // "Huge" is dropped with one line, and the built-ins stand in because nothing is left. The last
  // text keeps entries 1 and 5 and drops three: a pad without a size, a bare number and a width
  // given as text. Its first entry also shows that the case of the keys does not matter.
  struct Case {
    const char* text;
    size_t n;         // presets loaded
    const char* first;  // name of the first one
    int logLines;
  } cases[] = {
      {"", 9, "Badge 256×256 (square JPEG)", 0},
      {"{not json", 9, "Badge 256×256 (square JPEG)", 0},
      {"[]", 9, "Badge 256×256 (square JPEG)", 0},
      {"{\"name\":\"x\"}", 9, "Badge 256×256 (square JPEG)", 0},
      {"[{\"name\":\"Huge\",\"w\":90000,\"h\":10,\"mode\":\"fit\",\"format\":\"jpg\"}]", 9,
       "Badge 256×256 (square JPEG)", 1},
      {"[{\"NAME\":\"Mine\",\"W\":640,\"H\":480,\"Mode\":\"crop\",\"format\":\"jpg\"},"
       " {\"name\":\"NoSize\",\"w\":0,\"h\":0,\"mode\":\"pad\",\"format\":\"jpg\"},"
       " 7,"
       " {\"name\":\"Typed\",\"w\":\"wide\",\"mode\":\"fit\",\"format\":\"jpg\"},"
       " {\"name\":\"Also\",\"w\":10,\"h\":10,\"mode\":\"fit\",\"format\":\"png\"}]",
       2, "Mine", 3},
  };
  for (const auto& c : cases) {
    log.clear();
    auto r = load(c.text, &log);
    EXPECT_EQ(r.size(), c.n) << c.text;
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r[0].Name, c.first) << c.text;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), c.logLines) << log;
    // Loading never rewrites the file.
    EXPECT_EQ(readFile(path).value(), c.text);
  }
  // The log is cleared at the start of each round, so it still holds the lines of the last case
  // here.
  EXPECT_NE(log.find("NoSize: crop and pad need a width and a height"), std::string::npos) << log;
  std::remove(path.c_str());
  EXPECT_EQ(loadPresets(d.path).size(), 9u);  // missing file
}

}  // namespace
}  // namespace brindlex
