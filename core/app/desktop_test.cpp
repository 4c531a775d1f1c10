// Shortcuts on a counting facility, and the routes of the desktop services
// called in-process (so the client address can be another machine's).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "core/app/app_test_util.h"
#include "core/app/capture.h"
#include "core/app/hotkeys.h"
#include "core/app/server.h"
#include "internal/base/files.h"

namespace brindlex {
namespace {

using namespace std::chrono_literals;
using apptest::request;

// Counts what is registered; refuses the keys it is told to.
class fakeFacility : public hotkeyFacility {
 public:
  Result<std::shared_ptr<pressQueue>> registerKey(unsigned mods, char letter) override {
    std::lock_guard l(mu);
    std::string k = key(mods, letter);
    registers++;
    if (refuse.count(k)) return Error(refusal);
    EXPECT_FALSE(live.count(k)) << k << " registered twice";
    auto q = std::make_shared<pressQueue>();
    live[k] = q;
    return q;
  }
  void unregisterKey(const std::shared_ptr<pressQueue>& q) override {
    std::lock_guard l(mu);
    for (auto it = live.begin(); it != live.end(); ++it)
      if (it->second == q) {
        live.erase(it);
        break;
      }
    q->close();
  }
  static std::string key(unsigned mods, char letter) {
    std::string k;
    if (mods & kModControl) k += "ctrl+";
    if (mods & kModAlt) k += "alt+";
    if (mods & kModShift) k += "shift+";
    return k + letter;
  }
  std::mutex mu;
  int registers = 0;
  std::map<std::string, std::shared_ptr<pressQueue>> live;
  std::set<std::string> refuse;
  std::string refusal = "another program holds this shortcut";
};

class Shortcuts : public ::testing::Test {
 protected:
  void SetUp() override { logCaptureForTest(&log); }
  void TearDown() override {
    // Leaves nothing registered on a facility that goes away.
    applyHotkeysWith(fake, {"", false, false}, [](const std::string&) {});
    logCaptureForTest(nullptr);
  }
  void apply(bool focusKey, bool captureKey) {
    applyHotkeysWith(fake, {"", focusKey, captureKey}, [this](const std::string& name) {
      std::lock_guard l(mu);
      ran.push_back(name);
      cv.notify_all();
    });
  }
  fakeFacility fake;
  std::string log;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> ran;
};

TEST_F(Shortcuts, TheWantedRowsRegisterInTableOrder) {
  struct {
    bool focusKey, captureKey;
    Json active;
    const char* logged;
  } cases[] = {
      {true, true, Json{"Ctrl+Alt+G", "Ctrl+Alt+C", "Ctrl+Alt+Shift+C"},
       "Shortcuts anywhere: Ctrl+Alt+G, Ctrl+Alt+C, Ctrl+Alt+Shift+C"},
      {true, false, Json{"Ctrl+Alt+G"}, "Shortcuts anywhere: Ctrl+Alt+G\n"},
      {false, true, Json{"Ctrl+Alt+C", "Ctrl+Alt+Shift+C"}, "Shortcuts anywhere: Ctrl+Alt+C, Ctrl+Alt+Shift+C"},
      {false, false, nullptr, nullptr},
  };
  for (auto& c : cases) {
    log.clear();
    apply(c.focusKey, c.captureKey);
    Json st = hotkeyStatus();
    EXPECT_EQ(st["active"], c.active) << c.focusKey << c.captureKey;
    EXPECT_EQ(fake.live.size(), c.active.is_null() ? 0 : c.active.size());
    EXPECT_EQ(st["supported"], true);
    EXPECT_EQ(st["keys"], (Json{{"focus", "Ctrl+Alt+G"}, {"capture", "Ctrl+Alt+C"}, {"area", "Ctrl+Alt+Shift+C"}}));
    EXPECT_FALSE(st.contains("error"));
    if (c.logged) {
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    } else {
      EXPECT_EQ(log, "");  // both off: nothing registered, nothing said
    }
  }
}

TEST_F(Shortcuts, ApplyingAgainNeverHoldsAKeyTwice) {
  apply(true, true);
  apply(true, true);
  EXPECT_EQ(fake.registers, 6);
  EXPECT_EQ(fake.live.size(), 3u);
  apply(false, true);
  EXPECT_EQ(fake.live.size(), 2u);
  EXPECT_FALSE(fake.live.count("ctrl+alt+g"));
}

TEST_F(Shortcuts, ARefusedRowIsSkippedAndReported) {
  fake.refuse = {"ctrl+alt+c"};
  apply(true, true);
  Json st = hotkeyStatus();
  EXPECT_EQ(st["active"], (Json{"Ctrl+Alt+G", "Ctrl+Alt+Shift+C"}));
  EXPECT_EQ(st["error"], "another program holds this shortcut");
  EXPECT_FALSE(st.contains("needs"));
  EXPECT_NE(log.find("shortcut Ctrl+Alt+C: another program holds this shortcut"), std::string::npos) << log;
  fake.refusal = "press it after a restart";
  apply(true, true);
  EXPECT_EQ(hotkeyStatus()["needs"], "restart");
  // The next apply clears the error.
  fake.refuse.clear();
  apply(true, true);
  EXPECT_FALSE(hotkeyStatus().contains("error"));
}

TEST_F(Shortcuts, EveryPressRunsTheRowsAction) {
  apply(true, true);
  fake.live["ctrl+alt+g"]->push();
  fake.live["ctrl+alt+shift+c"]->push();
  fake.live["ctrl+alt+c"]->push();
  fake.live["ctrl+alt+c"]->push();
  std::unique_lock l(mu);
  ASSERT_TRUE(cv.wait_for(l, 20s, [&] { return ran.size() == 4; }));
  std::multiset<std::string> got(ran.begin(), ran.end());
  EXPECT_EQ(got, (std::multiset<std::string>{"focus", "area", "capture", "capture"}));
}

class DesktopRoutes : public apptest::ServerTest {
 protected:
  void SetUp() override {
    apptest::ServerTest::SetUp();
    saved = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", home.path().c_str(), 1);
  }
  void TearDown() override {
    setenv("HOME", saved.c_str(), 1);
    apptest::ServerTest::TearDown();
  }
  httpd::Request from(const std::string& addr, const std::string& method, const std::string& target,
                      const std::string& body = "") {
    auto r = request(method, target, body, {{"Host", "localhost:4749"}});
    r.setRemoteAddr(addr);
    return r;
  }
  testing::TempDir home;
  std::string saved;
};

TEST_F(DesktopRoutes, CaptureServesOnlyThisComputer) {
  std::string capture = joinPath(settings.path(), "capture.json");
  Json move = {{"cmd", "settings"}, {"dir", "/tmp/elsewhere"}};
  for (const char* addr : {"192.168.1.7:5000", "[2001:db8::1]:5000", "[::ffff:10.0.0.2]:5000"}) {
    for (auto& r : {from(addr, "GET", "/api/capture"), from(addr, "POST", "/api/capture", move.dump()),
                    from(addr, "GET", "/api/capture?pending=0123456789abcdef")}) {
      auto got = call(&server::handleCapture, r);
      EXPECT_EQ(got.status, 403) << addr;
      EXPECT_EQ(got.json()["error"], "screen capture works only on this computer");
    }
  }
  EXPECT_FALSE(pathExists(capture));
  // Loopback, IPv4-mapped included, is this computer.
  for (const char* addr : {"127.0.0.1:5000", "[::1]:5000", "[::ffff:127.0.0.1]:5000"})
    EXPECT_EQ(call(&server::handleCapture, from(addr, "GET", "/api/capture")).status, 200) << addr;
}

TEST_F(DesktopRoutes, CaptureSettingsAreWrittenWholeWithTwoSpaces) {
  auto got = call(&server::handleCapture,
                  from("127.0.0.1:1", "POST", "/api/capture", R"({"CMD":"settings","Dir":" ~/shots ","focuskey":false})"));
  ASSERT_EQ(got.status, 200) << got.body;
  std::string want = joinPath(home.path(), "shots");
  EXPECT_EQ(got.json()["dir"], want);
  EXPECT_EQ(got.json()["focusKey"], false);
  EXPECT_TRUE(pathExists(want));
  std::string path = joinPath(settings.path(), "capture.json");
  EXPECT_EQ(*readFile(path), "{\n  \"dir\": \"" + want + "\",\n  \"focusKey\": false,\n  \"captureKey\": true\n}");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A write that fails half way keeps the stored settings.
  testFailWriteAtomic("write");
  got = call(&server::handleCapture, from("127.0.0.1:1", "POST", "/api/capture", R"({"cmd":"settings","dir":""})"));
  testFailWriteAtomic("");
  EXPECT_EQ(got.status, 500);
  EXPECT_EQ(loadCaptureSettings().dir, want);
  EXPECT_FALSE(loadCaptureSettings().focusKey);
}

TEST_F(DesktopRoutes, PopoutFromAnotherMachineStartsNothing) {
  testing::TempDir bin;
  std::string rec = joinPath(bin.path(), "args");
  std::string script = joinPath(bin.path(), "chromium");
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > " << rec << "\n";
  ::chmod(script.c_str(), 0755);
  std::string savedPath = std::getenv("PATH");
  setenv("PATH", (bin.path() + ":" + savedPath).c_str(), 1);
  auto got = call(&server::handlePopout, from("10.1.2.3:9", "POST", "/api/popout", R"({"w":800,"h":600})"));
  setenv("PATH", savedPath.c_str(), 1);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.json(), (Json{{"opened", false}}));
  EXPECT_FALSE(pathExists(rec));
}

}  // namespace
}  // namespace brindlex
