#include <gtest/gtest.h>

#include "core/app/helper_flags.h"
#include "core/frame/tools_mode.h"

namespace brindlex {
namespace {

using Args = std::vector<std::string>;

TEST(EarlyFlags, TakenWhereverTheyStandBeforeDoubleDash) {
  struct Case {
    Args in, rest, values;
  } cases[] = {
      {{"bd", "-x", "1", "compare", "f"}, {"bd", "compare", "f"}, {"1"}},
      {{"bd", "a", "--x=2", "b"}, {"bd", "a", "b"}, {"2"}},
      {{"bd", "-x=", "b"}, {"bd", "b"}, {""}},
      {{"bd", "--", "-x", "1"}, {"bd", "--", "-x", "1"}, {}},
      {{"bd", "b", "-x"}, {"bd", "b", "-x"}, {}},  // no value after it: kept
      {{"bd", "-xy", "1"}, {"bd", "-xy", "1"}, {}},
  };
  for (auto& c : cases) {
    Args got;
    auto rest = takeEarlyFlag(c.in, "x", [&](const std::string& v) { got.push_back(v); });
    EXPECT_EQ(rest, c.rest) << c.in[1];
    EXPECT_EQ(got, c.values) << c.in[1];
  }
}

TEST(EarlyFlags, ToolsModeLaterFlagWins) {
  auto rest = takeToolsFlag({"bd", "-tools", "external", "-builtin", "compare", "--", "-builtin"});
  EXPECT_EQ(rest, (Args{"bd", "compare", "--", "-builtin"}));
  EXPECT_EQ(toolsMode(), "builtin");
  EXPECT_TRUE(toolsForced());
  (void)takeToolsFlag({"bd", "--tools=auto"});
  EXPECT_EQ(toolsMode(), "auto");
}

}  // namespace
}  // namespace brindlex
