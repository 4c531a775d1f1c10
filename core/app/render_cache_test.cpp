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

#ifdef BRINDLEX_TEST_HOOKS
// Waits (without a clock) until n requests wait for a rendering in flight.
void untilWaiters(const renderCache& c, size_t n) {
  while (c.waitersForTest() < n) std::this_thread::yield();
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
  // Every requester but the one rendering waits for that rendering.
  untilWaiters(c, 15);
  EXPECT_EQ(runs.load(), 1);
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

#endif  // BRINDLEX_TEST_HOOKS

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
    // Bounded only so that a serialised cache fails instead of hanging.
    if (!cv.wait_for(lk, 60s, [&] { return started == 2; })) return Error("renderings were serialised");
    return bytes(10);
  };
  auto a = std::async(std::launch::async, [&] { return c.get("a", meet); });
  auto b = std::async(std::launch::async, [&] { return c.get("b", meet); });
  auto ra = a.get();
  auto rb = b.get();
  EXPECT_TRUE(ra.ok()) << ra.error().message();
  EXPECT_TRUE(rb.ok()) << rb.error().message();
}

#ifdef BRINDLEX_TEST_HOOKS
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
  while (runs.load() == 0) std::this_thread::yield();
  auto b = std::async(std::launch::async, [&] { return c.get("k", failing); });
  untilWaiters(c, 1);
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

#endif  // BRINDLEX_TEST_HOOKS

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

TEST(RenderCache, InsertsEvictTheLeastRecentlyUsedUntilWithinBudget) {
  // The program's proportions scaled down: entries under a quarter of the
  // budget; an insert pushes out as many of the oldest as it takes.
  struct Entry {
    std::string key;
    size_t size;
  };
  struct Case {
    const char* what;
    int64_t budget;
    std::vector<Entry> before;  // inserted in this order
    std::string touched;        // then looked up again, so no longer the oldest
    Entry added;
    std::vector<std::string> kept, evicted;
  } cases[] = {
      {"a sixth of 100 evicts the oldest", 512,
       {{"a", 100}, {"b", 100}, {"c", 100}, {"d", 100}, {"e", 100}}, "a", {"f", 100},
       {"a", "c", "d", "e", "f"}, {"b"}},
      {"one large entry pushes out two", 512,
       {{"a", 100}, {"b", 100}, {"c", 100}, {"d", 100}, {"e", 100}}, "", {"big", 127},
       {"c", "d", "e", "big"}, {"a", "b"}},
      {"one large entry pushes out three small ones", 400,
       {{"a", 40}, {"b", 40}, {"c", 40}, {"d", 40}, {"e", 40}, {"f", 40}, {"g", 40}, {"h", 40}, {"i", 40}, {"j", 40}},
       "b", {"big", 99},
       {"b", "e", "f", "g", "h", "i", "j", "big"}, {"a", "c", "d"}},
  };
  for (const Case& c : cases) {
    renderCache cache(c.budget);
    auto of = [](size_t n) { return [n] { return Result<Rendition>(bytes(n)); }; };
    for (const Entry& e : c.before) ASSERT_TRUE(cache.get(e.key, of(e.size)).ok()) << c.what;
    if (!c.touched.empty()) {
      ASSERT_TRUE(cache.get(c.touched, never()).ok()) << c.what;
    }
    ASSERT_TRUE(cache.get(c.added.key, of(c.added.size)).ok()) << c.what;
#ifdef BRINDLEX_TEST_HOOKS
    EXPECT_LE(cache.bytesForTest(), c.budget) << c.what;
    EXPECT_EQ(cache.entriesForTest(), c.kept.size()) << c.what;
#endif
    for (const std::string& k : c.kept) EXPECT_TRUE(cache.get(k, never()).ok()) << c.what << ": " << k;
    // Each evicted key renders again (after the kept ones were looked at,
    // since putting one back may push others out).
    for (const std::string& k : c.evicted) {
      int runs = 0;
      auto again = cache.get(k, [&] {
        runs++;
        return Result<Rendition>(bytes(1));
      });
      EXPECT_TRUE(again.ok());
      EXPECT_EQ(runs, 1) << c.what << ": " << k << " should have left";
    }
  }
}

}  // namespace
}  // namespace brindlex
