#include "core/platform/platform.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

namespace brindlex {
namespace {

TEST(Platform, Queries) {
  EXPECT_TRUE(processAlive(getpid()));
  EXPECT_FALSE(processAlive(0));
  EXPECT_FALSE(processAlive(999999999));
  EXPECT_GT(memTotal(), 0u);
  EXPECT_GT(freeSpace("/tmp"), 0u);
  EXPECT_EQ(freeSpace("/no/such/place"), 0u);
  EXPECT_EQ(osVersion().rfind("Linux", 0), 0u);
}

TEST(Platform, ConfigDirFollowsXDG) {
  setenv("XDG_CONFIG_HOME", "/x/conf", 1);
  EXPECT_EQ(userConfigDir(), "/x/conf");
  setenv("XDG_CONFIG_HOME", "relative", 1);  // only an absolute value counts
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(userConfigDir(), "/home/u/.config");
  unsetenv("XDG_CONFIG_HOME");
}

TEST(Platform, OnlySlashSeparatesFoldersOnLinux) {
  EXPECT_FALSE(kBackslashSeparates);
  EXPECT_EQ(slashPath("/photos/back\\slash/a\\b.jpg"), "/photos/back\\slash/a\\b.jpg");
}

}  // namespace
}  // namespace brindlex
