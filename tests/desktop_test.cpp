// The desktop services of the real program: the screenshot settings over
// HTTP, the control channel and its subcommands, app windows, and the global
// shortcuts under a private Xvfb with openbox.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/platform/desktop.h"
#include "core/platform/x11_display.h"
#include "core/platform/xvfb_testing.h"
#include "internal/base/files.h"
#include "internal/base/gofmt.h"
#include "internal/base/runner.h"
#include "tests/harness.h"

namespace brindlex::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The environment of the programs a test starts, put back afterwards.
class Env {
 public:
  void set(const std::string& k, const std::string& v) {
    remember(k);
    setenv(k.c_str(), v.c_str(), 1);
  }
  void unset(const std::string& k) {
    remember(k);
    unsetenv(k.c_str());
  }
  ~Env() {
    for (auto& [k, v] : saved_) {
      if (v) {
        setenv(k.c_str(), v->c_str(), 1);
      } else {
        unsetenv(k.c_str());
      }
    }
  }

 private:
  void remember(const std::string& k) {
    if (saved_.count(k)) return;
    const char* v = getenv(k.c_str());
    saved_[k] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

// A program stand-in that writes its arguments, one a line, to NAME.args.
std::string recorder(const std::string& dir, const std::string& name) {
  std::string script = joinPath(dir, name);
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > " << script << ".args.tmp && mv " << script
                        << ".args.tmp " << script << ".args\n";
  ::chmod(script.c_str(), 0755);
  return script + ".args";
}

// The file's lines once it is there (the stand-in runs on its own).
std::vector<std::string> linesOf(const std::string& path) {
  for (int i = 0; i < 800 && !pathExists(path); i++) std::this_thread::sleep_for(25ms);
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::string findFile(const std::string& root, const std::string& name) {
  for (auto& e : fs::recursive_directory_iterator(root))
    if (e.path().filename() == name) return e.path();
  return "";
}


class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    env.unset("DISPLAY");
    env.set("HOME", home.path());
    env.set("PATH", tools.path() + ":" + std::string(getenv("PATH")));
  }
  Env env;
  TempDir home, tools, cfg;
};

TEST_F(Desktop, CaptureSettingsOverHTTP) {
  Served s({}, "24680", cfg.path());
  Json got = jsonOf(s.get("api/capture"));
  EXPECT_EQ(got["os"], "linux");
  EXPECT_EQ(got["canCapture"], false);  // no $DISPLAY
  EXPECT_EQ(got["areaTool"], false);
  std::string def = joinPath(home.path(), "Pictures/Screenshots");
  EXPECT_EQ(got["dir"], def);
  EXPECT_EQ(got["defaultDir"], def);
  EXPECT_EQ(got["hotkeys"]["supported"], true);

  auto r = s.post("api/capture", {{"cmd", "settings"}, {"dir", "~/x"}});
  ASSERT_EQ(r.status, 200) << r.body;
  std::string x = joinPath(home.path(), "x");
  EXPECT_EQ(jsonOf(r)["dir"], x);
  EXPECT_TRUE(fs::is_directory(x));
  std::string stored = *readFile(findFile(cfg.path(), "capture.json"));

  r = s.post("api/capture", {{"cmd", "settings"}, {"dir", "relative/y"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(jsonOf(r)["error"], "the screenshots folder needs a full path");
  EXPECT_EQ(*readFile(findFile(cfg.path(), "capture.json")), stored);
  EXPECT_EQ(jsonOf(s.get("api/capture"))["dir"], x);

  Json places = jsonOf(s.get("api/browse"))["places"];
  bool found = false;
  for (auto& p : places)
    if (p["label"] == "Screenshots") found = p["path"] == x;
  EXPECT_TRUE(found) << places.dump();

  r = s.post("api/capture", {{"cmd", "accessibility"}});
  EXPECT_EQ(jsonOf(r), (Json{{"ok", true}}));
  r = s.post("api/capture", {{"cmd", "nope"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(jsonOf(r)["error"], "cmd: shot, crop, settings");
  r = s.post("api/capture", {{"cmd", "shot"}});
  EXPECT_EQ(r.status, 501);
  EXPECT_EQ(jsonOf(r)["error"], "taking screenshots is not available in this build yet");
}

// The machine's first address that is not loopback, or "".
std::string otherAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return "";
  std::string out;
  for (ifaddrs* a = list; a && out.empty(); a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    char buf[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, buf, sizeof buf);
    if (std::string(buf).rfind("127.", 0) != 0) out = buf;
  }
  freeifaddrs(list);
  return out;
}

int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  close(fd);
  return ntohs(a.sin_port);
}

TEST_F(Desktop, CaptureRefusesANetworkListenerAndTheSwitch) {
  std::string ip = otherAddress();
  if (ip.empty()) GTEST_SKIP() << "skipped: this machine has no address but loopback";
  int port = freePort();
  Served s({"-listen", ":" + std::to_string(port)}, "24681", cfg.path());
  std::string remote = "http://" + ip + ":" + std::to_string(port) + "/api/capture?code=24681";
  auto r = http("POST", remote, {"Content-Type: application/json"}, R"({"cmd":"settings","dir":"/tmp/moved"})");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(jsonOf(r)["error"], "screen capture works only on this computer");
  EXPECT_EQ(http("GET", remote).status, 403);
  EXPECT_EQ(findFile(cfg.path(), "capture.json"), "");

  Served off({"-off", "system"}, "24682");
  r = off.get("api/capture");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(jsonOf(r)["off"], "system");
}

TEST_F(Desktop, FocusAndCaptureWithoutARunningProgram) {
  std::map<std::string, std::string> e{{"XDG_CONFIG_HOME", cfg.path()}};
  auto ran = run({"focus"}, e);
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.err, "brindlex focus: Brindlex isn't running\n");
  // A control file left behind whose port has nothing listening.
  spit(joinPath(cfg.path(), "Brindlex/control.json"),
       R"({"port":)" + std::to_string(freePort()) + R"(,"token":"00","pid":1})");
  ran = run({"focus"}, e);
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.err, "brindlex focus: Brindlex isn't running\n");
  ran = run({"capture"}, e);
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.err, "brindlex capture: taking screenshots is not available in this build yet\n");
  ran = run({"capture", "-bogus"}, e);
  EXPECT_EQ(ran.code, 2);
  EXPECT_NE(ran.err.find("flag provided but not defined: -bogus"), std::string::npos) << ran.err;
  EXPECT_NE(ran.err.find("Usage of capture:"), std::string::npos) << ran.err;
  EXPECT_NE(ran.err.find("capture: an area you mark, not the whole screen"), std::string::npos) << ran.err;
  ran = run({"capture", "-h"}, e);
  EXPECT_EQ(ran.code, 0);
}

TEST_F(Desktop, TheControlChannel) {
  std::string opened = recorder(tools.path(), "xdg-open");
  Served s({}, "24683", cfg.path());
  std::string controlFile = findFile(cfg.path(), "control.json");
  ASSERT_NE(controlFile, "");
  struct stat st {};
  ASSERT_EQ(::stat(controlFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  Json control = *jsonDecode(*readFile(controlFile));
  std::string token = control["token"];
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(control["pid"].get<int>(), s.running() ? control["pid"].get<int>() : -1);
  EXPECT_EQ("http://localhost:" + std::to_string(control["port"].get<int>()) + "/", s.url);

  std::string ctl = s.url + "api/control";
  std::string json = "Content-Type: application/json";
  for (auto& r : {http("POST", ctl, {json}, R"({"cmd":"focus"})"),
                  http("POST", ctl, {json, "X-BD-Control: " + token.substr(1)}, R"({"cmd":"focus"})"),
                  http("POST", ctl, {json, "X-BD-Control: " + token + "0"}, R"({"cmd":"focus"})"),
                  http("GET", ctl, {"X-BD-Control: " + token})}) {
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, "forbidden\n");
  }
  auto r = http("POST", ctl, {json, "X-BD-Control: " + token}, R"({"cmd":"shot"})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(jsonOf(r)["error"], "cmd: capture, area, focus");
  r = http("POST", ctl, {json, "X-BD-Control: " + token}, R"({"cmd":"capture"})");
  EXPECT_EQ(r.status, 502);

  // No tab is open: focus opens a new one, signed in by a ticket, not the code.
  std::map<std::string, std::string> e{{"XDG_CONFIG_HOME", cfg.path()}};
  auto ran = run({"focus"}, e);
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(ran.out, "{\"ok\":true}\n");
  auto args = linesOf(opened);
  ASSERT_EQ(args.size(), 1u);
  std::string prefix = s.url + "?code=";
  ASSERT_EQ(args[0].rfind(prefix, 0), 0u) << args[0];
  std::string ticket = args[0].substr(prefix.size());
  EXPECT_NE(ticket, "24683");
  EXPECT_EQ(ticket.size(), 32u);
  EXPECT_EQ(http("GET", s.url + "api/capture?code=" + ticket).status, 200);
  EXPECT_EQ(http("GET", s.url + "api/capture?code=" + ticket).status, 401);  // once only

  // A control file of an earlier run: another token.
  control["token"] = std::string(32, 'a');
  spit(controlFile, jsonCompact(control));
  ran = run({"focus"}, e);
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.err, "brindlex focus: forbidden\n");
}

TEST_F(Desktop, ControlCaptureObeysTheSystemSwitch) {
  std::string opened = recorder(tools.path(), "xdg-open");
  Served s({"-off", "system"}, "24684", cfg.path());
  // Bringing the window forward is no screen access: it stays.
  auto focus = run({"focus"}, {{"XDG_CONFIG_HOME", cfg.path()}});
  EXPECT_EQ(focus.code, 0) << focus.err;
  EXPECT_EQ(focus.out, "{\"ok\":true}\n");
  EXPECT_EQ(linesOf(opened).size(), 1u);
  auto ran = run({"capture"}, {{"XDG_CONFIG_HOME", cfg.path()}});
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.err, "brindlex capture: {\"error\":\"System access is off (Settings, top)\",\"off\":\"system\"}\n");
  ran = run({"capture", "-area"}, {{"XDG_CONFIG_HOME", cfg.path()}});
  EXPECT_EQ(ran.code, 1);
  EXPECT_NE(ran.err.find("\"off\":\"system\""), std::string::npos) << ran.err;
}

TEST_F(Desktop, PopoutStartsAnAppWindowWithATicket) {
  std::string path = getenv("PATH");
  // No browser of the known four on this PATH; the tests' own curl stays.
  fs::create_symlink(lookPath("curl"), joinPath(tools.path(), "curl"));
  env.set("PATH", tools.path());
  Served none({}, "24685", cfg.path());
  EXPECT_EQ(jsonOf(none.post("api/popout", {{"w", 900}, {"h", 700}})), (Json{{"opened", false}}));
  none.stop();

  std::string got = recorder(tools.path(), "chromium");
  // One that cannot start (not a program at all) in a later folder loses to the first.
  TempDir later;
  spit(joinPath(later.path(), "google-chrome"), "\x7f" "ELF no program");
  ::chmod(joinPath(later.path(), "google-chrome").c_str(), 0755);
  env.set("PATH", tools.path() + ":" + later.path() + ":" + path);
  Served s({}, "24686", cfg.path());
  auto r = s.post("api/popout", {{"W", 900}, {"H", 700}, {"hash", "#view=grid&x y"}});
  EXPECT_EQ(jsonOf(r), (Json{{"opened", true}, {"browser", "chromium"}})) << r.body;
  auto args = linesOf(got);
  ASSERT_EQ(args.size(), 3u);
  std::string host = s.url.substr(7, s.url.size() - 8);
  std::string prefix = "--app=http://" + host + "/?code=";
  ASSERT_EQ(args[0].rfind(prefix, 0), 0u) << args[0];
  std::string rest = args[0].substr(prefix.size());
  std::string ticket = rest.substr(0, rest.find('&'));
  EXPECT_EQ(ticket.size(), 32u);
  EXPECT_EQ(rest.substr(ticket.size()), "&popout=1#%23view=grid&x%20y");
  EXPECT_EQ(args[1], "--new-window");
  EXPECT_EQ(args[2], "--window-size=900,700");
  EXPECT_EQ(http("GET", s.url + "api/capture?code=" + ticket).status, 200);

  // The window keeps the asking tab's session; an unknown one is left out.
  TempDir pics;
  spit(joinPath(pics.path(), "a.jpg"), "jpeg");
  auto opened = s.post("api/open", {{"inputs", {pics.path()}}, {"new", true}});
  ASSERT_EQ(opened.status, 200) << opened.body;
  std::string def = jsonOf(opened)["session"];
  for (const auto& [sent, want] : std::vector<std::pair<std::string, std::string>>{{def, "&ss=" + def}, {"nope", ""}}) {
    std::remove(got.c_str());
    r = http("POST", s.url + "api/popout?code=24686",
             {"Content-Type: application/json", "X-BD-Client: t1", "X-BD-Session: " + sent}, R"({"w":900,"h":700})");
    ASSERT_EQ(jsonOf(r)["opened"], true) << r.body;
    args = linesOf(got);
    ASSERT_FALSE(args.empty());
    std::string q = args[0].substr(args[0].find("&popout=1"));
    EXPECT_EQ(q, "&popout=1" + want) << args[0];
  }

  std::remove(got.c_str());
  r = s.post("api/popout", {{"w", 200}, {"h", 700}});
  EXPECT_EQ(jsonOf(r)["opened"], true);
  args = linesOf(got);
  EXPECT_EQ(args.size(), 2u);  // no size at 200 or less

  // Only the broken one is left.
  std::remove(joinPath(tools.path(), "chromium").c_str());
  r = s.post("api/popout", {{"w", 900}, {"h", 700}});
  EXPECT_EQ(jsonOf(r)["opened"], false);
  EXPECT_TRUE(jsonOf(r).contains("error")) << r.body;

  EXPECT_EQ(http("GET", s.url + "api/popout?code=24686").status, 405);
}

// ---- Under a private X server with a window manager ----

class Shortcuts : public Desktop {
 protected:
  static void SetUpTestSuite() { x_ = new testing::xvfbSession(true); }
  static void TearDownTestSuite() {
    delete x_;
    x_ = nullptr;
  }
  void SetUp() override {
    Desktop::SetUp();
    if (!x_->ok()) GTEST_SKIP() << "skipped: " << x_->why();
    if (lookPath("xdotool").empty()) GTEST_SKIP() << "skipped: xdotool is not installed (apt install xdotool)";
    env.set("DISPLAY", x_->display());
    env.set("BRINDLEX_TEST_SHORTCUT_LOG", "1");
  }
  RunResult xdo(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return x_->run(args);
  }
  // The shortcut state once start-up's background registration has logged.
  Json hotkeysOf(Served& s) {
    Json h;
    for (int i = 0; i < 400; i++) {
      h = jsonOf(s.get("api/capture"))["hotkeys"];
      if (!h["active"].is_null() || h.contains("error")) break;
      std::this_thread::sleep_for(25ms);
    }
    return h;
  }
  static testing::xvfbSession* x_;
};
testing::xvfbSession* Shortcuts::x_ = nullptr;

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

TEST_F(Shortcuts, RegisterFocusAndCountAHeldKeyOnce) {
  Served s({}, "24690", cfg.path());
  Json h = hotkeysOf(s);
  EXPECT_EQ(h["active"], (Json{"Ctrl+Alt+G", "Ctrl+Alt+C", "Ctrl+Alt+Shift+C"})) << h.dump();
  EXPECT_FALSE(h.contains("error"));
  EXPECT_EQ(jsonOf(s.get("api/capture"))["canCapture"], true);

  titledWindow ours("Photos – Brindlex");
  titledWindow other("Another program");
  for (int i = 0; i < 200 && x_->run({"xprop", "-root", "_NET_CLIENT_LIST"}).out.find(',') == std::string::npos; i++)
    std::this_thread::sleep_for(25ms);
  ASSERT_EQ(xdo({"windowactivate", "--sync", std::to_string(other.w)}).exitCode, 0);
  ASSERT_EQ(xdo({"getactivewindow", "getwindowname"}).out, "Another program\n");
  EventStream tab(s.url, "/api/events?code=24690", {"X-BD-Client: tab1"});
  ASSERT_TRUE(tab.waitFor("\n\n"));
  ASSERT_EQ(xdo({"key", "ctrl+alt+g"}).exitCode, 0);
  EXPECT_TRUE(tab.waitFor("\"kind\":\"focus\"")) << tab.body();
  std::string active;
  for (int i = 0; i < 400 && active != "Photos – Brindlex\n"; i++) {
    active = xdo({"getactivewindow", "getwindowname"}).out;
    if (active != "Photos – Brindlex\n") std::this_thread::sleep_for(25ms);
  }
  EXPECT_EQ(active, "Photos – Brindlex\n");

#ifdef BRINDLEX_TEST_HOOKS
  // Held two seconds, then the focus key as a marker: every capture press
  // came before it. A held key is one press; the tap after it the second.
  // The presses are counted by a test hook of the program.
  ASSERT_EQ(xdo({"keydown", "ctrl+alt+c", "sleep", "2", "keyup", "ctrl+alt+c", "key", "ctrl+alt+g"}).exitCode, 0);
  ASSERT_TRUE(s.running());
  auto waitErr = [&](const std::string& text) {
    for (int i = 0; i < 800 && s.err().find(text) == std::string::npos; i++) std::this_thread::sleep_for(25ms);
    return s.err().find(text) != std::string::npos;
  };
  ASSERT_TRUE(waitErr("test: shortcut focus press 2"));
  ASSERT_TRUE(waitErr("test: shortcut capture press 1"));
  ASSERT_EQ(xdo({"key", "ctrl+alt+c"}).exitCode, 0);
  ASSERT_TRUE(waitErr("test: shortcut capture press 2"));
  std::string log = s.err();
  EXPECT_GT(log.find("test: shortcut capture press 2"), log.find("test: shortcut focus press 2"));
  EXPECT_EQ(log.find("test: shortcut capture press 3"), std::string::npos);
  EXPECT_NE(log.find("screenshot: taking screenshots is not available in this build yet"), std::string::npos);
#endif
}

TEST_F(Shortcuts, AKeyHeldElsewhereFailsItsRowOnly) {
  auto elsewhere = newX11Hotkeys(x_->display());
  ASSERT_TRUE(elsewhere->registerKey(kModControl | kModAlt, 'c').ok());
  Served s({}, "24691", cfg.path());
  Json h = hotkeysOf(s);
  for (int i = 0; i < 400 && h["active"].size() < 2; i++) h = hotkeysOf(s);
  EXPECT_EQ(h["active"], (Json{"Ctrl+Alt+G", "Ctrl+Alt+Shift+C"})) << h.dump();
  EXPECT_NE(h.value("error", "").find("another program holds"), std::string::npos) << h.dump();
  EXPECT_NE(s.err().find("shortcut Ctrl+Alt+C: another program holds"), std::string::npos);

  // The settings choose the rows; saving twice still holds each key once.
  for (int i = 0; i < 2; i++) {
    auto r = s.post("api/capture", {{"cmd", "settings"}, {"captureKey", false}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(jsonOf(r)["hotkeys"]["active"], (Json{"Ctrl+Alt+G"}));
    EXPECT_FALSE(jsonOf(r)["hotkeys"].contains("error"));
  }
  // Released on the way: another client may take Ctrl+Alt+Shift+C now.
  EXPECT_TRUE(elsewhere->registerKey(kModControl | kModAlt | kModShift, 'c').ok());
  auto r = s.post("api/capture", {{"cmd", "settings"}, {"focusKey", false}});
  EXPECT_TRUE(jsonOf(r)["hotkeys"]["active"].is_null()) << r.body;
  EXPECT_TRUE(elsewhere->registerKey(kModControl | kModAlt, 'g').ok());
}

TEST_F(Shortcuts, NothingRegistersHeadlessOrWithSystemOffOrBothKeysOff) {
  spit(joinPath(cfg.path(), "Brindlex/capture.json"), R"({"focusKey":false,"captureKey":false})");
  {
    Served s({}, "24692", cfg.path());
    // The start-up task has run once the log says the program is open and
    // the status can be read; nothing was logged for the shortcuts.
    auto h = jsonOf(s.get("api/capture"))["hotkeys"];
    EXPECT_TRUE(h["active"].is_null());
    EXPECT_EQ(s.err().find("Shortcuts anywhere"), std::string::npos);
    EXPECT_EQ(s.err().find("shortcut "), std::string::npos);
  }
  std::remove(joinPath(cfg.path(), "Brindlex/capture.json").c_str());
  for (std::vector<std::string> args : {std::vector<std::string>{"-headless"}, {"-off", "system"}}) {
    Served s(args, "24693", cfg.path());
    if (args[0] == "-headless") {
      EXPECT_TRUE(jsonOf(s.get("api/capture"))["hotkeys"]["active"].is_null());
    }
    // Every key stays free for other programs.
    auto other = newX11Hotkeys(x_->display());
    EXPECT_TRUE(other->registerKey(kModControl | kModAlt, 'g').ok()) << args[0];
    EXPECT_EQ(s.err().find("Shortcuts anywhere"), std::string::npos) << args[0];
  }
}

}  // namespace
}  // namespace brindlex::e2e
