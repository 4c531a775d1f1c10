// What the cull fault tests share: a library on a settings folder of its own
// with no background work, its log captured and the cull hooks in, and the
// inventory of the photo files alone.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include "core/cull/cull_hooks.h"
#include "core/library/file_index.h"
#include "core/library/test_tree.h"
#include "core/platform/settings_dir.h"
#include "internal/base/log.h"
#include "internal/vfs/testhooks.h"

namespace brindlex::testing {

class CullFaultFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    setDataDirForTest(settings.path());
    setBackgroundOnSource([] { return false; });
    setIndexFlushDelay(std::chrono::hours(24));
    logCaptureForTest(&log);
    installCullHooks();
  }
  void TearDown() override {
    vfs::testFailOp(0);
    logCaptureForTest(nullptr);
    setBackgroundOnSource(nullptr);
    setDataDirForTest("");
  }
  TempDir settings, dir;
  std::string log;
};

// Only the photo files: sidecars change by design.
inline std::map<std::string, std::string> photoFiles(const std::map<std::string, std::string>& inv) {
  std::map<std::string, std::string> out;
  for (const auto& [path, hash] : inv)
    if (path.size() < 4 || path.substr(path.size() - 4) != ".xmp") out[path] = hash;
  return out;
}

}  // namespace brindlex::testing
