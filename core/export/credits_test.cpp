// Saved and effective credits, their synchronised value, and the export
// identifiers, with python3's hashlib as the oracle of the hashes.
#include "core/export/credits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "core/frame/synced_appliers.h"
#include "core/library/test_tree.h"
#include "core/platform/settings_dir.h"
#include "internal/base/gofmt.h"
#include "internal/base/runner.h"

namespace brindlex {
namespace {

using testing::slurp;
using testing::TempDir;
using testing::touch;

// Midsummer 2026 at noon UTC: 2026 in every time zone.
const auto kIn2026 = std::chrono::system_clock::time_point(std::chrono::milliseconds(1781524800000));

// Gives each test its own settings folder, an empty cache and a sink that records what would go to
// other devices. The cache and options are process-wide, so without the reset a value from an
// earlier test would answer loadCredits before this folder's file was read.
class Credits : public ::testing::Test {
 protected:
  void SetUp() override {
    setDataDirForTest(settings.path());
    resetCreditsForTest();
    setSyncNoteSink([this](const std::string& key, const Json& v) {
      notes++;
      lastKey = key;
      lastValue = v;
    });
  }
  void TearDown() override {
    // The sink captures this, so it has to be removed before the fixture is destroyed.
    setSyncNoteSink(nullptr);
    resetCreditsForTest();
    setDataDirForTest("");
  }
  std::string file() { return slurp(creditsPath()); }
  TempDir settings;
  // Counts the sink's calls; lastKey and lastValue hold what the latest one passed.
  std::atomic<int> notes{0};
  std::string lastKey;
  Json lastValue;
};

TEST_F(Credits, JsonShapeAndFile) {
  EXPECT_EQ(jsonCompact(creditsJson({})), "{}");
  creditsConf all{"© $YEAR Studio", "Ann Lee", "ann@example.com", "https://ann.example", true};
  // Comparing the compact text fixes the order of the members as well as their values.
  EXPECT_EQ(jsonCompact(creditsJson(all)),
            R"({"copyright":"© $YEAR Studio","photographer":"Ann Lee","email":"ann@example.com",)"
            R"("url":"https://ann.example","noLocation":true})");
  // Keys without regard to case, unknown ones ignored, null as empty.
  auto c = creditsFromJson(R"({"COPYRIGHT":"x","Url":"u","noLocation":true,"other":[1]})");
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(*c, (creditsConf{"x", "", "", "u", true}));
  EXPECT_EQ(*creditsFromJson("null"), creditsConf{});
  // In turn: a number where text belongs, an array at the top level, cut-off JSON, and text where
  // a boolean belongs.
  for (const char* bad : {R"({"email": 5})", "[1]", "{", R"({"noLocation":"yes"})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(creditsFromJson(bad).ok());
  }

  ASSERT_TRUE(saveCredits(all).ok());
  // The file is compared byte for byte: one space of indentation, "©" unescaped and no newline at
  // the end.
  EXPECT_EQ(file(), "{\n \"copyright\": \"© $YEAR Studio\",\n \"photographer\": \"Ann Lee\",\n"
                    " \"email\": \"ann@example.com\",\n \"url\": \"https://ann.example\",\n \"noLocation\": true\n}");
  EXPECT_EQ(testing::modeOf(creditsPath()), 0600u);
  EXPECT_EQ(notes, 1);
  EXPECT_EQ(lastKey, "app/credits");
  EXPECT_EQ(lastValue, creditsJson(all));
  // The next run reads the file.
  resetCreditsForTest();
  // The reset emptied the cache, so equality here shows that the file alone carries every field.
  EXPECT_EQ(loadCredits(), all);
}

TEST_F(Credits, AFileThatDoesNotDecodeReadsEmptyAndIsNotReadAgain) {
  touch(creditsPath(), R"({"copyright": "a",)");
  EXPECT_EQ(loadCredits(), creditsConf{});
  // The file is now valid, but the failed first read already counted as loaded, so the result
  // stays empty until a reset or a new value.
  touch(creditsPath(), R"({"copyright": "a"})");
  EXPECT_EQ(loadCredits(), creditsConf{});
}

TEST_F(Credits, SettingsFolderIsMadeAndAFailedWriteIsStillPublished) {
  // Two missing levels, so the save has to create parents too, not just the last folder.
  setDataDirForTest(settings / "not/yet");
  ASSERT_TRUE(saveCredits({"c", "", "", "", false}).ok());
  EXPECT_EQ(testing::modeOf(settings / "not/yet"), 0700u);
  EXPECT_EQ(file(), "{\n \"copyright\": \"c\"\n}");

  std::filesystem::remove(creditsPath());
  // A non-empty folder at the file's own path makes the write fail, as a file cannot replace it.
  std::filesystem::create_directories(creditsPath() + "/in-the-way");
  auto s = saveCredits({"d", "", "", "", false});
  EXPECT_FALSE(s.ok());
  // One note for each save, the failed one included. The cache likewise holds "d" although nothing
  // was written.
  EXPECT_EQ(notes, 2);
  EXPECT_EQ(loadCredits().Copyright, "d");
}

TEST_F(Credits, EffectiveCredits) {
  struct row {
    const char* name;
    creditsConf saved;
    creditOptions opts;
    creditsConf want;
  };
  const row rows[] = {
      {"nothing", {}, {}, {"Copyright 2026", "", "", "", false}},
      {"photographer", {"", "Ann", "", "", false}, {}, {"Copyright 2026 Ann", "Ann", "", "", false}},
      {"$YEAR", {"© $YEAR Studio", "", "", "", false}, {}, {"© 2026 Studio", "", "", "", false}},
      {"$CurrentYear", {"(c) $CurrentYear", "", "", "", false}, {}, {"(c) 2026", "", "", "", false}},
      {"${CurrentYear}", {"${CurrentYear}-${CurrentYear}", "", "", "", false}, {}, {"2026-2026", "", "", "", false}},
      {"{year}", {"{year} x", "", "", "", false}, {}, {"2026 x", "", "", "", false}},
      {"exact case only", {"$year {YEAR} $currentyear", "", "", "", false}, {},
       {"$year {YEAR} $currentyear", "", "", "", false}},
      {"option with a placeholder", {"saved", "", "", "", false}, {"© {year} Run", "", "", "", false},
       {"© 2026 Run", "", "", "", false}},
      {"options over saved", {"c", "Ann", "a@x", "https://x", false}, {"", "Bob", "b@y", "https://y", false},
       {"c", "Bob", "b@y", "https://y", false}},
      {"empty -photographer keeps the saved one", {"", "Ann", "", "", false}, {"", "", "", "", false},
       {"Copyright 2026 Ann", "Ann", "", "", false}},
      {"nogps", {"c", "", "", "", false}, {"", "", "", "", true}, {"c", "", "", "", true}},
      {"no nogps keeps a saved NoLocation", {"c", "", "", "", true}, {}, {"c", "", "", "", true}},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.name);
    resetCreditsForTest();
    ASSERT_TRUE(saveCredits(c.saved).ok());
    setCreditOptions(c.opts);
    EXPECT_EQ(effectiveCredits(kIn2026), c.want);
    // The options never reach the saved value.
    EXPECT_EQ(loadCredits(), c.saved);
  }
}

TEST_F(Credits, CleaningTrimsAndCutsOnWholeCharacters) {
  std::string email250(250, 'e');
  // "é" is two bytes: at 199-200 it straddles the limit.
  std::string straddle = std::string(199, 'a') + "é" + "z";
  // Here the two bytes of "é" end exactly at 200, so it is kept and only "z" goes. In straddle the
  // same letter would end at 201, so the cut falls back to 199 bytes.
  std::string exact = std::string(198, 'a') + "é" + "z";
  creditsConf c = cleanCredits({"  \t© me \n", straddle, email250, exact, true});
  EXPECT_EQ(c.Copyright, "© me");
  EXPECT_EQ(c.Photographer, std::string(199, 'a'));
  EXPECT_EQ(c.Email, std::string(200, 'e'));
  EXPECT_EQ(c.URL, std::string(198, 'a') + "é");
  EXPECT_TRUE(c.NoLocation);
  // A character cut in half would leave a stray byte and make the JSON invalid UTF-8.
  EXPECT_TRUE(validUTF8(jsonCompact(creditsJson(c))));
}

TEST_F(Credits, AReceivedValueIsStoredWithoutBeingSentBack) {
  registerApplier(std::string(kCreditsSyncKey), applyCreditsSetting);
  ASSERT_TRUE(saveCredits({"c", "Ann", "", "", true}).ok());
  int before = notes;
  // Reaches the function through the registry, as a received change would, so the registration is
  // tested along with it.
  auto apply = [](const std::string& raw) {
    for (auto& a : syncAppliers().matching("app/credits")) a("app/credits", raw);
  };
  apply(R"({"photographer":"Bob","from":"phone"})");
  EXPECT_EQ(loadCredits(), (creditsConf{"", "Bob", "", "", false}));
  EXPECT_EQ(file(), "{\n \"photographer\": \"Bob\"\n}");
  // The wrong type is refused before anything is stored, so Bob stays.
  apply(R"({"photographer": 3})");
  EXPECT_EQ(loadCredits().Photographer, "Bob");
  apply("null");
  EXPECT_EQ(loadCredits(), creditsConf{});
  EXPECT_EQ(file(), "{}");
  // The count taken after the local save has not moved, so none of the received values was
  // reported again. Reporting them could send the same change back and forth between devices.
  EXPECT_EQ(notes, before);
  // Another key under the same prefix is not ours.
  applyCreditsSetting("app/creditsX", R"({"url":"u"})");
  // Called directly, past the registry, to show that the function itself compares the whole key.
  EXPECT_EQ(loadCredits(), creditsConf{});
}

// SHA-256 as python3 computes it over the given text.
std::string pySha(const std::string& text, int bytes) {
  // The text travels on standard input, so quotes, bars and non-ASCII names need no escaping. Each
  // hash byte is two hex digits, hence bytes * 2: 8 bytes give 16 digits.
  auto r = runProgram({"python3", "-c",
                       "import hashlib,sys; d=sys.stdin.buffer.read(); print(hashlib.sha256(d).hexdigest()[:" +
                           std::to_string(bytes * 2) + "])"},
                      std::chrono::seconds(30), text);
  // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
  // returns a string. A failed run yields an empty text, which then fails the caller's comparison
  // too.
  EXPECT_TRUE(r.ok() && r->exitCode == 0);
  return r.ok() ? std::string(trimSpace(r->out)) : "";
}

TEST(ExportIdentity, IdentifiersAreTheHashesOfTheirTexts) {
  struct row {
    std::string serial;
    uint32_t count;
    std::string dto, sub, name, text;
  };
  // The last member is the exact text to be hashed, written out by hand so that the test does not
  // repeat the code's own formatting. The first row covers a serial with blanks around it and the
  // largest 32-bit count; the rows with an empty sub-second show that its dot remains.
  const row rows[] = {
      {" 012345 ", 4294967295u, "2024:05:01 10:00:00", "25", "img_0001.cr3",
       "bdx1|012345|2024:05:01 10:00:00.25|4294967295|IMG_0001.CR3"},
      {"", 0, "2024:05:01 10:00:00", "", "dsc_1.jpg", "bdx1||2024:05:01 10:00:00.|0|DSC_1.JPG"},
      {"", 0, "", "", "", "bdx1||.|0|"},
      // One character for one, as utf8proc maps them: ß becomes ẞ (never
      // "SS"), the digraph ǆ becomes Ǆ. Pinned, since identifiers are
      // compared across runs and devices.
      {"X", 7, "d", "s", "straße_ǆ.jpg", "bdx1|X|d.s|7|STRAẞE_Ǆ.JPG"},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.text);
    std::string id = imageIDOf(c.serial, c.count, c.dto, c.sub, c.name);
    EXPECT_EQ(id, pySha(c.text, 8));
    EXPECT_EQ(id.size(), 16u);
    for (const char* kind : {"raw", "cameraJPG", "cropJPG", "rawJPG"}) {
      std::string v = versionIDOf(id, kind);
      EXPECT_EQ(v, pySha("bdx1v|" + id + "|" + kind, 16)) << kind;
      EXPECT_EQ(v.size(), 32u);
    }
  }
  // The name is the preserved one: the same name in another case, the same picture.
  EXPECT_EQ(imageIDOf("S1", 5, "t", "", "IMG_1.JPG"), imageIDOf("S1", 5, "t", "", "img_1.jpg"));
  // The kind is part of the hashed text, so two versions of one image get different identifiers.
  EXPECT_NE(versionIDOf("abc", "cameraJPG"), versionIDOf("abc", "cropJPG"));
}

TEST(ExportIdentity, ShiftDTO) {
  struct row {
    std::string in;
    int64_t offset;
    std::string want;
  };
  // The first rows carry over day, month and year ends: 23:59:30 plus 60 s is 29 February in 2024
  // but 1 March in 2023. Adding 1500 ms moves one second, while -500 ms from midnight falls back
  // to 23:59:59, since the result is floored. The row with blanks comes back trimmed because it
  // was moved. The rows from the zero offset on expect their input back: empty, of another form,
  // an impossible date or time, or an offset that overflows.
  const row rows[] = {
      {"2024:02:28 23:59:30", 60000, "2024:02:29 00:00:30"},
      {"2023:02:28 23:59:30", 60000, "2023:03:01 00:00:30"},
      {"2024:12:31 23:00:00", 3600000, "2025:01:01 00:00:00"},
      {"2024:03:01 00:00:10", -20000, "2024:02:29 23:59:50"},
      {" 2024:01:01 00:00:00 ", 1500, "2024:01:01 00:00:01"},
      {"2024:01:01 00:00:00", -500, "2023:12:31 23:59:59"},
      {"2024:02:28 23:59:30", 0, "2024:02:28 23:59:30"},
      {"", 60000, ""},
      {"2024-02-28 23:59:30", 60000, "2024-02-28 23:59:30"},
      {"2024:02:28T23:59:30", 60000, "2024:02:28T23:59:30"},
      {"2024:02:28 23:59", 60000, "2024:02:28 23:59"},
      {"2023:02:29 10:00:00", 60000, "2023:02:29 10:00:00"},
      {"2024:04:31 10:00:00", 60000, "2024:04:31 10:00:00"},
      {"2024:01:01 24:00:00", 60000, "2024:01:01 24:00:00"},
      {"2024:1a:01 10:00:00", 60000, "2024:1a:01 10:00:00"},
      {"2024:01:01 10:00:00", INT64_MAX, "2024:01:01 10:00:00"},
  };
  for (const row& c : rows) EXPECT_EQ(shiftDTO(c.in, c.offset), c.want) << c.in << " " << c.offset;
}

}  // namespace
}  // namespace brindlex
