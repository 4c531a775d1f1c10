#include "core/platform/settings_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace brindlex {
namespace {

TEST(SettingsDir, Profiles) {
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  ASSERT_TRUE(SetProfile("").ok());
  EXPECT_EQ(dataDir(), "/cfg/Brindlex");
  ASSERT_TRUE(SetProfile("business").ok());
  EXPECT_EQ(dataDir(), "/cfg/Brindlex/profiles/business");
  EXPECT_EQ(instancePath(), "/cfg/Brindlex/profiles/business/instance.json");
  const char* bad[] = {".x", "-x", "a/b", "..", ".", "caf\xc3\xa9", "12345678901234567890123456789012345678901"};
  for (auto b : bad) {
    auto s = SetProfile(b);
    ASSERT_FALSE(s.ok()) << b;
    EXPECT_EQ(s.error().message(), "--profile: letters, digits, space . _ - (up to 40), e.g. business");
  }
  EXPECT_EQ(profileName(), "business");  // a refused name keeps the old one
  EXPECT_TRUE(SetProfile("My pics_2.0-x").ok());
  EXPECT_TRUE(SetProfile(std::string(40, 'a')).ok());
  ASSERT_TRUE(SetProfile("").ok());
  unsetenv("XDG_CONFIG_HOME");
}

TEST(SettingsDir, DeviceIDIsStableHex) {
  std::string a = deviceID(), b = deviceID();
  EXPECT_EQ(a, b);
  ASSERT_EQ(a.size(), 24u);
  for (char c : a) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
}

}  // namespace
}  // namespace brindlex
