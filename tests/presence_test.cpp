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

// The idle exit is told in checks of the presence watcher (each half a
// second of its clock), not in wall-clock time: a test build runs it on a
// clock that only the checks move on.
std::map<std::string, std::string> checkClock() {
#ifdef BRINDLEX_TEST_HOOKS
  return {{"BRINDLEX_TEST_PRESENCE_CLOCK", "1"}};
#else
  return {};
#endif
}

TEST(IdleExit, LastGoodbyeEndsTheRunUnlessToldToStay) {
  Running idle({}, checkClock()), stay({"-keep-running"}, checkClock()), reloaded({}, checkClock());
  // A goodbye counts from a tab that signed in.
  std::map<Running*, std::string> cookie;
  for (Running* r : {&idle, &stay, &reloaded}) {
    ASSERT_FALSE(r->url.empty()) << r->p->err();
    auto ping = http("GET", r->url + "api/ping?code=" + kCode);
    ASSERT_EQ(ping.status, 204);
    ASSERT_EQ(ping.setCookies.size(), 1u);
    cookie[r] = "Cookie: " + ping.setCookies[0].substr(0, ping.setCookies[0].find(';'));
  }
  for (Running* r : {&idle, &stay, &reloaded})
    ASSERT_EQ(http("POST", r->url + "api/bye", {"Content-Type: text/plain", cookie[r]}, "bye").status, 204);
  // A reloading tab comes back after its goodbye.
  ASSERT_EQ(http("GET", reloaded.url + "api/ping").status, 204);

  EXPECT_EQ(idle.p->wait(std::chrono::seconds(60)), 0) << idle.p->err();
  std::string log = idle.p->err();
  EXPECT_NE(log.find("Browser tab closing\n"), std::string::npos);
  EXPECT_NE(log.find("Exiting: browser tab closed. (Run with -keep-running to stay up.)\n"), std::string::npos) << log;
  EXPECT_FALSE(exists(idle.instanceFile())) << "the instance lock is released";
#ifdef BRINDLEX_TEST_HOOKS
  // More than the 3 s of grace: the check at 3 s lets it be, the next one ends the run.
  size_t exitAt = log.find("Exiting: ");
  size_t last = log.rfind("test: presence check ", exitAt);
  ASSERT_NE(last, std::string::npos) << log;
  std::string lastCheck = log.substr(last, log.find('\n', last) - last);
  EXPECT_NE(lastCheck.find(": 3500 ms since the goodbye"), std::string::npos) << log;
  EXPECT_NE(log.find(": 3000 ms since the goodbye"), std::string::npos) << log;

  // The reloaded tab's program is checked past the same point and stays; the
  // one told to keep running has no watcher at all.
  EXPECT_TRUE(reloaded.p->waitForErr(": 4000 ms since the goodbye", std::chrono::seconds(60))) << reloaded.p->err();
  EXPECT_EQ(stay.p->err().find("test: presence check"), std::string::npos) << stay.p->err();
#endif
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
  // The held lock is let go (and says so) after a while; the hurried one's only long after the test.
  Running held({"-keep-running", photos.path()}, {{"BRINDLEX_TEST_HOLD_LOCK_MS", "6000"}});
  Running hurried({"-keep-running", photos.path()}, {{"BRINDLEX_TEST_HOLD_LOCK_MS", "600000"}});
  for (Running* r : {&held, &hurried}) {
    ASSERT_FALSE(r->url.empty()) << r->p->err();
    ASSERT_NE(r->p->err().find("test: holding the library lock"), std::string::npos) << r->p->err();
  }
  held.p->signal(SIGTERM);
  hurried.p->signal(SIGTERM);
  EXPECT_TRUE(held.p->waitForErr("Stopping once the running changes are done")) << held.p->err();
  ASSERT_TRUE(hurried.p->waitForErr("Stopping once the running changes are done")) << hurried.p->err();
  // A second signal does not wait.
  ASSERT_TRUE(hurried.p->running());
  hurried.p->signal(SIGINT);
  EXPECT_EQ(hurried.p->wait(std::chrono::seconds(60)), 130);
  EXPECT_EQ(hurried.p->err().find("test: letting the library lock go"), std::string::npos) << hurried.p->err();
  EXPECT_FALSE(exists(hurried.instanceFile()));

  // The running change is let finish: the program ends after the lock was let go.
  EXPECT_EQ(held.p->wait(std::chrono::seconds(60)), 130) << held.p->err();
  EXPECT_NE(held.p->err().find("test: letting the library lock go"), std::string::npos) << held.p->err();
  EXPECT_FALSE(exists(held.instanceFile()));
}
#endif

}  // namespace
}  // namespace brindlex::e2e
