// How the real program ends: the idle exit after the last tab's goodbye, and
// the stop signal, which lets a running change finish first.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "tests/harness.h"

namespace brindlex::e2e {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::string kCode = "24680";

bool exists(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

struct Running {
  TempDir cfg;
  std::unique_ptr<Program> p;
  std::string url;
  Running(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    env["XDG_CONFIG_HOME"] = cfg.path();
    args.insert(args.begin(), {"-no-browser", "-code", kCode});
    p = std::make_unique<Program>(args, env);
    url = waitForURL(*p);
  }
  std::string instanceFile() const { return cfg.path() + "/Brindlex/instance.json"; }
};

TEST(IdleExit, LastGoodbyeEndsTheRunUnlessToldToStay) {
  Running idle({}), stay({"-keep-running"}), reloaded({});
  // A goodbye counts from a tab that signed in.
  std::map<Running*, std::string> cookie;
  for (Running* r : {&idle, &stay, &reloaded}) {
    ASSERT_FALSE(r->url.empty()) << r->p->err();
    auto ping = http("GET", r->url + "api/ping?code=" + kCode);
    ASSERT_EQ(ping.status, 204);
    ASSERT_EQ(ping.setCookies.size(), 1u);
    cookie[r] = "Cookie: " + ping.setCookies[0].substr(0, ping.setCookies[0].find(';'));
  }
  auto bye = [&](Running& r) { return http("POST", r.url + "api/bye", {"Content-Type: text/plain", cookie[&r]}, "bye").status; };
  auto before = Clock::now();
  ASSERT_EQ(bye(idle), 204);
  auto after = Clock::now();
  ASSERT_EQ(bye(stay), 204);
  ASSERT_EQ(bye(reloaded), 204);
  // A reloading tab comes back within a second.
  std::this_thread::sleep_for(milliseconds(300));
  ASSERT_EQ(http("GET", reloaded.url + "api/ping").status, 204);

  EXPECT_EQ(idle.p->wait(std::chrono::seconds(10)), 0) << idle.p->err();
  auto exited = Clock::now();
  EXPECT_GE(exited - after, milliseconds(2950));
  EXPECT_LE(exited - before, milliseconds(3700));
  EXPECT_NE(idle.p->err().find("Browser tab closing\n"), std::string::npos);
  EXPECT_NE(idle.p->err().find("Exiting: browser tab closed. (Run with -keep-running to stay up.)\n"), std::string::npos)
      << idle.p->err();
  EXPECT_FALSE(exists(idle.instanceFile())) << "the instance lock is released";

  std::this_thread::sleep_for(milliseconds(1500));
  EXPECT_TRUE(stay.p->running()) << stay.p->err();
  EXPECT_TRUE(reloaded.p->running()) << reloaded.p->err();
  for (Running* r : {&stay, &reloaded}) {
    r->p->signal(SIGTERM);
    EXPECT_EQ(r->p->wait(), 130);
  }
}

#ifdef BRINDLEX_TEST_HOOKS
TEST(SignalExit, WaitsForTheLibraryLock) {
  TempDir photos;
  std::ofstream(photos.path() + "/a.jpg") << "x";
  Running held({"-keep-running", photos.path()}, {{"BRINDLEX_TEST_HOLD_LOCK_MS", "2500"}});
  Running hurried({"-keep-running", photos.path()}, {{"BRINDLEX_TEST_HOLD_LOCK_MS", "20000"}});
  for (Running* r : {&held, &hurried}) {
    ASSERT_FALSE(r->url.empty()) << r->p->err();
    ASSERT_NE(r->p->err().find("test: holding the library lock"), std::string::npos) << r->p->err();
  }
  auto sent = Clock::now();
  held.p->signal(SIGTERM);
  hurried.p->signal(SIGTERM);
  std::this_thread::sleep_for(milliseconds(800));
  EXPECT_TRUE(held.p->running()) << "the running change is let finish";
  EXPECT_TRUE(held.p->waitForErr("Stopping once the running changes are done"));
  // A second signal does not wait.
  ASSERT_TRUE(hurried.p->running());
  hurried.p->signal(SIGINT);
  EXPECT_EQ(hurried.p->wait(milliseconds(1000)), 130);
  EXPECT_FALSE(exists(hurried.instanceFile()));

  EXPECT_EQ(held.p->wait(std::chrono::seconds(10)), 130) << held.p->err();
  EXPECT_GE(Clock::now() - sent, milliseconds(1500)) << "it waited for the lock";
  EXPECT_FALSE(exists(held.instanceFile()));
}
#endif

}  // namespace
}  // namespace brindlex::e2e
