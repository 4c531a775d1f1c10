/*
 * Checks the extract cache on two levels. One test works on bytes alone: a sample record must
 * survive encoding and decoding bit for bit, and its damaged forms must decode to nothing. The
 * tests on the fixture build the whole gazetteer from an extract in a temporary folder and count
 * the parses, so a build that takes its data from the cache shows a count of 0. They need the test
 * hooks and a step that makes a PBF file from the XML fixture.
 */
#include "core/places/osm_cache.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "core/places/gazetteer.h"
#include "core/places/osm_testutil.h"
#include "core/platform/settings_dir.h"
#include "internal/base/files.h"

namespace brindlex {
namespace {

using namespace brindlex::testing;

osmCache sampleCache() {
  osmCache c;
  c.Size = 12345;
  c.Mod = 1700000000123456789;
  // Values that a detour through text or rounding could change: negative zero, the smallest
  // denormal, the largest float and neighbours of round numbers.
  float odd[] = {-0.0f, std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::max(),
                 0.1f, -179.99999f, std::nextafter(45.0f, 46.0f)};
  for (float f : odd) c.Points.push_back({"poi", {"Caf\xc3\xa9", f, -f, 42, "IT", "Lombardia"}});
  c.Points.push_back({"town", {"", 0, 0, std::numeric_limits<int32_t>::min(), "", ""}});
  gShape s;
  s.Name = "Ring";
  s.Level = "area";
  s.Box[0] = odd[1];
  s.Rings = {{{odd[0], odd[1]}, {odd[2], odd[3]}, {odd[4], odd[5]}}, {}};
  c.Shapes.push_back(s);
  c.Shapes.push_back(gShape{"Empty", "poi", {1, 2, 3, 4}, {}});
  return c;
}

// == would take -0.0 and 0.0 for the same, so the bytes are compared.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(OsmCache, RecordComesBackBitForBit) {
  osmCache c = sampleCache();
  std::string bytes = encodeOSMCache(c);
  auto back = decodeOSMCache(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Ver, 2);
  EXPECT_EQ(back->Size, c.Size);
  EXPECT_EQ(back->Mod, c.Mod);
  ASSERT_EQ(back->Points.size(), c.Points.size());
  for (size_t i = 0; i < c.Points.size(); i++) {
    EXPECT_EQ(back->Points[i].Level, c.Points[i].Level);
    EXPECT_EQ(back->Points[i].P.Name, c.Points[i].P.Name);
    EXPECT_TRUE(sameBits(back->Points[i].P.Lat, c.Points[i].P.Lat)) << i;
    EXPECT_TRUE(sameBits(back->Points[i].P.Lon, c.Points[i].P.Lon)) << i;
    EXPECT_EQ(back->Points[i].P, c.Points[i].P);
  }
  ASSERT_EQ(back->Shapes.size(), 2u);
  for (size_t i = 0; i < 2; i++) {
    EXPECT_EQ(back->Shapes[i].Name, c.Shapes[i].Name);
    for (int k = 0; k < 4; k++) EXPECT_TRUE(sameBits(back->Shapes[i].Box[k], c.Shapes[i].Box[k]));
    ASSERT_EQ(back->Shapes[i].Rings.size(), c.Shapes[i].Rings.size());
    for (size_t r = 0; r < c.Shapes[i].Rings.size(); r++) {
      ASSERT_EQ(back->Shapes[i].Rings[r].size(), c.Shapes[i].Rings[r].size());
      for (size_t v = 0; v < c.Shapes[i].Rings[r].size(); v++) {
        EXPECT_TRUE(sameBits(back->Shapes[i].Rings[r][v].first, c.Shapes[i].Rings[r][v].first));
        EXPECT_TRUE(sameBits(back->Shapes[i].Rings[r][v].second, c.Shapes[i].Rings[r][v].second));
      }
    }
  }
  // Field names in order, floats as float 32 (0xca), an empty list as an empty array (0x90).
  EXPECT_EQ(bytes.substr(0, 6), "\x85\xa3Ver\x02");
  EXPECT_NE(bytes.find("\xa4" "Size"), std::string::npos);
  EXPECT_LT(bytes.find("Points"), bytes.find("Shapes"));
  EXPECT_NE(bytes.find("\xa3Lat\xca"), std::string::npos);
  EXPECT_NE(bytes.find("\xa5Rings\x90"), std::string::npos);
  // This looks at every byte, so a new sample value whose encoding contains 0xcb would fail it
  // too.
  EXPECT_EQ(bytes.find("\xcb"), std::string::npos);  // no float 64 anywhere

