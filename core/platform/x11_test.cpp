// The X11 services against a private Xvfb with openbox.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "core/platform/desktop.h"
#include "core/platform/x11_display.h"
#include "core/platform/xvfb_testing.h"
#include "internal/base/runner.h"

namespace brindlex {
namespace {

using namespace std::chrono_literals;

class X11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { x_ = new testing::xvfbSession(true); }
  static void TearDownTestSuite() {
    delete x_;
    x_ = nullptr;
  }
  void SetUp() override {
    if (!x_->ok()) GTEST_SKIP() << "skipped: " << x_->why();
    if (lookPath("xdotool").empty()) GTEST_SKIP() << "skipped: xdotool is not installed (apt install xdotool)";
    setenv("DISPLAY", x_->display().c_str(), 1);
  }
  void TearDown() override { unsetenv("DISPLAY"); }
  static bool pressed(const std::shared_ptr<pressQueue>& q) {
    // Nothing pressed would block for ever: the key is let go after a long while.
    auto got = std::make_shared<std::promise<bool>>();
    auto f = got->get_future();
    std::thread([q, got] { got->set_value(q->wait()); }).detach();
    if (f.wait_for(20s) != std::future_status::ready) {
      q->close();  // lets the waiting thread go
      return false;
    }
    return f.get();
  }
  static RunResult xdo(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return x_->run(args);
  }
  static testing::xvfbSession* x_;
};
testing::xvfbSession* X11::x_ = nullptr;

TEST(X11Missing, EveryServiceAnswersAsMissingWithoutADisplay) {
  unsetenv("DISPLAY");
  auto f = newX11Hotkeys("");
  auto r = f->registerKey(kModControl | kModAlt, 'g');
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("$DISPLAY"), std::string::npos);
  EXPECT_FALSE(displayAvailable());
  EXPECT_FALSE(raiseWindowTitled("Brindlex"));
  EXPECT_EQ(frontApp(true), "");
}

TEST_F(X11, PressesReachTheirKeyAlsoWithCapsAndNumLock) {
  auto f = newX11Hotkeys("");
  auto g = f->registerKey(kModControl | kModAlt, 'g');
  ASSERT_TRUE(g.ok()) << g.error().message();
  auto area = f->registerKey(kModControl | kModAlt | kModShift, 'c');
  ASSERT_TRUE(area.ok()) << area.error().message();
  EXPECT_TRUE(displayAvailable());

  ASSERT_EQ(xdo({"key", "ctrl+alt+g"}).exitCode, 0);
  EXPECT_TRUE(pressed(*g));
  ASSERT_EQ(xdo({"key", "ctrl+alt+shift+c"}).exitCode, 0);
  EXPECT_TRUE(pressed(*area));
  EXPECT_FALSE((*g)->tryTake());
  for (const char* lock : {"Caps_Lock", "Num_Lock"}) {
    xdo({"key", lock});
    ASSERT_EQ(xdo({"key", "ctrl+alt+g"}).exitCode, 0);
    EXPECT_TRUE(pressed(*g)) << lock;
    xdo({"key", lock});
  }
  // Unregistering ends the waiting task and frees the key for others.
  f->unregisterKey(*g);
  EXPECT_FALSE((*g)->wait());
  auto other = newX11Hotkeys("");
  EXPECT_TRUE(other->registerKey(kModControl | kModAlt, 'g').ok());
}

TEST_F(X11, AKeyHeldByAnotherClientIsARegistrationError) {
  auto first = newX11Hotkeys("");
  ASSERT_TRUE(first->registerKey(kModControl | kModAlt, 'c').ok());
  auto f = newX11Hotkeys("");
  auto c = f->registerKey(kModControl | kModAlt, 'c');
  ASSERT_FALSE(c.ok());
  EXPECT_NE(c.error().message().find("another program holds"), std::string::npos) << c.error().message();
  // The same letter with Shift is another grab.
  EXPECT_TRUE(f->registerKey(kModControl | kModAlt | kModShift, 'c').ok());
}

