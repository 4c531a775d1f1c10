// Destinations as users type them, resolved the one way exports and moves share.
#include <gtest/gtest.h>

#include "core/export/export_dest.h"
#include "core/library/library.h"

namespace brindlex {
namespace {

// The home folder is fixed at /home/u and the settings folder is empty, so the table does not
// depend on the user who runs it. "~x" and "~\x" stay ordinary relative names, because the home
// folder stands only for "~" alone or before "/".
TEST(ExportDest, Table) {
  const std::vector<std::string> roots{"/photos/in"};
  struct Case {
    std::string dest, op;
    // False passes an empty root list, which matters to relative destinations alone:
    // "/abs//x/./y/" still resolves.
    bool withRoots;
    std::string want;  // the path, or "error: " and the message
  };
  const Case cases[] = {
      {"", "copy", true, "error: no destination given"},
      {" \t\n ", "copy", true, "error: no destination given"},
      {"  ~  ", "copy", true, "/home/u"},
      {"~/x", "copy", true, "/home/u/x"},
      {"~x", "copy", true, "/photos/~x"},
      {"~\\x", "copy", true, "/photos/~\\x"},
      {"out/sel", "copy", true, "/photos/out/sel"},
      {"out/sel", "copy", false, "error: no import folder open"},
      {"/abs//x/./y/", "copy", false, "/abs/x/y"},
      {"jfs:x", "copy", true, "error: opening a volume as a library needs a CLOUD=1 build of Brindlex"},
      {"vol:x/y", "copy", true, "error: opening a volume as a library needs a CLOUD=1 build of Brindlex"},
      {"x", "zip", true, "/photos/x.zip"},
      {"x.zip", "zip", true, "/photos/x.zip"},
      {"x.ZIP", "zip", true, "/photos/x.ZIP"},
      {"x.zip/y", "zip", true, "/photos/x.zip/y.zip"},
      {"x", "copy", true, "/photos/x"},
      {"a/../b", "copy", true, "/photos/b"},
      {"/a/../../b", "copy", true, "/b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dest + " " + c.op);
    auto got = exportDestIn(c.dest, c.op, c.withRoots ? roots : std::vector<std::string>{}, "/home/u", "");
    // Path and error are folded into one string, so an unexpected failure shows its message beside
    // the wanted path.
    EXPECT_EQ(got.ok() ? *got : "error: " + got.error().message(), c.want);
  }
}

TEST(ExportDest, HomeUnknownAndLibraryWithoutRoots) {
  auto noHome = exportDestIn("~/x", "copy", {"/photos/in"}, "", "");
  ASSERT_FALSE(noHome.ok());
  EXPECT_NE(noHome.error().message().find("home"), std::string::npos);
  // An absolute path needs no home, whatever it starts with.
  EXPECT_EQ(*exportDestIn("/~/x", "copy", {}, "", ""), "/~/x");
  // This goes through the wrapper with the real home and settings folders. "x" has no "~", so an
  // unset $HOME cannot hide the error about the roots.
  Library none;
  auto rel = exportDest(none, "x", "copy");
  ASSERT_FALSE(rel.ok());
  EXPECT_EQ(rel.error().message(), "no import folder open");
}

}  // namespace
}  // namespace brindlex
