/*
 * Checks the budget with real threads: admission in order of arrival, an oversized cost running
 * alone, and a total that stays within the budget under load. The first two tests start one thread
 * at a time and spin on waiting() until it has queued, which fixes the order of arrival without
 * sleeps.
 */
#include "core/imaging/decode_budget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace brindlex {
namespace {

// Waits (without a clock) until n callers wait in admit.
void untilWaiting(const decodeBudget& b, size_t n) {
  while (b.waiting() < n) std::this_thread::yield();
}

TEST(DecodeBudget, AdmitsByCostInOrderOfArrival) {
  decodeBudget b(100);
  b.admit(60);
  std::atomic<bool> secondIn{false}, thirdIn{false};
  std::thread second([&] {
    b.admit(60);  // does not fit beside the first
    secondIn = true;
  });
  untilWaiting(b, 1);
  std::thread third([&] {
    b.admit(10);  // would fit, but waits its turn behind the second
    thirdIn = true;
  });
  while (b.waiting() < 2 && !thirdIn) std::this_thread::yield();
  // The loop above also ends when thirdIn is set, so an early admission fails here instead of
  // spinning for ever.
  EXPECT_FALSE(thirdIn.load()) << "a later small decode went ahead of an earlier one";
  EXPECT_FALSE(secondIn.load());
  EXPECT_EQ(b.inFlight(), 60);
  b.release(60);
  second.join();
  third.join();
  EXPECT_EQ(b.inFlight(), 70) << "both fit together once the first has gone";
  b.release(60);
  b.release(10);
  EXPECT_EQ(b.inFlight(), 0);
  EXPECT_EQ(b.waiting(), 0u);
}

TEST(DecodeBudget, ACostAboveTheBudgetRunsAlone) {
  decodeBudget b(100);
  b.admit(10);
  std::atomic<bool> bigIn{false}, smallIn{false};
  std::thread big([&] {
    b.admit(500);
    bigIn = true;
  });
  untilWaiting(b, 1);
  std::thread small([&] {
    b.admit(1);
    smallIn = true;
  });
  while (b.waiting() < 2 && !smallIn) std::this_thread::yield();
  EXPECT_FALSE(smallIn.load());
  b.release(10);
  big.join();
  EXPECT_TRUE(bigIn.load());
  while (b.waiting() < 1 && !smallIn) std::this_thread::yield();
  // The turn is now small's, but 500 + 1 is over 100 and the amount in flight is not 0.
  EXPECT_FALSE(smallIn.load()) << "nothing runs beside a decode above the budget";
  b.release(500);
  small.join();
  EXPECT_TRUE(smallIn.load());
  b.release(1);
}

TEST(DecodeBudget, ManyCallersNeverExceedIt) {
  decodeBudget b(1000);
  std::atomic<int64_t> held{0}, most{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < 16; t++)
    ts.emplace_back([&, t] {
      // Seeded with the thread's number, so each thread asks for the same costs in every run; only
      // the interleaving varies.
      std::mt19937 rng{unsigned(t)};
      for (int i = 0; i < 200; i++) {
        // Costs run from 1 to 400: two fit together in 1000, three may not, so callers do have to
        // wait.
        int64_t cost = 1 + int64_t(rng() % 400);
        b.admit(cost);
        // held rises after admit and falls before release, so it does not exceed what the budget
        // itself counts, and a peak above 1000 is a real breach.
        int64_t now = held += cost;
        int64_t m = most.load();
        while (now > m && !most.compare_exchange_weak(m, now)) {
        }
        held -= cost;
        b.release(cost);
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_LE(most.load(), 1000);
  EXPECT_EQ(b.inFlight(), 0);
}

}  // namespace
}  // namespace brindlex
