// Replays the OpenStreetMap fuzzers' seeds and every input that once crashed a reader.
#include <cstdlib>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "core/places/osm_fuzz_targets.h"
#include "core/places/osm_testutil.h"

namespace brindlex {
namespace {

namespace fs = std::filesystem;

// A folder that doesn't exist is skipped, so a target without past crashes needs none.
TEST(OsmFuzzInputs, EverySavedInputRunsCleanly) {
  const char* src = std::getenv("BRINDLEX_SOURCE_DIR");
  if (!src) GTEST_SKIP() << "BRINDLEX_SOURCE_DIR is not set (run through ctest)";
  const std::map<std::string, void (*)(const uint8_t*, size_t)> targets = {
      {"osm_blob", fuzz::osmBlob},
      {"osm_block", fuzz::osmBlock},
      {"osm_xml", fuzz::osmXML},
      {"osm_cache", fuzz::osmCacheDecode},
  };
  int ran = 0;
  for (const char* kind : {"seeds", "crashes"}) {
    for (const auto& [name, run] : targets) {
      fs::path dir = fs::path(src) / "tests/fixtures/places" / kind / name;
      if (!fs::is_directory(dir)) continue;
      for (const auto& f : fs::directory_iterator(dir)) {
        if (!f.is_regular_file()) continue;
        std::string data = testing::readBytes(f.path().string());
        SCOPED_TRACE(f.path().string());
        // A cache seed must still decode; one that doesn't, say after a change of the format,
        // would exercise little more than the early refusals.
        if (name == "osm_cache" && std::string(kind) == "seeds") EXPECT_TRUE(decodeOSMCache(data));
        // Each input goes through all four readers, not just the one it was saved for.
        for (const auto& [other, runOther] : targets) runOther(reinterpret_cast<const uint8_t*>(data.data()), data.size());
        ran++;
      }
    }
  }
  // Fails when the folders are missing or nearly empty, where the loops would otherwise pass
  // without running anything.
  EXPECT_GE(ran, 4);
}

}  // namespace
}  // namespace brindlex
