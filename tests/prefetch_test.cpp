// Rendition prefetch through the real program, counted by the render cache's
// test statistics.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "internal/base/json.h"
#include "internal/base/runner.h"
#include "tests/harness.h"

namespace brindlex::e2e {
namespace {

const std::string kCode = "97531";

class PrefetchRun : public Served {
 public:
  explicit PrefetchRun(std::vector<std::string> args) : Served(std::move(args), kCode) {}
  // Renderings so far, read from a reply that renders nothing.
  int64_t renders() {
    auto r = get("img/IMG_0.jpg");
    EXPECT_EQ(r.status, 200);
    return std::stoll(r.headers["x-brindlex-test-renders"]);
  }
  void idle() {
    auto r = http("POST", url + "api/prefetch?code=" + code(), {"X-Brindlex-Test-Prefetch-Wait: 1", "Content-Type: application/json"}, "{}");
    EXPECT_EQ(r.status, 200) << r.body;
  }
  std::string queued(const Json& items) {
    auto r = post("api/prefetch", {{"items", items}});
    EXPECT_EQ(r.status, 200) << r.body;
    return jsonOf(r).value("queued", "?");
  }
};

Json req(const std::string& f, const std::string& s, const std::string& d = "") {
  return {{"f", f}, {"r", 0}, {"d", d}, {"s", s}};
}

TEST(PrefetchHTTP, QueueDropsAndCache) {
#ifndef BRINDLEX_TEST_HOOKS
  GTEST_SKIP() << "counts renders and analyses through test headers; needs a test build (BRINDLEX_TEST_HOOKS)";
#endif
  setenv("BRINDLEX_TEST_RENDER_STATS", "1", 1);
  setenv("BRINDLEX_TEST_PREFETCH_HOLD", "2", 1);  // the workers wait for the second list
  TempDir d;
  std::string in = d.path() + "/in";
  // A camera-like JPEG: its thumbnail is an embedded copy.
  std::filesystem::create_directories(in);
  for (const auto& argv : std::vector<std::vector<std::string>>{
           {"convert", "-size", "400x300", "xc:gray50", "+noise", "Random", d.path() + "/cam.jpg"},
           {"convert", d.path() + "/cam.jpg", "-resize", "160x120", d.path() + "/small.jpg"},
           {"exiftool", "-q", "-overwrite_original", "-ThumbnailImage<=" + d.path() + "/small.jpg", d.path() + "/cam.jpg"}}) {
    auto r = runProgram(argv, std::chrono::seconds(60));
    ASSERT_TRUE(r.ok() && r->exitCode == 0) << argv[0];
  }
  for (int i = 0; i < 250; i++)
    std::filesystem::copy_file(d.path() + "/cam.jpg", in + "/IMG_" + std::to_string(i) + ".jpg");
  std::filesystem::create_directories(in + "/Other");
  spit(in + "/Other/IMG_0.jpg", bareJPEG(400, 300));
  std::filesystem::create_directories(in + "/dir.jpg");
  std::filesystem::create_symlink(in + "/IMG_1.jpg", in + "/link.jpg");
  auto made = runProgram({"convert", "-size", "64x48", "xc:gray50", "+noise", "Random", d.path() + "/src.jpg"},
                         std::chrono::seconds(60));
  ASSERT_TRUE(made.ok() && made->exitCode == 0);
  made = runProgram({"heif-enc", d.path() + "/src.jpg", "-o", in + "/pic.heic"}, std::chrono::seconds(60));
  ASSERT_TRUE(made.ok() && made->exitCode == 0);
  PrefetchRun run({in});
  unsetenv("BRINDLEX_TEST_PREFETCH_HOLD");
  ASSERT_FALSE(run.url.empty()) << run.err();

  int64_t start = run.renders();
  Json first = Json::array();
  for (int i = 0; i < 250; i++) first.push_back(req("IMG_" + std::to_string(i) + ".jpg", "thumb"));
  EXPECT_EQ(run.queued(first), "250");
  // Held: the second list replaces the whole of the first.
  // (A JPEG's thumbnail is tried each time: these have no embedded copy that serves.)
  Json second = {req("pic.heic", "thumb"), req("pic.heic", "preview"), req("IMG_2.jpg", "thumb"),
                 req("IMG_3.jpg", "huge"),    req("IMG_0.jpg", "thumb", "Other"), req("../x.jpg", "thumb"),
                 req("dir.jpg", "thumb"),     req("link.jpg", "thumb"),   req("IMG_4.jpg", "full"),
                 req("pic.heic", "full")};
  EXPECT_EQ(run.queued(second), "10");
  run.idle();
  EXPECT_EQ(run.renders() - start, 4);  // the HEIC's three renditions, the JPEG's try
  // The prefetched renditions come from the cache; the dropped first list does not.
  for (const char* q : {"img/pic.heic?s=thumb", "img/pic.heic?s=preview", "img/pic.heic?s=full"})
    EXPECT_EQ(run.get(q).headers["x-brindlex-rendition"], "rendered") << q;
  EXPECT_EQ(run.renders() - start, 4);
  EXPECT_EQ(run.get("img/IMG_100.jpg?s=thumb").status, 200);
  EXPECT_EQ(run.renders() - start, 5);

  // 250 requests: all counted, the first 200 rendered.
  int64_t before = run.renders();
  Json many = Json::array();
  for (int i = 0; i < 250; i++) many.push_back(req("IMG_" + std::to_string(249 - i) + ".jpg", "thumb"));
  EXPECT_EQ(run.queued(many), "250");
  run.idle();
  int64_t after = run.renders();
  EXPECT_EQ(after - before, 200);  // IMG_249 down to IMG_50
  EXPECT_EQ(run.get("img/IMG_49.jpg?s=thumb").status, 200);
  EXPECT_EQ(run.renders(), after + 1);

  EXPECT_EQ(run.get("api/prefetch").status, 405);
}

}  // namespace
}  // namespace brindlex::e2e
