// Replays the fuzzers' seeds and every input that once crashed a parser.
#include <cstdlib>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "core/media/fuzz_targets.h"
#include "core/media/media_test_util.h"

namespace brindlex {
namespace {

namespace fs = std::filesystem;

TEST(FuzzInputs, EverySavedInputRunsCleanly) {
  const char* src = std::getenv("BRINDLEX_SOURCE_DIR");
  if (!src) GTEST_SKIP() << "BRINDLEX_SOURCE_DIR is not set (run through ctest)";
  const std::map<std::string, void (*)(const uint8_t*, size_t)> targets = {
      {"tiff", fuzz::tiff},
      {"exif_dirs", fuzz::exifDirsOf},
      {"jpeg_preview", fuzz::jpegPreview},
      {"heif_exif", fuzz::heifExif},
      {"video_info", fuzz::videoInfoOf},
  };
  int ran = 0;
  for (const char* kind : {"seeds", "crashes"}) {
    for (const auto& [name, run] : targets) {
      fs::path dir = fs::path(src) / "tests/fixtures/media" / kind / name;
      if (!fs::is_directory(dir)) continue;
      for (const auto& f : fs::directory_iterator(dir)) {
        if (!f.is_regular_file()) continue;
        std::string data = testutil::readAll(f.path().string());
        SCOPED_TRACE(f.path().string());
        run(reinterpret_cast<const uint8_t*>(data.data()), data.size());
        // Every target on every input: a crash found by one often hides in another.
        for (const auto& [other, runOther] : targets) runOther(reinterpret_cast<const uint8_t*>(data.data()), data.size());
        ran++;
      }
    }
  }
  EXPECT_GT(ran, 0);
}

}  // namespace
}  // namespace brindlex
