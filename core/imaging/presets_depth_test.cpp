// A presets file nested far too deep reads as one that does not parse: the
// built-in presets, and the file left as it is.
#include <gtest/gtest.h>

#include "core/imaging/imaging_testing.h"
#include "core/imaging/presets.h"
#include "internal/base/files.h"

namespace brindlex {
namespace {

TEST(PresetsFile, NestedTooDeepGivesTheBuiltins) {
  imgtest::TempDir d;
  std::string path = d.file(std::string(kPresetsFile));
  const std::string builtin = defaultPresets().front().Name;
  std::string deepFill = "[{\"name\":\"Mine\",\"w\":640,\"h\":480,\"mode\":\"pad\",\"format\":\"jpg\",\"fill\":";
  for (int i = 0; i < 100000; i++) deepFill += "{\"kind\":";
  deepFill += "0" + std::string(100000, '}') + "}]";
  const std::string cases[] = {
      std::string(100000, '[') + std::string(100000, ']'),
      std::string(100000, '['),
      deepFill,
  };
  for (const std::string& text : cases) {
    imgtest::writeBytes(path, text);
    auto got = loadPresets(d.path);
    ASSERT_EQ(got.size(), defaultPresets().size());
    EXPECT_EQ(got.front().Name, builtin);
    EXPECT_EQ(readFile(path).value(), text);
  }
}

}  // namespace
}  // namespace brindlex