TEST_F(X11, AHeldKeyCountsOnceAndSeparatePressesEachCount) {
  auto f = newX11Hotkeys("");
  auto c = f->registerKey(kModControl | kModAlt, 'c');
  auto g = f->registerKey(kModControl | kModAlt, 'g');
  ASSERT_TRUE(c.ok() && g.ok());
  // Two seconds of holding is many auto-repeats; G afterwards marks the end:
  // every press before it is queued once G's is.
  ASSERT_EQ(xdo({"keydown", "ctrl+alt+c", "sleep", "2", "keyup", "ctrl+alt+c", "key", "ctrl+alt+g"}).exitCode, 0);
  ASSERT_TRUE(pressed(*g));
  int n = 0;
  while ((*c)->tryTake()) n++;
  EXPECT_EQ(n, 1);
  ASSERT_EQ(xdo({"key", "ctrl+alt+c", "key", "ctrl+alt+c", "key", "ctrl+alt+g"}).exitCode, 0);
  ASSERT_TRUE(pressed(*g));
  n = 0;
  while ((*c)->tryTake()) n++;
  EXPECT_EQ(n, 2);
}

TEST_F(X11, TheProcessOutlivesItsXServer) {
  auto own = std::make_unique<testing::xvfbSession>(false);
  ASSERT_TRUE(own->ok()) << own->why();
  auto f = newX11Hotkeys(own->display());
  auto g = f->registerKey(kModControl | kModAlt, 'g');
  ASSERT_TRUE(g.ok()) << g.error().message();
  own.reset();  // the server ends
  // Xlib would end the whole process here; registering fails instead.
  auto again = f->registerKey(kModControl | kModAlt, 'c');
  ASSERT_FALSE(again.ok());
  EXPECT_NE(again.error().message().find("gone away"), std::string::npos) << again.error().message();
  f->unregisterKey(*g);
  EXPECT_FALSE((*g)->wait());
  EXPECT_FALSE(raiseWindowTitled("Brindlex"));  // the suite's own server still answers
}

// A window of its own with a title, as a browser's would be.
struct titledWindow {
  Display* d;
  Window w;
  explicit titledWindow(const std::string& title) {
    d = x11::open();
    w = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 300, 200, 0, 0, 0);
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()), int(title.size()));
    XMapWindow(d, w);
    XSync(d, False);
  }
  ~titledWindow() { XCloseDisplay(d); }
};

TEST_F(X11, RaisesTheWindowWhoseTitleContainsTheText) {
  titledWindow ours("Photos – Brindlex");
  titledWindow other("Another program");
  // The window manager has taken both once it lists them as clients.
  auto listed = [&] {
    auto r = x_->run({"xprop", "-root", "_NET_CLIENT_LIST"});
    return std::count(r.out.begin(), r.out.end(), ',') >= 1;
  };
  for (int i = 0; i < 200 && !listed(); i++) std::this_thread::sleep_for(25ms);
  ASSERT_EQ(xdo({"windowactivate", "--sync", std::to_string(other.w)}).exitCode, 0);
  EXPECT_EQ(xdo({"getactivewindow", "getwindowname"}).out, "Another program\n");
  EXPECT_FALSE(raiseWindowTitled("Nothing of that name"));
  ASSERT_TRUE(raiseWindowTitled("Brindlex"));
  std::string active;
  for (int i = 0; i < 200 && active != "Photos – Brindlex\n"; i++) {
    active = xdo({"getactivewindow", "getwindowname"}).out;
    if (active != "Photos – Brindlex\n") std::this_thread::sleep_for(25ms);
  }
  EXPECT_EQ(active, "Photos – Brindlex\n");
}

TEST_F(X11, FrontAppNamesTheProgramOfTheActiveWindow) {
  titledWindow w("front");
  // Our own process owns the window: its pid names this test program.
  long pid = long(getpid());
  XChangeProperty(w.d, w.w, XInternAtom(w.d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  XSync(w.d, False);
  ASSERT_EQ(xdo({"windowactivate", "--sync", std::to_string(w.w)}).exitCode, 0);
  std::string self = std::filesystem::read_symlink("/proc/self/exe").filename();
  EXPECT_EQ(frontApp(true), self);
  EXPECT_EQ(frontApp(false), "");  // tools mode builtin runs nothing
  const char* path = std::getenv("PATH");
  std::string saved = path ? path : "";
  setenv("PATH", "/nonexistent", 1);
  EXPECT_EQ(frontApp(true), "");
  setenv("PATH", saved.c_str(), 1);
}

}  // namespace
}  // namespace brindlex
