#include "core/app/presence.h"

#include <gtest/gtest.h>

namespace brindlex {
namespace {

using namespace std::chrono_literals;
using Clock = presence::Clock;

TEST(Presence, WhenTheLastTabHasGone) {
  const Clock::time_point t0 = Clock::now();
  const auto grace = std::chrono::milliseconds(3000);
  struct Case {
    const char* name;
    void (*setup)(presence&, Clock::time_point);
    Clock::duration at;  // after t0
    std::string want;
  } cases[] = {
      {"never seen", [](presence&, Clock::time_point) {}, 1h, ""},
      {"goodbye, grace not over", [](presence& p, Clock::time_point t) { p.touch(t); p.bye(t + 1s); }, 3900ms, ""},
      {"goodbye, grace over", [](presence& p, Clock::time_point t) { p.touch(t); p.bye(t + 1s); }, 4100ms,
       "browser tab closed"},
      {"reloaded after goodbye", [](presence& p, Clock::time_point t) { p.touch(t); p.bye(t + 1s); p.touch(t + 1500ms); },
       10s, ""},
      {"stream still open", [](presence& p, Clock::time_point t) { p.touch(t); p.streamOpened(); p.bye(t); }, 1h, ""},
      {"silent 2 minutes", [](presence& p, Clock::time_point t) { p.touch(t); }, 121s,
       "nothing heard from the browser for 2m0s"},
      {"silent, stream closed lately", [](presence& p, Clock::time_point t) { p.touch(t); p.streamOpened(); p.streamClosed(t + 60s); },
       121s, ""},
      {"silent, stream closed long ago", [](presence& p, Clock::time_point t) { p.touch(t); p.streamOpened(); p.streamClosed(t + 60s); },
       181s, "nothing heard from the browser for 2m0s"},
  };
  for (auto& c : cases) {
    presence p;
    c.setup(p, t0);
    EXPECT_EQ(p.exitReason(t0 + c.at, grace), c.want) << c.name;
  }
}

}  // namespace
}  // namespace brindlex
