// Another device's clock corrections arriving through the process-wide
// synchronised settings.
#include <gtest/gtest.h>

#include "core/app/app_test_util.h"
#include "core/app/synced.h"
#include "core/media/clock.h"
#include "core/platform/settings_dir.h"
#include "internal/base/gofmt.h"

namespace brindlex {
namespace {

using brindlex::testing::slurp;
using brindlex::testing::TempDir;

// Both the data directory and the clock tables are process-wide, so the directory is set before
// anything is installed, and both are put back at the end for later tests.
TEST(SyncedClock, MergedListsAreInstalledSortedAndSingle) {
  TempDir dir;
  setDataDirForTest(dir.path());
  resetClocksForTest();
  installSyncedSettings();
  installClockApplier();
  std::string clockFile = dir / "clock.json", syncedFile = dir / "synced.json";
  int64_t t = nowUnixMillis();
  // Each call stamps its entry one millisecond later than the last, so a merge is never refused as
  // old.
  auto merge = [&](const std::string& raw) {
    return syncMerge({{"app/clock/canon", syncVal{raw, ++t, "ffffffffffffffff"}}}, false);
  };
  // 10:00+02:00 is 08:00 UTC, so of the two corrections at camT 300 the one from c is two hours
  // later, and it is the one that stays.
  const std::string unsorted = R"([{"camT":300,"offsetMs":3,"set":"2024-05-06T10:00:00+02:00","from":"a"},)"
                               R"({"camT":100,"offsetMs":1,"set":"2024-05-06T10:00:00Z","from":"b"},)"
                               R"({"camT":300,"offsetMs":4,"set":"2024-05-06T10:00:00Z","from":"c"}])";
  ASSERT_EQ(merge(unsorted).size(), 1u);
  Json saved = Json::parse(slurp(clockFile));
  ASSERT_EQ(saved["canon"].size(), 2u) << saved;
  EXPECT_EQ(saved["canon"][0]["camT"], 100);
  EXPECT_EQ(saved["canon"][1]["offsetMs"], 4);
  EXPECT_EQ(saved["canon"][1]["from"], "c");
  // A correction holds from its camT on: 299 still gets the one from 100, and 300 gets its own.
  EXPECT_EQ(clockOffset("Canon", 299), 1);
  EXPECT_EQ(clockOffset("Canon", 300), 4);
  // The store keeps the entry as it came; the applier records nothing back.
  Json synced = Json::parse(slurp(syncedFile));
  EXPECT_EQ(synced["app/clock/canon"]["v"], Json::parse(unsorted));
  EXPECT_EQ(synced["app/clock/canon"]["d"], "ffffffffffffffff");

  std::string before = slurp(clockFile);
  // The store accepts a value the clocks cannot read, and the corrections in force stay.
  ASSERT_EQ(merge(R"([{"camT":"soon"}])").size(), 1u);
  EXPECT_EQ(slurp(clockFile), before);
  EXPECT_EQ(clockOffset("Canon", 300), 4);
  EXPECT_EQ(Json::parse(slurp(syncedFile))["app/clock/canon"]["v"], Json::parse(R"([{"camT":"soon"}])"));

  // A null value is a deletion: the offset falls back to 0 and the file to an empty object.
  ASSERT_EQ(merge("null").size(), 1u);
  EXPECT_EQ(clockOffset("Canon", 300), 0);
  EXPECT_EQ(slurp(clockFile), "{}");
  EXPECT_EQ(Json::parse(slurp(syncedFile))["app/clock/canon"]["d"], "ffffffffffffffff");
  resetClocksForTest();
  setDataDirForTest("");
}

}  // namespace
}  // namespace brindlex
