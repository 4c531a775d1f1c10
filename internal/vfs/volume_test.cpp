/*
 * Runs one table of paths through volumePath and shownPath, so a row fixes both the refusal and
 * the short form of the same input. The root and prefix helpers are checked after the loop, with
 * and without a settings folder.
 */
#include "internal/vfs/volume.h"

#include <gtest/gtest.h>

namespace brindlex::vfs {
namespace {

// Spelled out in full, so a change of wording in volume.cpp fails here.
const char* kWhich = "jfs:NAME/folder: which volume?";
const char* kCloud = "opening a volume as a library needs a CLOUD=1 build of Brindlex";

TEST(Volumes, PathsAndTheirRefusals) {
  const std::string data = "/home/u/.config/Brindlex";
  struct Case {
    std::string path;
    std::string dataDir;
    bool isVolume;
    // Null rather than an empty text, so that the loop can tell "no error wanted" from a message
    // to compare.
    const char* err;  // null: none
    std::string shown;
  } cases[] = {
      {"jfs:", data, true, kWhich, "jfs:"},
      {"vol:/folder", data, true, kWhich, "vol:/folder"},
      {"jfs:trip/2024/day1", data, true, kCloud, "jfs:trip/2024/day1"},
      {"vol:trip", data, true, kCloud, "vol:trip"},
      {"JFS:trip/x", data, false, nullptr, "JFS:trip/x"},  // letter case matters
      {"Vol:trip", data, false, nullptr, "Vol:trip"},
      {data + "/volumes/trip/a/b", data, true, kCloud, "jfs:trip/a/b"},
      {data + "//volumes/./trip", data, true, kCloud, "jfs:trip"},
      {data + "/volumes", data, false, nullptr, data + "/volumes"},
      {data + "/volumesx/trip", data, false, nullptr, data + "/volumesx/trip"},
      {"/photos//2024/", data, false, nullptr, "/photos//2024/"},  // untouched, not cleaned
      {"", data, false, nullptr, ""},
      // Without a settings folder there is no volumes folder, not a relative "volumes".
      {"volumes/trip/a", "", false, nullptr, "volumes/trip/a"},
      {"jfs:trip", "", true, kCloud, "jfs:trip"},
  };
  for (const auto& c : cases) {
    VolumePath v = volumePath(c.path, c.dataDir);
    EXPECT_EQ(v.isVolume, c.isVolume) << c.path;
    if (c.err) {
      // ASSERT, not EXPECT: error() is read next and needs a failed status. A miss here ends the
      // whole test, leaving later rows unrun.
      ASSERT_FALSE(v.err.ok()) << c.path;
      EXPECT_EQ(v.err.error().message(), c.err) << c.path;
      // A refused path leaves path empty, so there is no local name to open by mistake.
      EXPECT_EQ(v.path, "") << c.path;
    } else {
      EXPECT_TRUE(v.err.ok()) << c.path;
      EXPECT_EQ(v.path, c.path);
    }
    EXPECT_EQ(shownPath(c.path, c.dataDir), c.shown) << c.path;
  }
  EXPECT_EQ(volumesRoot(data), data + "/volumes");
  EXPECT_EQ(volumePrefix(data, "trip"), data + "/volumes/trip");
  EXPECT_EQ(volumesRoot(""), "");
  EXPECT_EQ(volumePrefix("", "trip"), "");
}

}  // namespace
}  // namespace brindlex::vfs
