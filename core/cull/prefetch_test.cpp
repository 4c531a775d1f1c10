/*
 * Drives a prefetcher over a small temporary photo tree, with recording callbacks in place of real
 * rendering. One test runs three workers and looks at what reaches the render callback. The other
 * two create no workers, so queue and scheduler calls happen on the test's own thread in a fixed
 * order.
 */
#include "core/cull/prefetch.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/cull/cull_hooks.h"
#include "core/library/cull_test_util.h"
#include "core/library/file_index.h"
#include "core/library/test_tree.h"
#include "core/platform/settings_dir.h"

namespace brindlex {
namespace {

using testing::touch;

class Prefetch : public ::testing::Test {
 protected:
  void SetUp() override {
    // The data folder and the background source are set for the whole process, so TearDown puts
    // both back after the library is gone.
    setDataDirForTest(settings.path());
    setBackgroundOnSource([] { return false; });
    installCullHooks();
    touch(dir / "IMG_1.jpg", "jpeg");
    touch(dir / "IMG_2.NEF", "raw");
    touch(dir / "IMG_3.NEF", "raw");
    touch(dir / "Good/IMG_4.jpg", "jpeg");
    touch(dir / "IMG_7.heic", "heic");
    // A folder and a link with photo names: both have a known format and an existing path, so only
    // the regular-file check can drop them.
    std::filesystem::create_directory(dir / "IMG_5.jpg");
    std::filesystem::create_symlink(dir / "IMG_1.jpg", dir / "IMG_6.jpg");
    lib = std::make_shared<Library>();
    ASSERT_TRUE(lib->OpenOpts({dir.path()}, "", false, false, false, "").ok());
  }
  void TearDown() override {
    lib.reset();
    setBackgroundOnSource(nullptr);
    setDataDirForTest("");
  }
  // Takes the size before the folder, unlike the order of the struct's members.
  prefetchReq req(std::string f, std::string s, std::string d = "", bool now = false) {
    prefetchReq q{std::move(f), 0, std::move(d), std::move(s), now, lib};
    return q;
  }
  testing::TempDir settings, dir;
  std::shared_ptr<Library> lib;
};

TEST_F(Prefetch, DropRulesAndRenders) {
  std::mutex mu;
  std::vector<std::string> rendered;
  // Declared after mu and rendered, so it is destroyed first and its workers are joined while both
  // still exist.
  prefetcher p(
      [&](const std::string& path, const vfs::FileInfo&, const Format&, const std::string& size) {
        std::lock_guard l(mu);
        rendered.push_back(size + " " + std::filesystem::path(path).lexically_relative(dir.path()).string());
      },
      [](const std::set<std::string>&) {}, [](const std::string&, int) {}, 3);
  std::vector<prefetchReq> reqs = {
      req("IMG_1.jpg", "thumb"),     req("IMG_1.jpg", "huge"),      req("IMG_1.jpg", "thumb", "Other"),
      req("../x.jpg", "thumb"),      req("IMG_5.jpg", "thumb"),     req("IMG_6.jpg", "thumb"),
      req("IMG_1.jpg", "full"),      req("IMG_9.jpg", "thumb"),     req("IMG_1.txt", "thumb"),
      req("IMG_4.jpg", "preview", "Good"), req("IMG_7.heic", "full"),
      req("IMG_2.NEF", "devfull"),  // this build's RAW rows render nothing themselves
  };
  prefetchReq nolib = req("IMG_1.jpg", "preview");
  nolib.lib = nullptr;
  reqs.push_back(nolib);
  p.set(reqs);
  // After this no worker is rendering, so the list can be read without mu.
  p.waitIdle();
  // Three workers finish in no fixed order.
  std::sort(rendered.begin(), rendered.end());
  // Three of thirteen requests survive. The JPEG at full size is dropped because the browser loads
  // it unchanged, while the HEIC is rendered.
  EXPECT_EQ(rendered, (std::vector<std::string>{"full IMG_7.heic", "preview Good/IMG_4.jpg", "thumb IMG_1.jpg"}));
}

TEST_F(Prefetch, QueueKeepsTheFirst200AndANewListReplacesIt) {
  prefetcher p([](auto&&...) {}, [](const std::set<std::string>&) {}, [](const std::string&, int) {}, 0);
  std::vector<prefetchReq> many;
  for (int i = 0; i < 250; i++) many.push_back(req("IMG_" + std::to_string(i) + ".jpg", "thumb"));
  p.set(many);
  int n = 0;
  std::string first;
  while (auto q = p.next()) {
    if (n++ == 0) first = q->File;
    // Replaces the 190 requests still waiting after the tenth.
    if (n == 10) p.set({req("IMG_new.jpg", "thumb")});
  }
  EXPECT_EQ(first, "IMG_0.jpg");
  EXPECT_EQ(n, 11);  // ten of the first list, then the one of the second
  p.set(many);
  n = 0;
  while (p.next()) n++;
  EXPECT_EQ(n, 200);
}

TEST_F(Prefetch, FocusAndBumpFollowTheNewestList) {
  std::vector<std::string> calls;
  prefetcher p(
      [](auto&&...) {},
      [&](const std::set<std::string>& paths) {
        std::string c = "focus";
        for (const auto& x : paths) c += " " + std::filesystem::path(x).filename().string();
        calls.push_back(c);
      },
      [&](const std::string& path, int prio) {
        calls.push_back("bump " + std::filesystem::path(path).filename().string() + " " + std::to_string(prio));
      },
      0);
  // Only the first entry may be bumped. The later ones marked now have the wrong size, a path in
  // the name or an unknown folder; if one were accepted, it would win, as the last such path is
  // kept.
  p.want({req("IMG_2.NEF", "devfull", "", true), req("IMG_3.NEF", "devfull"), req("IMG_1.jpg", "preview", "", true),
          req("../IMG_3.NEF", "devfull", "", true), req("IMG_3.NEF", "devfull", "Other", true)});
  // dev is not devfull, so the focus becomes empty and nothing is bumped.
  p.want({req("IMG_3.NEF", "dev")});
  EXPECT_EQ(calls, (std::vector<std::string>{"focus IMG_2.NEF IMG_3.NEF", "bump IMG_2.NEF 2", "focus"}));
}

}  // namespace
}  // namespace brindlex