  // Every cut, and a count of 2^31 items, decode to nothing without a large allocation.
  for (size_t cut = 0; cut < bytes.size(); cut++) EXPECT_FALSE(decodeOSMCache(bytes.substr(0, cut))) << cut;
  // 0xdd starts an array whose count follows as four big-endian bytes, here 0x80000000. The
  // explicit length of 4 keeps the zero bytes in the string.
  std::string huge = "\x85\xa3Ver\x02\xa4Size\x01\xa3Mod\x01\xa6Points\xdd" + std::string("\x80\x00\x00\x00", 4);
  EXPECT_FALSE(decodeOSMCache(huge));
  // Even 64 bytes of content can hold only one point of at least 52 bytes, so the count is still
  // refused.
  EXPECT_FALSE(decodeOSMCache(huge + std::string(64, '\xc0')));
  EXPECT_FALSE(decodeOSMCache(std::string("\xdf\x80\x00\x00\x00", 5)));  // a map of 2^31 entries
  EXPECT_EQ(osmCachePath("/d/germany-latest.osm.pbf"), "/d/germany-latest.bdplaces");
  EXPECT_EQ(osmCachePath("/d/area-x-5km.osm"), "/d/area-x-5km.bdplaces");
  EXPECT_EQ(osmCachePath("/d/x.pbf"), "/d/x.bdplaces");
}

#ifdef BRINDLEX_TEST_HOOKS
class OsmCacheBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    setDataDirForTest(settings.path);
    resetPlacesConfForTest();
    setGeoData(geo.path);
    writeBytes(geo / "x.osm", fixtureXML());
    // osmiumCat turns the XML into the PBF file that the tests rename. The XML must go afterwards,
    // or it would be loaded as a second extract.
    osmiumCat(geo / "x.osm", geo / "src.pbf");
    std::filesystem::remove(geo / "x.osm");
  }
  void TearDown() override {
    unsetenv("BRINDLEX_TEST_OSM_CACHE_FAIL");
    resetPlacesConfForTest();
    resetGazetteer();
    setDataDirForTest("");
  }
  // A new build; the names of its towns and how many extracts it parsed.
  std::pair<std::vector<std::string>, int> build() {
    // The counter runs for the whole process, so only the difference belongs to this build.
    int before = osmParsesForTest();
    resetGazetteer();
    loadGazetteer();
    // Filling the gazetteer needs its write lock, so the read lock comes after the load.
    gazetteerReadLock lk;
    std::vector<std::string> out;
    for (const gPlace& p : theGazetteer().towns.places) out.push_back(p.Name);
    // Sorted because a parse may give the towns in another order; the shape count is added after
    // the sort and so stays last.
    std::sort(out.begin(), out.end());
    out.push_back(std::to_string(theGazetteer().shapes.shapes.size()) + " shapes");
    return {out, osmParsesForTest() - before};
  }
  int64_t modNs(const std::string& p) {
    struct stat st;
    EXPECT_EQ(stat(p.c_str(), &st), 0);
    return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  }
  tempDir settings, geo;
  const std::vector<std::string> want{"Bigcity", "Ringtown", "Smallville", "3 shapes"};
};

