#include "core/library/hybrid_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <set>
#include <thread>
#include <vector>

namespace brindlex {
namespace {

struct FakeWall {
  std::atomic<int64_t> ms{1'700'000'000'000};
  hybridClock clock{[this] { return ms.load(); }};
};

TEST(HybridClock, NowAndObserve) {
  FakeWall w;
  uint64_t base = uint64_t(w.ms.load()) << 16;
  // Within one millisecond the counter counts.
  EXPECT_EQ(w.clock.now(), base);
  EXPECT_EQ(w.clock.now(), base + 1);
  EXPECT_EQ(w.clock.now() >> 16, uint64_t(w.ms.load()));
  // The wall clock moving on resets the counter.
  w.ms += 5;
  EXPECT_EQ(w.clock.now(), uint64_t(w.ms.load()) << 16);

  // A value one hour ahead is taken: later values follow it although the wall clock is behind.
  uint64_t ahead = uint64_t(w.ms.load() + 3'600'000) << 16;
  EXPECT_TRUE(w.clock.observe(ahead));
  EXPECT_EQ(w.clock.now(), ahead + 1);
  EXPECT_EQ(w.clock.now(), ahead + 2);
  // Observing a smaller value changes nothing.
  EXPECT_TRUE(w.clock.observe(base));
  EXPECT_EQ(w.clock.now(), ahead + 3);
}

TEST(HybridClock, RefusesValuesMoreThanADayAhead) {
  FakeWall w;
  int64_t day = hybridClock::kMaxAheadMillis;
  uint64_t edge = (uint64_t(w.ms.load() + day) << 16) | 0xFFFF;
  struct Case {
    uint64_t v;
    bool taken;
  };
  const Case cases[] = {
      {edge + 1, false},
      {std::numeric_limits<uint64_t>::max(), false},
      {uint64_t(w.ms.load() + 2 * day) << 16, false},
      {edge, true},
  };
  for (const Case& c : cases) EXPECT_EQ(w.clock.observe(c.v), c.taken) << c.v;
  EXPECT_EQ(w.clock.now(), edge + 1);
  // The limit moves with the wall clock at the moment of each call.
  w.ms += day;
  EXPECT_TRUE(w.clock.observe(edge + 1));
}

TEST(HybridClock, NeverWrapsOrGoesBelowZero) {
  std::atomic<int64_t> ms{std::numeric_limits<int64_t>::max()};
  hybridClock c{[&] { return ms.load(); }};
  // A wall clock beyond the value range holds at the top instead of wrapping.
  uint64_t top = c.now();
  EXPECT_GE(top, std::numeric_limits<uint64_t>::max() - 0xFFFF);
  for (int i = 0; i < 70000; ++i) c.now();
  EXPECT_EQ(c.now(), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(c.now(), std::numeric_limits<uint64_t>::max());

  ms = -5;  // before 1970
  hybridClock early{[&] { return ms.load(); }};
  EXPECT_EQ(early.now(), 1u);
}

TEST(HybridClock, StrictlyIncreasingAcrossThreads) {
  hybridClock c;
  std::vector<std::vector<uint64_t>> got(4);
  std::vector<std::thread> ts;
  for (auto& g : got)
    ts.emplace_back([&c, &g] {
      for (int i = 0; i < 20000; ++i) g.push_back(c.now());
    });
  for (auto& t : ts) t.join();
  std::set<uint64_t> all;
  for (auto& g : got) {
    for (size_t i = 1; i < g.size(); ++i) ASSERT_LT(g[i - 1], g[i]);
    all.insert(g.begin(), g.end());
  }
  EXPECT_EQ(all.size(), 80000u);
}

}  // namespace
}  // namespace brindlex
