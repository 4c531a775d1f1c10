/*
 * Checks the guess file and its cache against a real temporary folder: the exact bytes written,
 * when a cached map is reused or dropped, what survives damaged input, and how guesses reach
 * items. The fixture writes files by hand with a chosen modification time, so a test can hold time
 * constant and vary the content. Tests run in one process and share the cache, but each has its
 * own folder and therefore its own cache keys.
 */
#include "core/places/geo_guess.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/library/item.h"
#include "internal/base/files.h"

namespace brindlex {
namespace {

namespace fs = std::filesystem;

class GeoGuesses : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the template has to be a writable string.
    std::string tmpl = (fs::temp_directory_path() / "brindlex-places-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
  }
  void TearDown() override { fs::remove_all(dir); }
  // Writes the guess file by hand, dated at the given second.
  void handWrite(const std::string& data, time_t sec) {
    fs::create_directories(dir + "/.brindlex");
    std::ofstream(geoPath(dir), std::ios::binary | std::ios::trunc) << data;
    setTime(sec);
  }
  void setTime(time_t sec) {
    // Access and modification time, both with zero nanoseconds, so two files dated at the same
    // second have equal times in the cache key.
    struct timespec ts[2] = {{sec, 0}, {sec, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, geoPath(dir).c_str(), ts, 0), 0);
  }
  std::string dir;
};

const geoGuess kA{48.5, 2.25, "PXL_1", 0, "same", "2024-05-06T10:00:00Z"};
const geoGuess kB{-33.75, 151, "PXL_2 \u2192 PXL_3", 180, "between", "2024-05-07T10:00:00Z"};

TEST_F(GeoGuesses, WrittenSortedIndentedAndReadBack) {
  EXPECT_EQ(geoOf(dir), nullptr);
  ASSERT_TRUE(writeGeo(dir, {{"IMG_9", kB}, {"IMG_10", kA}}).ok());
  // Pins the bytes: IMG_10 sorts before IMG_9 because '1' is below '9', one space indents each
  // level, and the arrow is written as itself, not as an escape.
  EXPECT_EQ(readFile(geoPath(dir)).valueOr(""),
            "{\n \"IMG_10\": {\n  \"lat\": 48.5,\n  \"lon\": 2.25,\n  \"from\": \"PXL_1\",\n  \"dt\": 0,\n"
            "  \"how\": \"same\",\n  \"at\": \"2024-05-06T10:00:00Z\"\n },\n \"IMG_9\": {\n  \"lat\": -33.75,\n"
            "  \"lon\": 151,\n  \"from\": \"PXL_2 \u2192 PXL_3\",\n  \"dt\": 180,\n  \"how\": \"between\",\n"
            "  \"at\": \"2024-05-07T10:00:00Z\"\n }\n}");
  struct stat st {};
  ASSERT_EQ(::stat(geoPath(dir).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  auto g = geoOf(dir);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(*g, (geoGuesses{{"IMG_9", kB}, {"IMG_10", kA}}));
  // Compares the pointers, not the maps: a second decode would give an equal map at another
  // address.
  EXPECT_EQ(geoOf(dir), g);  // shared from the cache while the file stands
  for (auto& e : fs::directory_iterator(dir + "/.brindlex"))
    EXPECT_EQ(e.path().filename(), "geo.json");
}

TEST_F(GeoGuesses, RewrittenWithinOneSecondIsReadAgain) {
  // The three hand-written files share one date and differ in length (27 bytes here, 28 for the
  // next), so the size alone makes geoOf read again.
  handWrite(R"({"IMG_1":{"lat":1,"lon":2}})", 1714989600);
  EXPECT_EQ(geoOf(dir)->at("IMG_1").Lat, 1);
  handWrite(R"({"IMG_1":{"lat":10,"lon":2}})", 1714989600);
  EXPECT_EQ(geoOf(dir)->at("IMG_1").Lat, 10);
  // IMG_2 has no keys at all and still counts as a guess, with default values.
  handWrite(R"({"IMG_1":{"lat":100,"lon":2},"IMG_2":{}})", 1714989600);
  EXPECT_EQ(geoOf(dir)->size(), 2u);
  // writeGeo forgets what it replaced even when time and size match.
  ASSERT_TRUE(writeGeo(dir, {{"IMG_1", {1, 2, "a", 0, "same", "x"}}}).ok());
  setTime(1714989600);
  EXPECT_EQ(geoOf(dir)->at("IMG_1").From, "a");
  ASSERT_TRUE(writeGeo(dir, {{"IMG_1", {1, 2, "b", 0, "same", "x"}}}).ok());
  // Same date and same length as the entry cached for "a", so the key would match; "b" is seen
  // only because writeGeo erased that entry.
  setTime(1714989600);
  EXPECT_EQ(geoOf(dir)->at("IMG_1").From, "b");
}

TEST_F(GeoGuesses, DamagedFilesGiveWhatDecodes) {
  // In the last file IMG_1 has a string for a number, IMG_3 is no object and the dt of IMG_4 is no
  // integer; IMG_5 merely lacks keys and is kept.
  struct Case {
    const char* file;
    std::vector<std::string> stems;
  } cases[] = {
      {"not json", {}},
      {"", {}},
      {"[1,2]", {}},
      {R"({"IMG_1":{"lat":"x"},"IMG_2":{"lat":1,"lon":2},"IMG_3":7,"IMG_4":{"dt":1.5},"IMG_5":{"how":"near"}})",
       {"IMG_2", "IMG_5"}},
  };
  time_t sec = 1714989600;
  for (auto& c : cases) {
    handWrite(c.file, ++sec);
    auto g = geoOf(dir);
    // Null is reserved for a folder without a file; a damaged one gives an empty map.
    ASSERT_NE(g, nullptr) << c.file;
    std::vector<std::string> stems;
    for (auto& [s, v] : *g) stems.push_back(s);
    std::sort(stems.begin(), stems.end());
    EXPECT_EQ(stems, c.stems) << c.file;
  }
}

TEST_F(GeoGuesses, ConcurrentWritersLeaveAWholeFile) {
  std::vector<std::thread> ts;
  for (int w = 0; w < 8; ++w)
    ts.emplace_back([&, w] {
      for (int i = 0; i < 25; ++i) {
        geoGuesses g;
        // Between 1 and 40 guesses, varying by thread and round, so a mix of two writers' output
        // would be unlikely to parse.
        for (int k = 0; k <= (w * 7 + i) % 40; ++k) g["IMG_" + std::to_string(k)] = kB;
        EXPECT_TRUE(writeGeo(dir, g).ok());
        (void)geoOf(dir);
      }
    });
  for (auto& t : ts) t.join();
  auto j = jsonDecode(readFile(geoPath(dir)).valueOr(""));
  ASSERT_TRUE(j.ok());
  EXPECT_TRUE(j->is_object());
  EXPECT_EQ(std::distance(fs::directory_iterator(dir + "/.brindlex"), fs::directory_iterator()), 1);
}

TEST_F(GeoGuesses, ApplyKeepsGPSAndMarksInferred) {
  // The GPS photo gets a stored guess too, at latitude -33.75, so keeping its 5 shows that the
  // guess was ignored and not just absent.
  ASSERT_TRUE(writeGeo(dir, {{"IMG_1", kA}, {"PXL_1", kB}}).ok());
  Item cam, phone, other;
  cam.Stem = "IMG_1";
  phone.Stem = "PXL_1";
  phone.meta.Geo = "gps";
  phone.meta.Lat = 5;
  other.Stem = "IMG_2";
  for (Item* it : {&cam, &phone, &other}) applyGeoGuess(*it, dir);
  EXPECT_EQ(cam.meta.Geo, "inferred");
  EXPECT_EQ(cam.meta.Lat, 48.5);
  EXPECT_EQ(cam.meta.Lon, 2.25);
  EXPECT_EQ(phone.meta.Geo, "gps");
  EXPECT_EQ(phone.meta.Lat, 5);
  EXPECT_EQ(other.meta.Geo, "");
}

TEST_F(GeoGuesses, AFolderThatCannotTakeItsMetaFolderFailsItsWrite) {
  // A plain file takes the name of the metadata folder, so the folder cannot be created and stat
  // on a path below it fails.
  std::ofstream(dir + "/.brindlex") << "a file";
  EXPECT_FALSE(writeGeo(dir, {{"IMG_1", kA}}).ok());
  EXPECT_EQ(geoOf(dir), nullptr);
}

}  // namespace
}  // namespace brindlex
