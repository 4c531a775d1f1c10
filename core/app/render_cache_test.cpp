#include "core/app/render_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace brindlex {
namespace {

using namespace std::chrono_literals;

Rendition bytes(size_t n, char c = 'x') { return Rendition{std::string(n, c), "image/jpeg"}; }

// A renderer that counts its runs and fails the test when it must not run.
std::function<Result<Rendition>()> never() {
  return []() -> Result<Rendition> {
    ADD_FAILURE() << "rendered again: the entry should have been cached";
    return Error("should not render");
  };
}

TEST(RenderCache, ConcurrentRequestsShareOneRendering) {
  renderCache c(1 << 20);
  std::atomic<int> runs{0};
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  auto slow = [&]() -> Result<Rendition> {
    runs++;
    gate.wait();
    return bytes(1000);
  };
  std::vector<std::future<Result<RenditionPtr>>> waiting;
  for (int i = 0; i < 16; i++) waiting.push_back(std::async(std::launch::async, [&] { return c.get("k", slow); }));
  // Give every requester time to arrive while the first one renders.
  std::this_thread::sleep_for(100ms);
  release.set_value();
  RenditionPtr first;
  for (auto& f : waiting) {
    auto r = f.get();
    ASSERT_TRUE(r.ok());
    if (!first) first = *r;
    EXPECT_EQ(r->get(), first.get()) << "every requester shares the one rendition";
  }
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(c.get("k", never())->get(), first.get());
}

TEST(RenderCache, DifferentKeysRenderInParallel) {
  renderCache c(1 << 20);
  // Each rendering waits for the other to start: under a held lock this would never end.
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  auto meet = [&]() -> Result<Rendition> {
    std::unique_lock lk(mu);
    started++;
    cv.notify_all();
    if (!cv.wait_for(lk, 5s, [&] { return started == 2; })) return Error("renderings were serialised");
    return bytes(10);
  };
  auto a = std::async(std::launch::async, [&] { return c.get("a", meet); });
  auto b = std::async(std::launch::async, [&] { return c.get("b", meet); });
  auto ra = a.get();
  auto rb = b.get();
  EXPECT_TRUE(ra.ok()) << ra.error().message();
  EXPECT_TRUE(rb.ok()) << rb.error().message();
}

TEST(RenderCache, FailuresAreSharedButNeverKept) {
  renderCache c(1 << 20);
  std::atomic<int> runs{0};
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  auto failing = [&]() -> Result<Rendition> {
    runs++;
    gate.wait();
    return Error("broken picture");
  };
  auto a = std::async(std::launch::async, [&] { return c.get("k", failing); });
  std::this_thread::sleep_for(50ms);
  auto b = std::async(std::launch::async, [&] { return c.get("k", failing); });
  std::this_thread::sleep_for(50ms);
  release.set_value();
  for (auto* f : {&a, &b}) {
    auto r = f->get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "broken picture");
  }
  EXPECT_EQ(runs.load(), 1);
  // The next request renders again, and its success is kept.
  auto r = c.get("k", [&]() -> Result<Rendition> {
    runs++;
    return bytes(5);
  });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(runs.load(), 2);
  EXPECT_EQ(c.get("k", never())->get(), r->get());
}

TEST(RenderCache, ThrowingRendererReleasesWaitersAndIsRetried) {
  renderCache c(1 << 20);
  auto r = c.get("k", []() -> Result<Rendition> { throw std::runtime_error("out of memory"); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "rendering failed: out of memory");
  EXPECT_TRUE(c.get("k", [] { return Result<Rendition>(bytes(3)); }).ok());
}

TEST(RenderCache, QuarterOfTheBudgetOrMoreIsServedNotKept) {
  renderCache c(400);
  std::atomic<int> runs{0};
  auto of = [&](size_t n) {
    return [&runs, n]() -> Result<Rendition> {
      runs++;
      return bytes(n);
    };
  };
  for (int i = 0; i < 2; i++) {
    auto big = c.get("big", of(100));  // exactly a quarter
    ASSERT_TRUE(big.ok());
    EXPECT_EQ((*big)->Data.size(), 100u);
  }
  EXPECT_EQ(runs.load(), 2) << "a quarter of the budget is not kept";
  ASSERT_TRUE(c.get("small", of(99)).ok());
  ASSERT_TRUE(c.get("small", never()).ok());
  EXPECT_EQ(runs.load(), 3);
#ifdef BRINDLEX_TEST_HOOKS
  EXPECT_EQ(c.bytesForTest(), 99);
  EXPECT_EQ(c.rendersForTest(), 3u);
#endif
}

TEST(RenderCache, LeastRecentlyUsedLeavesFirst) {
  // The program's proportions scaled down: a budget of 512, entries of 100
  // (under a quarter); the sixth entry pushes out the least recently used.
  renderCache c(512);
  auto of = [](char ch) { return [ch] { return Result<Rendition>(bytes(100, ch)); }; };
  for (char ch : std::string("abcde")) ASSERT_TRUE(c.get(std::string(1, ch), of(ch)).ok());
  ASSERT_TRUE(c.get("a", never()).ok());  // a becomes the most recent; b is now the oldest
  ASSERT_TRUE(c.get("f", of('f')).ok());
#ifdef BRINDLEX_TEST_HOOKS
  EXPECT_EQ(c.bytesForTest(), 500);
  EXPECT_EQ(c.entriesForTest(), 5u);
#endif
  for (const char* k : {"a", "c", "d", "e", "f"}) EXPECT_TRUE(c.get(k, never()).ok()) << k;
  int runs = 0;
  auto again = c.get("b", [&] {
    runs++;
    return Result<Rendition>(bytes(100, 'b'));
  });
  EXPECT_TRUE(again.ok());
  EXPECT_EQ(runs, 1) << "b was the least recently used and should have left";
}

}  // namespace
}  // namespace brindlex
