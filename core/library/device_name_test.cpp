#include "core/library/device_name.h"

#include <gtest/gtest.h>

#include "core/library/test_tree.h"
#include "core/platform/settings_dir.h"
#include "internal/base/json.h"

namespace brindlex {
namespace {

using testing::TempDir;

TEST(DeviceName, FromHostName) {
  struct Case {
    const char* host;
    const char* prefix;  // the name without "-" and four hex digits
  };
  const Case cases[] = {
      {"Studio-PC.local", "studio-pc"},
      {"MY_HOST.lan", "my-host"},
      {"a.lan.local", "a"},
      {"Host.LOCAL", "host-local"},
      {"", "device"},
      {"\xc3\xa9\xc3\xa8", "device"},                    // non-ASCII letters only
      {"--caf\xc3\xa9--bar..", "caf-bar"},                // one hyphen per run, trimmed
      {"\xe2\x84\xaa" "elvin", "kelvin"},                 // the Kelvin sign lowers to k
      {"abcdefghijklmnopqrstuvwxyzabcdefghijklmn", "abcdefghijklmnopqrstuvwx"},
      {"abcdefghijklmnopqrstuvw-xyz", "abcdefghijklmnopqrstuvw"},  // a cut before a hyphen is trimmed
  };
  for (const Case& c : cases) {
    std::string n = deviceNameFrom(c.host);
    std::string prefix = c.prefix;
    ASSERT_EQ(n.size(), prefix.size() + 5) << c.host << " -> " << n;
    EXPECT_EQ(n.substr(0, prefix.size() + 1), prefix + "-") << c.host;
    EXPECT_EQ(n.find_first_not_of("0123456789abcdef", prefix.size() + 1), std::string::npos) << n;
    EXPECT_TRUE(validDeviceName(n)) << n;
  }
  EXPECT_TRUE(validDeviceName(newDeviceID()));
  for (const char* bad : {"", "-a", "A", "a_b", "a.b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})
    EXPECT_FALSE(validDeviceName(bad)) << bad;
  EXPECT_TRUE(validDeviceName(std::string(41, 'a')));
}

TEST(DeviceName, KeptInDeviceJSON) {
  TempDir tmp;
  std::string dir = tmp / "settings/Brindlex";
  setDataDirForTest(dir);
  std::string first = loadDeviceName();
  std::string path = dir + "/device.json";
  EXPECT_EQ(testing::slurp(path), "{\"id\":\"" + first + "\"}");
  EXPECT_EQ(testing::modeOf(path), 0600u);
  EXPECT_EQ(testing::modeOf(dir), 0700u);
  EXPECT_EQ(loadDeviceName(), first);

  // A name that breaks the pattern, or a torn file, is replaced.
  for (const char* bad : {"{\"id\":\"Laptop-1a2b\"}", "{\"id\":", "{\"id\":7}"}) {
    testing::touch(path, bad);
    std::string n = loadDeviceName();
    EXPECT_TRUE(validDeviceName(n)) << bad;
    EXPECT_EQ(testing::slurp(path), "{\"id\":\"" + n + "\"}") << bad;
  }
  testing::touch(path, "{\"id\":\"studio-9\",\"other\":1}");
  EXPECT_EQ(loadDeviceName(), "studio-9");
  // No temporary file is left beside it.
  for (auto& e : std::filesystem::directory_iterator(dir)) EXPECT_EQ(e.path().filename(), "device.json");
  setDataDirForTest("");
}

}  // namespace
}  // namespace brindlex
