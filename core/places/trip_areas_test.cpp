/*
 * Runs the trip area registry on real files in a temporary OSM folder. Entries go in through
 * addArea or as raw text, and come back through loadAreas, inArea or the jq program, which checks
 * the written format independently of the code's own reader.
 */
#include "core/places/trip_areas.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/library/test_tree.h"
#include "core/places/places_conf.h"
#include "core/platform/settings_dir.h"

namespace brindlex {
namespace {

using testing::slurp;
using testing::TempDir;
using testing::touch;

// Gives each test empty folders, so areas.json doesn't exist until the test makes it.
class Areas : public ::testing::Test {
 protected:
  TempDir settings, osm;
  void SetUp() override {
#ifndef BRINDLEX_TEST_HOOKS
    GTEST_SKIP() << "needs a test-hooks build";
#else
    setDataDirForTest(settings.path());
    resetPlacesConfForTest();
    ASSERT_TRUE(setPlacesConf({false, "", false, osm.path()}, false).ok());
#endif
  }
  void TearDown() override {
#ifdef BRINDLEX_TEST_HOOKS
    resetPlacesConfForTest();
    setDataDirForTest("");
#endif
  }
  // Returns jq's compact output, including its final newline. The filter stands in single quotes
  // for the shell and so can't contain one. A missing jq fails the exit status check.
  std::string jq(const std::string& filter) {
    std::string out;
    FILE* p = popen(("jq -c '" + filter + "' " + areasPath()).c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0);
    return out;
  }
};

TEST_F(Areas, ARegisteredFileMovesToTheEndAndStaysOnce) {
  EXPECT_EQ(areasPath(), osm / "areas.json");
  EXPECT_TRUE(loadAreas().empty());
  ASSERT_TRUE(addArea("a.osm", "Gozo", {36.0, 14.2, 36.1, 14.3}).ok());
  ASSERT_TRUE(addArea("b.osm", "Valletta", {35.8, 14.4, 35.95, 14.6}).ok());
  ASSERT_TRUE(addArea("a.osm", "Gozo again", {36.0, 14.2, 36.1, 14.35}).ok());
  EXPECT_EQ(jq("[.[] | .file]"), "[\"b.osm\",\"a.osm\"]\n");
  EXPECT_EQ(jq(".[1]"), "{\"file\":\"a.osm\",\"name\":\"Gozo again\",\"box\":[36,14.2,36.1,14.35]}\n");
  // One space per level.
  EXPECT_EQ(slurp(areasPath()).substr(0, 8), "[\n {\n  \"");
  auto got = loadAreas();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].Name, "Gozo again");
}

TEST_F(Areas, APointIsInAnAreaOnlyWhileItsFileIsThere) {
  ASSERT_TRUE(addArea("v.osm", "Valletta", {35.8, 14.4, 35.95, 14.6}).ok());
  EXPECT_FALSE(inArea(35.9, 14.5));  // registered, but no file
  touch(osm / "v.osm", "<osm/>");
  EXPECT_TRUE(inArea(35.9, 14.5));
  EXPECT_TRUE(inArea(35.8, 14.6));  // the edges belong to the box
  // Just past the north edge at 35.95; the next point is just past the west edge at 14.4.
  EXPECT_FALSE(inArea(35.96, 14.5));
  EXPECT_FALSE(inArea(35.9, 14.39));
  // The entry stays registered, so the changed answer comes from the file alone.
  std::filesystem::remove(osm / "v.osm");
  EXPECT_FALSE(inArea(35.9, 14.5));
}

TEST_F(Areas, DamagedContentKeepsWhatDecodesBeforeIt) {
  // The second entry has a number as its file, so reading stops there and the sound third entry
  // isn't returned either.
  touch(areasPath(), R"([{"file":"a.osm","name":"A","box":[1,2,3,4]},{"file":7},{"file":"c.osm"}])");
  auto got = loadAreas();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].File, "a.osm");
  // Text that ends too early doesn't decode at all, so not even its first entry is kept.
  touch(areasPath(), "[{\"file\":\"a.osm\"");
  EXPECT_TRUE(loadAreas().empty());
}

}  // namespace
}  // namespace brindlex
