// The "app/places" synchronised setting through the process-wide store.
#include <gtest/gtest.h>

#include "core/app/app_test_util.h"
#include "core/app/synced.h"
#include "core/places/places_conf.h"
#include "core/library/test_tree.h"
#include "internal/base/gofmt.h"

namespace brindlex {
namespace {

using testing::slurp;

#ifdef BRINDLEX_TEST_HOOKS
class PlacesSynced : public apptest::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    resetPlacesConfForTest();
    static bool installed = [] {
      installSyncedSettings();
      installPlacesApplier();
      return true;
    }();
    (void)installed;
  }
  void TearDown() override {
    resetPlacesConfForTest();
    ServerTest::TearDown();
  }
  void merge(const std::string& raw) {
    ASSERT_EQ(syncMerge({{"app/places", syncVal{raw, nowUnixMillis() + 1000 + ++seq, "ffffffffffffffff"}}}, false)
                  .size(),
              1u);
  }
  Json synced() { return Json::parse(slurp(settings / "synced.json")); }
  int64_t seq = 0;
};

TEST_F(PlacesSynced, LocalChangesArePublishedMergedOnesStoredOnly) {
  ASSERT_TRUE(setPlacesConf({true, "/here/gn", false, ""}, true).ok());
  EXPECT_EQ(synced()["app/places"]["v"], Json::parse(R"({"geoNames":true,"geoNamesDir":"/here/gn"})"));
  EXPECT_EQ(synced()["app/places"]["d"], selfID());

  merge(R"({"noOSM":true,"osmDir":"/there/osm","geoNamesDir":"/there/gn"})");
  EXPECT_EQ(loadPlacesConf(), (placesConf{false, "/there/gn", true, "/there/osm"}));
  EXPECT_EQ(osmDir(), std::make_pair(std::string("/there/osm"), false));
  EXPECT_EQ(slurp(placesPath()), "{\n \"geoNamesDir\": \"/there/gn\",\n \"noOSM\": true,\n \"osmDir\": \"/there/osm\"\n}");
  EXPECT_EQ(synced()["app/places"]["d"], "ffffffffffffffff");

  // Another system's folder is no whole path here: this device keeps its own.
  merge(R"({"geoNames":true,"geoNamesDir":"D:\\Geo","osmDir":"/there/osm2"})");
  EXPECT_EQ(loadPlacesConf(), (placesConf{true, "/there/gn", false, "/there/osm2"}));
  EXPECT_NE(log.find("\"D:\\Geo\""), std::string::npos) << log;
  EXPECT_EQ(synced()["app/places"]["d"], "ffffffffffffffff");
}
#else
TEST(PlacesSynced, NeedsTestHooks) { GTEST_SKIP() << "needs a test-hooks build"; }
#endif

}  // namespace
}  // namespace brindlex