TEST_F(OsmCacheBuild, ParsesOnceUntilTheExtractChanges) {
  std::filesystem::rename(geo / "src.pbf", geo / "x.osm.pbf");
  const std::string cache = geo / "x.bdplaces";
  EXPECT_EQ(build(), std::make_pair(want, 1));
  ASSERT_TRUE(std::filesystem::exists(cache));
  const std::string first = readBytes(cache);
  const int64_t firstMod = modNs(cache);
  EXPECT_EQ(build(), std::make_pair(want, 0));
  EXPECT_EQ(readBytes(cache), first);
  EXPECT_EQ(modNs(cache), firstMod);

  // A new modification time: parsed again, the cache replaced.
  struct timespec t[2] = {{0, UTIME_OMIT}, {1600000000, 5}};
  // Leaves the access time alone; the 5 ns check that the record keeps the time finer than
  // seconds.
  ASSERT_EQ(utimensat(AT_FDCWD, (geo / "x.osm.pbf").c_str(), t, 0), 0);
  EXPECT_EQ(build(), std::make_pair(want, 1));
  auto c = decodeOSMCache(readBytes(cache));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Mod, 1600000000000000005);
  EXPECT_EQ(build(), std::make_pair(want, 0));

  // A version-1 cache, otherwise valid, is ignored and replaced.
  c->Ver = 1;
  writeBytes(cache, encodeOSMCache(*c));
  EXPECT_EQ(build(), std::make_pair(want, 1));
  EXPECT_EQ(decodeOSMCache(readBytes(cache))->Ver, 2);

  // A damaged cache is re-parsed silently, at every cut. (A parse may
  // order the ways differently, so the record is compared, not the bytes.)
  auto record = [&] {
    auto c = decodeOSMCache(readBytes(cache));
    return c ? canon(osmData{c->Points, c->Shapes}) : std::vector<std::string>{"no cache"};
  };
  const std::string good = readBytes(cache);
  const auto goodRecord = record();
  // A cut at 0 leaves an empty file, which counts as no cache; the last cut loses a single byte.
  for (size_t cut : {size_t(0), size_t(1), good.size() / 3, good.size() / 2, good.size() - 1}) {
    writeBytes(cache, good.substr(0, cut));
    EXPECT_EQ(build(), std::make_pair(want, 1)) << cut;
    EXPECT_EQ(record(), goodRecord);
  }
  // Damage after the last shape: nothing of the cache may reach the gazetteer.
  writeBytes(cache, good + "\xc0");
  // The check pass over the cache fails at the extra byte before anything is filed; otherwise the
  // towns and shapes would show up twice here.
  EXPECT_EQ(build(), std::make_pair(want, 1));
  EXPECT_EQ(record(), goodRecord);

  // A parse error adds nothing and leaves the old cache as it was.
  writeBytes(cache, good);
  std::string pbf = readBytes(geo / "x.osm.pbf");
  // The file now ends too early for its last frame. Its changed size also makes the cache invalid,
  // so the extract is parsed, which counts even though it fails.
  writeBytes(geo / "x.osm.pbf", pbf.substr(0, pbf.size() - 5));
  EXPECT_EQ(build(), std::make_pair(std::vector<std::string>{"0 shapes"}, 1));
  EXPECT_EQ(readBytes(cache), good);
}

// While the write fails, each build still has its data but must parse again; the first build after
// that writes the cache, and the next one reads it.
TEST_F(OsmCacheBuild, FailedWriteKeepsTheDataAndNoTemporaryFile) {
  std::filesystem::rename(geo / "src.pbf", geo / "x.osm.pbf");
  setenv("BRINDLEX_TEST_OSM_CACHE_FAIL", "1", 1);
  EXPECT_EQ(build(), std::make_pair(want, 1));
  EXPECT_FALSE(std::filesystem::exists(geo / "x.bdplaces"));
  EXPECT_FALSE(std::filesystem::exists(geo / "x.bdplaces.tmp"));
  EXPECT_EQ(build(), std::make_pair(want, 1));
  unsetenv("BRINDLEX_TEST_OSM_CACHE_FAIL");
  EXPECT_EQ(build(), std::make_pair(want, 1));
  EXPECT_EQ(build(), std::make_pair(want, 0));
}

TEST_F(OsmCacheBuild, PbfAndXmlOfOneNameShareTheCache) {
  std::filesystem::rename(geo / "src.pbf", geo / "x.osm.pbf");
  writeBytes(geo / "x.osm", osmFile(osmNode(1, 40, 10, {{"name", "Xmltown"}, {"place", "town"}})));
  std::vector<std::string> both = want;
  // Puts the new name after Smallville, where build's sort has it, and before the shape count.
  both.insert(both.begin() + 3, "Xmltown");
  // Each replaces the other's cache, so both parse at every build.
  for (int i = 0; i < 2; i++) EXPECT_EQ(build(), std::make_pair(both, 2));
  EXPECT_FALSE(std::filesystem::exists(geo / "x.osm.bdplaces"));
}
#else
TEST(OsmCacheBuild, NeedsTestHooks) { GTEST_SKIP() << "needs a test-hooks build"; }
#endif

}  // namespace
}  // namespace brindlex
