#include "core/imaging/parallel_rows.h"

#include "core/frame/threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace brindlex {
namespace {

std::vector<std::pair<int, int>> bandsOf(int rows) {
  std::mutex mu;
  std::vector<std::pair<int, int>> got;
  parallelRows(rows, [&](int a, int b) {
    std::lock_guard<std::mutex> g(mu);
    got.emplace_back(a, b);
  });
  std::sort(got.begin(), got.end());
  return got;
}

TEST(ParallelRows, BandsFollowTheRowCount) {
  unsigned cpus = unsigned(rowProcessors());
  EXPECT_GE(cpus, 1u);
  EXPECT_LE(cpus, std::max(1u, std::thread::hardware_concurrency()));
  EXPECT_TRUE(bandsOf(0).empty());
  EXPECT_EQ(bandsOf(1), (std::vector<std::pair<int, int>>{{0, 1}}));
  EXPECT_EQ(bandsOf(63), (std::vector<std::pair<int, int>>{{0, 63}}));
  if (cpus >= 3) {
    EXPECT_EQ(bandsOf(100), (std::vector<std::pair<int, int>>{{0, 34}, {34, 68}, {68, 100}}));
  }
  // However many rows, the bands cover them once, at most one per processor.
  for (int rows : {64, 1000, 4321, 100000}) {
    auto b = bandsOf(rows);
    ASSERT_FALSE(b.empty());
    EXPECT_LE(b.size(), size_t(cpus));
    EXPECT_EQ(int(b.size()), rowBands(rows));
    EXPECT_EQ(b.front().first, 0);
    EXPECT_EQ(b.back().second, rows);
    for (size_t i = 1; i < b.size(); i++) EXPECT_EQ(b[i].first, b[i - 1].second);
  }
}

// Each band waits until `limit` bands run at once, so the pass finishes only
// when the pool really runs that many side by side; never more run at once.
TEST(ParallelRows, RunsAsManyBandsAtOnceAsThreadsAreAllowed) {
  int all = cpus();
  for (int limit : {1, std::min(all, 3), all, 1}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    setAllowedThreads(limit);
    ASSERT_EQ(rowProcessors(), limit);
    std::mutex mu;
    std::condition_variable cv;
    int in = 0, most = 0;
    bool allMet = true;
    parallelRows(64 * all, [&](int, int) {
      std::unique_lock l(mu);
      most = std::max(most, ++in);
      cv.notify_all();
      // Only a guard against hanging: a pool short of workers never meets.
      if (!cv.wait_for(l, std::chrono::seconds(60), [&] { return most >= limit; })) allMet = false;
      in--;
    });
    EXPECT_TRUE(allMet);
    EXPECT_EQ(most, limit);
    EXPECT_EQ(rowBands(64 * all), limit);
  }
  setAllowedThreads(all);
}

TEST(ParallelRows, NestedUseFromManyThreadsFinishes) {
  // Many outside threads each run bands whose bodies run bands again: the
  // pool's workers are all busy, so callers must work through their own.
  std::atomic<long> cells{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < 24; t++)
    ts.emplace_back([&] {
      for (int k = 0; k < 5; k++)
        parallelRows(640, [&](int a, int b) {
          for (int r = a; r < b; r++)
            parallelRows(96, [&](int c, int d) { cells.fetch_add(d - c); });
        });
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(cells.load(), 24L * 5 * 640 * 96);
}

}  // namespace
}  // namespace brindlex
