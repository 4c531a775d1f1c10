#include "core/cull/safe_name.h"

#include <gtest/gtest.h>

namespace brindlex {
namespace {

TEST(SafeName, Table) {
  struct Case {
    const char* name;
    bool safe;
  } cases[] = {
      {"IMG_1.jpg", true},
      {"DxO/IMG_1_DxO.jpg", true},
      {"x/IMG_1_dxo.tif", true},
      {"\xF0\x9F\x93\xB7 photo.jpg", true},
      {"a/IMG_1.jpg", false},
      {".hidden.jpg", false},
      {"a//b_DxO.jpg", false},
      {"", false},
      // A backslash anywhere, alone, in either part or at the end.
      {"back\\slash.jpg", false},
      {"\\", false},
      {"DxO/a\\b_DxO.jpg", false},
      {"a\\DxO/IMG_1_DxO.jpg", false},
      {"IMG_1.jpg\\", false},
      {"..\\x.jpg", false},
      {"../x.jpg", false},
      {"a/b/c_DxO.jpg", false},
      {"DxO/", false},
      {"/IMG_1_DxO.jpg", false},
      {".x/IMG_1_DxO.jpg", false},
      {"DxO/_DxO.jpg", false},
  };
  for (const Case& c : cases) EXPECT_EQ(safeName(c.name), c.safe) << c.name;
}

}  // namespace
}  // namespace brindlex
