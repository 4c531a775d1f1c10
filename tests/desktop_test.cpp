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
#include <set>
#include <sstream>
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
  // The old value has to be remembered before it is overwritten, or the destructor would put back
  // the test's own value.
  void set(const std::string& k, const std::string& v) {
    remember(k);
    setenv(k.c_str(), v.c_str(), 1);
  }
  void unset(const std::string& k) {
    remember(k);
    unsetenv(k.c_str());
  }
  // Runs at the end of each test, also after a failed ASSERT. A variable that was not there before
  // is removed and not set to an empty text.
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
    // Only the first value seen is kept. A test that sets PATH twice after SetUp still gets back
    // the PATH from before the fixture.
    if (saved_.count(k)) return;
    const char* v = getenv(k.c_str());
    saved_[k] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  // No value means the variable was not set, which differs from one set to an empty text.
  std::map<std::string, std::optional<std::string>> saved_;
};

// A program stand-in that writes its arguments, one a line, to NAME.args.
std::string recorder(const std::string& dir, const std::string& name) {
  // The arguments go to a .tmp file that is then renamed, so a reader that finds NAME.args finds
  // it complete. The path stands in the script without quotes, so dir must hold no spaces or shell
  // signs.
  std::string script = joinPath(dir, name);
  // The stream is a temporary and is closed at the end of this statement. The script is thus fully
  // written before it is made executable and run.
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > " << script << ".args.tmp && mv " << script
                        << ".args.tmp " << script << ".args\n";
  ::chmod(script.c_str(), 0755);
  // This is the file to wait for with linesOf, not the script itself.
  return script + ".args";
}

// The file's lines once it is there (the stand-in runs on its own).
std::vector<std::string> linesOf(const std::string& path) {
  // Waits up to 20 seconds (800 times 25 ms). If the file does not come, the result is an empty
  // list, which the callers notice by its size.
  for (int i = 0; i < 800 && !pathExists(path); i++) std::this_thread::sleep_for(25ms);
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Unlike linesOf this leaves out empty lines, so a closing line break or a blank line does not
// change the number of paths counted.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) out.push_back(l);
  return out;
}

// Gives the first match at any depth, or "" when there is none; root has to exist, or the iterator
// throws. Which of several files with the same name comes first is not fixed.
std::string findFile(const std::string& root, const std::string& name) {
  for (auto& e : fs::recursive_directory_iterator(root))
    if (e.path().filename() == name) return e.path();
  return "";
}


class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    // No display is the starting point; the fixtures below that have an X server set DISPLAY after
    // this has run.
    env.unset("DISPLAY");
    env.set("HOME", home.path());
    env.set("PATH", tools.path() + ":" + std::string(getenv("PATH")));
  }
  // Members are destroyed in reverse order, so the temporary folders go first and the environment
  // is put back last.
  Env env;
  TempDir home, tools, cfg;
};

TEST_F(Desktop, CaptureSettingsOverHTTP) {
  Served s({}, "24680", cfg.path());
  Json got = jsonOf(s.get("api/capture"));
  EXPECT_EQ(got["os"], "linux");
  EXPECT_EQ(got["canCapture"], false);  // no $DISPLAY
  EXPECT_EQ(got["areaTool"], false);
  // The default lies under HOME, which SetUp has pointed at a temporary folder.
  std::string def = joinPath(home.path(), "Pictures/Screenshots");
  EXPECT_EQ(got["dir"], def);
  EXPECT_EQ(got["defaultDir"], def);
  EXPECT_EQ(got["hotkeys"]["supported"], true);

  auto r = s.post("api/capture", {{"cmd", "settings"}, {"dir", "~/x"}});
  ASSERT_EQ(r.status, 200) << r.body;
  // The leading ~ is replaced by HOME, and saving the setting also creates the folder.
  std::string x = joinPath(home.path(), "x");
  EXPECT_EQ(jsonOf(r)["dir"], x);
  EXPECT_TRUE(fs::is_directory(x));
  // The file's text is kept to show below that a refused change leaves it as it was.
  std::string stored = *readFile(findFile(cfg.path(), "capture.json"));

  r = s.post("api/capture", {{"cmd", "settings"}, {"dir", "relative/y"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(jsonOf(r)["error"], "the screenshots folder needs a full path");
  EXPECT_EQ(*readFile(findFile(cfg.path(), "capture.json")), stored);
  // The setting in the running program has to stay too, not just the file.
  EXPECT_EQ(jsonOf(s.get("api/capture"))["dir"], x);

  Json places = jsonOf(s.get("api/browse"))["places"];
  bool found = false;
  // found stays false both when the place is missing and when it points elsewhere, so the list has
  // to follow the new folder.
  for (auto& p : places)
    if (p["label"] == "Screenshots") found = p["path"] == x;
  EXPECT_TRUE(found) << places.dump();

  // The command is accepted on Linux and simply answers ok.
  r = s.post("api/capture", {{"cmd", "accessibility"}});
  EXPECT_EQ(jsonOf(r), (Json{{"ok", true}}));
  r = s.post("api/capture", {{"cmd", "nope"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(jsonOf(r)["error"], "cmd: shot, crop, settings");
  // Without a display every road to a picture says why.
  std::string noDisplay = kNoDisplayToCapture;
  for (bool area : {false, true}) {
    r = s.post("api/capture", {{"cmd", "shot"}, {"area", area}});
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(jsonOf(r)["error"], noDisplay);
  }
  r = http("POST", s.url + "api/capture?for=feedback&code=24680", {"Content-Type: application/json"}, "{}");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(jsonOf(r)["error"], noDisplay);
  // The reason is also written to the program's log, not only to the reply.
  EXPECT_NE(s.err().find("screenshot: " + noDisplay), std::string::npos);
  // Saving the setting made the folder, so it may exist, but a failed shot must leave nothing in
  // it.
  EXPECT_FALSE(fs::exists(x) && !fs::is_empty(x));
}

// The machine's first address that is not loopback, or "".
std::string otherAddress() {
  ifaddrs* list = nullptr;
  // A failed call has given no list, so there is nothing to free on this way out.
  if (getifaddrs(&list) != 0) return "";
  std::string out;
  for (ifaddrs* a = list; a && out.empty(); a = a->ifa_next) {
    // An interface may have no address at all, so the pointer is checked before its family is
    // read.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    char buf[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, buf, sizeof buf);
    // The whole 127 range counts as loopback, not just 127.0.0.1. The first other address fills
    // out, which ends the loop.
    if (std::string(buf).rfind("127.", 0) != 0) out = buf;
  }
  freeifaddrs(list);
  return out;
}

// Binding to port 0 lets the kernel choose, and getsockname reads the choice. The socket is closed
// before the number is returned, so nothing reserves the port and it should be used at once.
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

// The same program is reached through the machine's network address to show that the right code
// alone does not open screen capture to a request from there.
TEST_F(Desktop, CaptureRefusesANetworkListenerAndTheSwitch) {
  std::string ip = otherAddress();
  if (ip.empty()) GTEST_SKIP() << "skipped: this machine has no address but loopback";
  int port = freePort();
  // An address without a host part listens on every interface, which makes the network address
  // below reachable.
  Served s({"-listen", ":" + std::to_string(port)}, "24681", cfg.path());
  std::string remote = "http://" + ip + ":" + std::to_string(port) + "/api/capture?code=24681";
  // A request that would change the folder if it were let through; the missing capture.json below
  // shows that it was not.
  auto r = http("POST", remote, {"Content-Type: application/json"}, R"({"cmd":"settings","dir":"/tmp/moved"})");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(jsonOf(r)["error"], "screen capture works only on this computer");
  EXPECT_EQ(http("GET", remote).status, 403);
  EXPECT_EQ(findFile(cfg.path(), "capture.json"), "");

  // Here the request does come from this computer, so the refusal is the switch's own: 409 with
  // the name of the switch.
  Served off({"-off", "system"}, "24682");
  r = off.get("api/capture");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(jsonOf(r)["off"], "system");
}

TEST_F(Desktop, FocusAndCaptureWithoutARunningProgram) {
  // Passed to each subcommand, so it looks for the control file in this test's settings folder.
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
  // With no program to ask, capture tries the shot itself and so fails for want of a display,
  // where focus says that nothing is running.
  for (auto args : {std::vector<std::string>{"capture"}, {"capture", "-area"}}) {
    ran = run(args, e);
    EXPECT_EQ(ran.code, 1);
    EXPECT_EQ(ran.err, "brindlex capture: " + std::string(kNoDisplayToCapture) + "\n");
  }
  // A wrong flag ends with 2 and the usage text, a failed command with 1, and asking for help with
  // 0.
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
  // The control file holds the port and token with which a subcommand finds and addresses the
  // running program.
  std::string controlFile = findFile(cfg.path(), "control.json");
  ASSERT_NE(controlFile, "");
  struct stat st {};
  ASSERT_EQ(::stat(controlFile.c_str(), &st), 0);
  // Readable and writable by its owner alone, since it holds the token.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  Json control = *jsonDecode(*readFile(controlFile));
  std::string token = control["token"];
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(control["pid"].get<int>(), s.running() ? control["pid"].get<int>() : -1);
  // The port in the file has to be the one the program really serves, or a subcommand would knock
  // at the wrong door.
  EXPECT_EQ("http://localhost:" + std::to_string(control["port"].get<int>()) + "/", s.url);

  std::string ctl = s.url + "api/control";
  std::string json = "Content-Type: application/json";
  // No token, one character too few, one too many, and the right token with GET instead of POST.
  // The four get the same answer, so it does not tell what was wrong.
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
  // The token is accepted here; the shot then fails because the fixture has no display.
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
  // What follows ?code= has to be a 32-character ticket and not the user's own code. It signs in
  // once, and the second use gets 401.
  std::string ticket = args[0].substr(prefix.size());
  EXPECT_NE(ticket, "24683");
  EXPECT_EQ(ticket.size(), 32u);
  EXPECT_EQ(http("GET", s.url + "api/capture?code=" + ticket).status, 200);
  EXPECT_EQ(http("GET", s.url + "api/capture?code=" + ticket).status, 401);  // once only

  // A control file of an earlier run: another token.
  control["token"] = std::string(32, 'a');
  // The port stays right and the token has the right length, so the program is reached and
  // refuses. The subcommand then prints the refusal and does not claim that nothing is running.
  spit(controlFile, jsonCompact(control));
  ran = run({"focus"}, e);
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.err, "brindlex focus: forbidden\n");
}

// The subcommands read the control file of the profile they are given, so
// a second start reaches the program of that profile and no other.
TEST_F(Desktop, FocusReachesTheProgramOfItsProfile) {
  std::string opened = recorder(tools.path(), "xdg-open");
  Served s({"-profile", "biz"}, "24686", cfg.path());
  ASSERT_FALSE(s.url.empty()) << s.err();
  // A profile keeps its control file in its own folder, so a subcommand without -profile looks
  // elsewhere and finds none.
  ASSERT_TRUE(pathExists(joinPath(cfg.path(), "Brindlex/profiles/biz/control.json")));
  std::map<std::string, std::string> e{{"XDG_CONFIG_HOME", cfg.path()}};
  // err is the start of the expected error text, not the whole of it.
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out, err;
  } cases[] = {
      {{"focus", "-profile", "biz"}, 0, "{\"ok\":true}\n", ""},
      {{"focus"}, 1, "", "brindlex focus: Brindlex isn't running\n"},
      {{"focus", "-profile", "home"}, 1, "", "brindlex focus: Brindlex isn't running\n"},
      // No display: the program of the profile answers (a JSON error) that it cannot capture.
      {{"capture", "-profile", "biz"}, 1, "", "brindlex capture: {\"error\""},
  };
  for (const Case& c : cases) {
    // Names the case by its last argument when a check inside the loop fails.
    SCOPED_TRACE(c.args.back());
    auto ran = run(c.args, e);
    EXPECT_EQ(ran.code, c.code) << ran.err;
    EXPECT_EQ(ran.out, c.out);
    // Only as many characters as expected are compared, so an empty err accepts whatever was
    // printed.
    EXPECT_EQ(ran.err.substr(0, c.err.size()), c.err);
  }
  EXPECT_EQ(linesOf(opened).size(), 1u);
  // A slash is not allowed in a profile name, which becomes a folder name; this counts as wrong
  // usage and so ends with 2.
  auto bad = run({"focus", "-profile", "a/b"}, e);
  EXPECT_EQ(bad.code, 2);
  EXPECT_NE(bad.err.find("--profile: letters, digits"), std::string::npos) << bad.err;
  EXPECT_NE(bad.err.find("Usage of focus:"), std::string::npos) << bad.err;
}

TEST_F(Desktop, ControlCaptureObeysTheSystemSwitch) {
  std::string opened = recorder(tools.path(), "xdg-open");
  Served s({"-off", "system"}, "24684", cfg.path());
  // Bringing the window forward is no screen access: it stays.
  auto focus = run({"focus"}, {{"XDG_CONFIG_HOME", cfg.path()}});
  EXPECT_EQ(focus.code, 0) << focus.err;
  EXPECT_EQ(focus.out, "{\"ok\":true}\n");
  EXPECT_EQ(linesOf(opened).size(), 1u);
  // There is no display here either, yet the switch is given as the reason, so it is looked at
  // before the display.
  auto ran = run({"capture"}, {{"XDG_CONFIG_HOME", cfg.path()}});
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.err, "brindlex capture: {\"error\":\"System access is off (Settings, top)\",\"off\":\"system\"}\n");
  ran = run({"capture", "-area"}, {{"XDG_CONFIG_HOME", cfg.path()}});
  EXPECT_EQ(ran.code, 1);
  EXPECT_NE(ran.err.find("\"off\":\"system\""), std::string::npos) << ran.err;
}

TEST_F(Desktop, PopoutStartsAnAppWindowWithATicket) {
  // Saved before PATH is cut down to the tools folder; the second half of the test needs the full
  // one again.
  std::string path = getenv("PATH");
  // No browser of the known four on this PATH; the tests' own curl stays.
  fs::create_symlink(lookPath("curl"), joinPath(tools.path(), "curl"));
  env.set("PATH", tools.path());
  Served none({}, "24685", cfg.path());
  // Finding no browser is a normal answer: opened is false and there is no error beside it.
  EXPECT_EQ(jsonOf(none.post("api/popout", {{"w", 900}, {"h", 700}})), (Json{{"opened", false}}));
  // The next program uses the same settings folder, so this one has to be stopped first.
  none.stop();

  std::string got = recorder(tools.path(), "chromium");
  // One that cannot start (not a program at all) in a later folder loses to the first.
  TempDir later;
  spit(joinPath(later.path(), "google-chrome"), "\x7f" "ELF no program");
  ::chmod(joinPath(later.path(), "google-chrome").c_str(), 0755);
  env.set("PATH", tools.path() + ":" + later.path() + ":" + path);
  Served s({}, "24686", cfg.path());
  // W and H are in capitals here and in small letters further down; both spellings have to give
  // the window its size.
  auto r = s.post("api/popout", {{"W", 900}, {"H", 700}, {"hash", "#view=grid&x y"}});
  EXPECT_EQ(jsonOf(r), (Json{{"opened", true}, {"browser", "chromium"}})) << r.body;
  auto args = linesOf(got);
  ASSERT_EQ(args.size(), 3u);
  std::string host = s.url.substr(7, s.url.size() - 8);
  std::string prefix = "--app=http://" + host + "/?code=";
  ASSERT_EQ(args[0].rfind(prefix, 0), 0u) << args[0];
  std::string rest = args[0].substr(prefix.size());
  // The ticket ends at the first &, where the popout mark begins.
  std::string ticket = rest.substr(0, rest.find('&'));
  EXPECT_EQ(ticket.size(), 32u);
  // The # sent inside the hash is escaped as %23 and the space as %20, while = and & stay as they
  // are.
  EXPECT_EQ(rest.substr(ticket.size()), "&popout=1#%23view=grid&x%20y");
  EXPECT_EQ(args[1], "--new-window");
  EXPECT_EQ(args[2], "--window-size=900,700");
  // The ticket has to sign the new window in without the code.
  EXPECT_EQ(http("GET", s.url + "api/capture?code=" + ticket).status, 200);

  // The window keeps the asking tab's session; an unknown one is left out.
  TempDir pics;
  spit(joinPath(pics.path(), "a.jpg"), "jpeg");
  // Opening a folder as new gives a real session, whose id the first of the two cases sends.
  auto opened = s.post("api/open", {{"inputs", {pics.path()}}, {"new", true}});
  ASSERT_EQ(opened.status, 200) << opened.body;
  std::string def = jsonOf(opened)["session"];
  for (const auto& [sent, want] : std::vector<std::pair<std::string, std::string>>{{def, "&ss=" + def}, {"nope", ""}}) {
    // The file of the last start has to go first, or linesOf would find it at once and return the
    // old arguments.
    std::remove(got.c_str());
    r = http("POST", s.url + "api/popout?code=24686",
             {"Content-Type: application/json", "X-BD-Client: t1", "X-BD-Session: " + sent}, R"({"w":900,"h":700})");
    ASSERT_EQ(jsonOf(r)["opened"], true) << r.body;
    args = linesOf(got);
    ASSERT_FALSE(args.empty());
    // No hash was sent this time, so the session, if kept, is the last thing in the address.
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
  // A browser is found but cannot be started. Unlike the case with no browser at all, the reply
  // then carries an error.
  r = s.post("api/popout", {{"w", 900}, {"h", 700}});
  EXPECT_EQ(jsonOf(r)["opened"], false);
  EXPECT_TRUE(jsonOf(r).contains("error")) << r.body;

  EXPECT_EQ(http("GET", s.url + "api/popout?code=24686").status, 405);
}

// ---- Under a private X server with a window manager ----

class Shortcuts : public Desktop {
 protected:
  // One X server with a window manager is shared by the tests of this suite. Windows and key grabs
  // therefore have to be given up by each test, or the next one meets them.
  static void SetUpTestSuite() { x_ = new testing::xvfbSession(true); }
  static void TearDownTestSuite() {
    delete x_;
    x_ = nullptr;
  }
  // Desktop::SetUp has to run first, since it removes DISPLAY, which is set to the private server
  // below. A skip here keeps the test body from running.
  void SetUp() override {
    Desktop::SetUp();
    if (!x_->ok()) GTEST_SKIP() << "skipped: " << x_->why();
    if (lookPath("xdotool").empty()) GTEST_SKIP() << "skipped: xdotool is not installed (apt install xdotool)";
    env.set("DISPLAY", x_->display());
    env.set("BRINDLEX_TEST_SHORTCUT_LOG", "1");
  }
  // Runs xdotool through the X session, so the keys and window commands go to the private display.
  RunResult xdo(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return x_->run(args);
  }
  // The shortcut state once start-up's background registration has logged.
  Json hotkeysOf(Served& s) {
    // The program registers its keys after it has begun to answer requests, so the state is read
    // up to 400 times, 25 ms apart. It returns at the first active key or error, which may be
    // before the last key is settled.
    Json h;
    for (int i = 0; i < 400; i++) {
      h = jsonOf(s.get("api/capture"))["hotkeys"];
      if (!h["active"].is_null() || h.contains("error")) break;
      std::this_thread::sleep_for(25ms);
    }
    return h;
  }
  // A static member needs the one definition that follows the class.
  static testing::xvfbSession* x_;
};
testing::xvfbSession* Shortcuts::x_ = nullptr;

// A bare window with a title, held open by its own connection to the X server. It stands in for a
// browser window or another program, and xdotool finds it by the window id in w.
struct titledWindow {
  Display* d;
  Window w;
  explicit titledWindow(const std::string& title) {
    d = x11::open();
    w = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 300, 200, 0, 0, 0);
    // The title is stored as UTF-8 in units of 8 bits, so the length is counted in bytes: the dash
    // in "Photos – Brindlex" takes three.
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()), int(title.size()));
    XMapWindow(d, w);
    // Waits until the server has handled the requests, so the window exists there when the
    // constructor returns.
    XSync(d, False);
  }
  // Closing the connection also destroys the window made through it.
  ~titledWindow() { XCloseDisplay(d); }
};

TEST_F(Shortcuts, RegisterFocusAndCountAHeldKeyOnce) {
  Served s({}, "24690", cfg.path());
  Json h = hotkeysOf(s);
  // With no settings stored both kinds of keys are on, and the list keeps this order.
  EXPECT_EQ(h["active"], (Json{"Ctrl+Alt+G", "Ctrl+Alt+C", "Ctrl+Alt+Shift+C"})) << h.dump();
  EXPECT_FALSE(h.contains("error"));
  EXPECT_EQ(jsonOf(s.get("api/capture"))["canCapture"], true);

  titledWindow ours("Photos – Brindlex");
  titledWindow other("Another program");
  // A comma in the list means the window manager knows at least two windows. Before that,
  // activating one of them could fail.
  for (int i = 0; i < 200 && x_->run({"xprop", "-root", "_NET_CLIENT_LIST"}).out.find(',') == std::string::npos; i++)
    std::this_thread::sleep_for(25ms);
  // The other window is brought forward first, so the change seen later has to come from the
  // shortcut.
  ASSERT_EQ(xdo({"windowactivate", "--sync", std::to_string(other.w)}).exitCode, 0);
  ASSERT_EQ(xdo({"getactivewindow", "getwindowname"}).out, "Another program\n");
  EventStream tab(s.url, "/api/events?code=24690", {"X-BD-Client: tab1"});
  // The first message shows that the tab is connected; focus is then announced to it.
  ASSERT_TRUE(tab.waitFor("\n\n"));
  ASSERT_EQ(xdo({"key", "ctrl+alt+g"}).exitCode, 0);
  EXPECT_TRUE(tab.waitFor("\"kind\":\"focus\"")) << tab.body();
  std::string active;
  // The notice and the raising of the window are separate, so the title is polled for up to 10
  // seconds after the notice has arrived.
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
  // Waits up to 20 seconds for a text in the program's log and looks once more at the end, so a
  // text that comes during the last pause still counts.
  auto waitErr = [&](const std::string& text) {
    for (int i = 0; i < 800 && s.err().find(text) == std::string::npos; i++) std::this_thread::sleep_for(25ms);
    return s.err().find(text) != std::string::npos;
  };
  // Press 1 of the focus key was the one sent before this block, so the marker is press 2.
  ASSERT_TRUE(waitErr("test: shortcut focus press 2"));
  ASSERT_TRUE(waitErr("test: shortcut capture press 1"));
  ASSERT_EQ(xdo({"key", "ctrl+alt+c"}).exitCode, 0);
  ASSERT_TRUE(waitErr("test: shortcut capture press 2"));
  std::string log = s.err();
  // The second capture press has to be logged after the marker. If it stood before it, the held
  // key would have been counted twice.
  EXPECT_GT(log.find("test: shortcut capture press 2"), log.find("test: shortcut focus press 2"));
  EXPECT_EQ(log.find("test: shortcut capture press 3"), std::string::npos);
  // The held key and the tap: two full captures, each one file.
  std::string shots = joinPath(home.path(), "Pictures/Screenshots");
  size_t n = 0;
  for (int i = 0; i < 400 && n < 2; i++) {
    // The folder is created with the first shot, and the iterator would throw on a missing one, so
    // it counts as zero files until then.
    n = fs::is_directory(shots) ? size_t(std::distance(fs::directory_iterator(shots), fs::directory_iterator())) : 0;
    if (n < 2) std::this_thread::sleep_for(25ms);
  }
  // Two files are there by now; the short wait gives a third, wrong one the time to appear before
  // the last count.
  std::this_thread::sleep_for(300ms);
  n = size_t(std::distance(fs::directory_iterator(shots), fs::directory_iterator()));
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(log.find("screenshot: "), std::string::npos) << log;
#endif
}

TEST_F(Shortcuts, AKeyHeldElsewhereFailsItsRowOnly) {
  // A second client of the same display takes Ctrl+Alt+C before the program starts. The X server
  // gives a key to one client at a time, so the program cannot get it.
  auto elsewhere = newX11Hotkeys(x_->display());
  ASSERT_TRUE(elsewhere->registerKey(kModControl | kModAlt, 'c').ok());
  Served s({}, "24691", cfg.path());
  Json h = hotkeysOf(s);
  // hotkeysOf returns as soon as one key is active or an error is shown, so it is repeated until
  // the two free keys are both in the list.
  for (int i = 0; i < 400 && h["active"].size() < 2; i++) h = hotkeysOf(s);
  EXPECT_EQ(h["active"], (Json{"Ctrl+Alt+G", "Ctrl+Alt+Shift+C"})) << h.dump();
  EXPECT_NE(h.value("error", "").find("another program holds"), std::string::npos) << h.dump();
  EXPECT_NE(s.err().find("shortcut Ctrl+Alt+C: another program holds"), std::string::npos);

  // The settings choose the rows; saving twice still holds each key once.
  for (int i = 0; i < 2; i++) {
    // Turning captureKey off drops both capture rows. The taken key is then not asked for, so the
    // error goes away too.
    auto r = s.post("api/capture", {{"cmd", "settings"}, {"captureKey", false}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(jsonOf(r)["hotkeys"]["active"], (Json{"Ctrl+Alt+G"}));
    EXPECT_FALSE(jsonOf(r)["hotkeys"].contains("error"));
  }
  // Released on the way: another client may take Ctrl+Alt+Shift+C now.
  EXPECT_TRUE(elsewhere->registerKey(kModControl | kModAlt | kModShift, 'c').ok());
  auto r = s.post("api/capture", {{"cmd", "settings"}, {"focusKey", false}});
  // With no key left the list is null, not an empty array.
  EXPECT_TRUE(jsonOf(r)["hotkeys"]["active"].is_null()) << r.body;
  // That the other client can take the key shows it was really given back, not just left out of
  // the status.
  EXPECT_TRUE(elsewhere->registerKey(kModControl | kModAlt, 'g').ok());
}

TEST_F(Shortcuts, NothingRegistersHeadlessOrWithSystemOffOrBothKeysOff) {
  // Written before the start, so the program finds both keys off from the beginning.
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
  // With the file gone the keys would be on again, so in the next two runs only the arguments can
  // keep them from being registered.
  std::remove(joinPath(cfg.path(), "Brindlex/capture.json").c_str());
  for (std::vector<std::string> args : {std::vector<std::string>{"-headless"}, {"-off", "system"}}) {
    Served s(args, "24693", cfg.path());
    // With the system switch off api/capture answers 409, so the status is read in the headless
    // run alone.
    if (args[0] == "-headless") {
      EXPECT_TRUE(jsonOf(s.get("api/capture"))["hotkeys"]["active"].is_null());
    }
    // Every key stays free for other programs.
    auto other = newX11Hotkeys(x_->display());
    // A key can be taken only while no other client holds it, so success here shows the program
    // has not registered it.
    EXPECT_TRUE(other->registerKey(kModControl | kModAlt, 'g').ok()) << args[0];
    EXPECT_EQ(s.err().find("Shortcuts anywhere"), std::string::npos) << args[0];
  }
}

// ---- Screenshots of a private X server with two screens ----

class Capture : public Desktop {
 protected:
  // Two screens of different sizes, so the size of a picture tells which screen it shows. No
  // window manager is needed for taking pictures.
  static void SetUpTestSuite() { x_ = new testing::xvfbSession(false, {"320x200x24", "160x120x24"}); }
  static void TearDownTestSuite() {
    delete x_;
    x_ = nullptr;
  }
  void SetUp() override {
    Desktop::SetUp();
    if (!x_->ok()) GTEST_SKIP() << "skipped: " << x_->why();
    env.set("DISPLAY", x_->display());
  }
  // The default folder under the test's own HOME, so each test starts without any screenshots.
  std::string shots() { return joinPath(home.path(), "Pictures/Screenshots"); }
  std::set<std::string> files() {
    std::set<std::string> out;
    // The folder does not exist before the first shot, and the iterator would throw on it.
    if (!fs::is_directory(shots())) return out;
    for (auto& e : fs::directory_iterator(shots())) out.insert(e.path().filename());
    return out;
  }
  // Compares the eight signature bytes with which a PNG file begins.
  static bool isPNG(const std::string& bytes) { return bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0; }
  // A PNG's size from its header.
  static std::pair<int, int> sizeOf(const std::string& png) {
    // Reads four bytes, the highest first. The casts to uint8_t keep a byte above 127 from turning
    // negative and spoiling the sum.
    auto be = [&](size_t at) {
      return int(uint8_t(png[at])) << 24 | int(uint8_t(png[at + 1])) << 16 | int(uint8_t(png[at + 2])) << 8 |
             int(uint8_t(png[at + 3]));
    };
    // Width and height follow the 8 signature bytes and the 8 bytes of the header chunk's length
    // and name, at 16 and 20. Shorter data gives 0 by 0, which matches no screen.
    return png.size() < 24 ? std::pair{0, 0} : std::pair{be(16), be(20)};
  }
  static testing::xvfbSession* x_;
};
testing::xvfbSession* Capture::x_ = nullptr;

TEST_F(Capture, ShotsCropsAndPendingPicturesOverHTTP) {
  Served s({}, "24700", cfg.path());
  EXPECT_EQ(jsonOf(s.get("api/capture"))["canCapture"], true);

  // No tab: a full shot saves both screens, an area shot the first one whole; no notice.
  auto r = s.post("api/capture", {{"cmd", "shot"}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json got = jsonOf(r);
  // One file for each screen, the first screen's first, as the two sizes below show.
  ASSERT_EQ(got["files"].size(), 2u) << r.body;
  EXPECT_EQ(got["dir"], shots());
  EXPECT_FALSE(got.contains("select"));
  std::string second = got["files"][1];
  EXPECT_NE(second.find(" (2).png"), std::string::npos);
  EXPECT_EQ(sizeOf(*readFile(joinPath(shots(), got["files"][0].get<std::string>()))), (std::pair{320, 200}));
  EXPECT_EQ(sizeOf(*readFile(joinPath(shots(), second))), (std::pair{160, 120}));
  r = s.post("api/capture", {{"cmd", "shot"}, {"area", true}});
  ASSERT_EQ(r.status, 200) << r.body;
  got = jsonOf(r);
  EXPECT_TRUE(got["select"].is_null()) << r.body;
  ASSERT_EQ(got["files"].size(), 1u);
  EXPECT_EQ(sizeOf(*readFile(joinPath(shots(), got["files"][0].get<std::string>()))), (std::pair{320, 200}));
  // Two files from the full shot and one from the area shot.
  EXPECT_EQ(files().size(), 3u);

  // With a tab: the area waits for its crop, and the tab is told.
  EventStream tab(s.url, "/api/events?code=24700", {"X-BD-Client: tab1"});
  // The tab has to be connected before the shot, or the program would save the screen whole as it
  // did above.
  ASSERT_TRUE(tab.waitFor("\n\n"));
  r = s.post("api/capture", {{"cmd", "shot"}, {"area", true}});
  ASSERT_EQ(r.status, 200) << r.body;
  got = jsonOf(r);
  EXPECT_EQ(got["files"], Json::array());
  // The picture waits under this id and nothing is saved yet, so the number of files stays at 3.
  std::string id = got["select"]["id"];
  EXPECT_EQ(got["select"]["w"], 320);
  EXPECT_EQ(got["select"]["h"], 200);
  EXPECT_TRUE(tab.waitFor("\"kind\":\"capture\"")) << tab.body();
  EXPECT_NE(tab.body().find(id), std::string::npos);
  EXPECT_EQ(files().size(), 3u);

  for (int i = 0; i < 2; i++) {  // looking leaves it there
    auto p = http("GET", s.url + "api/capture?pending=" + id + "&code=24700");
    EXPECT_EQ(p.status, 200);
    EXPECT_EQ(p.headers["content-type"], "image/png");
    EXPECT_EQ(p.headers["cache-control"], "no-store");
    EXPECT_EQ(sizeOf(p.body), (std::pair{320, 200}));
  }
  auto p = http("GET", s.url + "api/capture?pending=ffffffffffffffff&code=24700");
  EXPECT_EQ(p.status, 404);
  EXPECT_EQ(p.body, "404 page not found\n");

  // The rect holds left, top, width and height as parts of the picture: 0.5 of 320 and 0.25 of 200
  // give the 160 by 50 checked below.
  r = s.post("api/capture", {{"cmd", "crop"}, {"id", id}, {"rect", {0.25, 0.5, 0.5, 0.25}}});
  ASSERT_EQ(r.status, 200) << r.body;
  got = jsonOf(r);
  ASSERT_EQ(got["files"].size(), 1u);
  EXPECT_EQ(got["dir"], shots());
  EXPECT_EQ(sizeOf(*readFile(joinPath(shots(), got["files"][0].get<std::string>()))), (std::pair{160, 50}));
  // The saved crop brings the tab its second notice; the first was for the waiting picture.
  EXPECT_TRUE(tab.waitFor("\"kind\":\"capture\"", std::chrono::seconds(10), 2)) << tab.body();
  // A full shot with a tab open is told too.
  r = s.post("api/capture", {{"cmd", "shot"}});
  EXPECT_TRUE(tab.waitFor("\"kind\":\"capture\"", std::chrono::seconds(10), 3)) << tab.body();

  // Each refusal with its status and text.
  struct {
    Json body;
    int status;
    std::string err;
  } refusals[] = {
      {{{"cmd", "crop"}, {"id", id}, {"rect", {0, 0, 1, 1}}}, 400, "that screenshot is gone: take it again"},
      {{{"cmd", "crop"}, {"id", "nope"}}, 400, "that screenshot is gone: take it again"},
      {{{"cmd", "crop"}, {"id", id}, {"rect", "all"}}, 400, "json: cannot unmarshal string into rect"},
      {{{"cmd", "shot"}, {"area", "yes"}}, 400, ""},
      {{{"cmd", "film"}}, 400, "cmd: shot, crop, settings"},
  };
  // Six files so far: 3 from before the tab, 1 crop and 2 from the last full shot.
  size_t before = files().size();
  for (auto& c : refusals) {
    r = s.post("api/capture", c.body);
    EXPECT_EQ(r.status, c.status) << c.body.dump();
    // An empty text means that only the status is compared.
    if (!c.err.empty()) {
      EXPECT_EQ(jsonOf(r)["error"], c.err) << c.body.dump();
    }
  }
  // A fresh waiting picture is needed, so that the next refusal is about the size and not about a
  // missing picture.
  r = s.post("api/capture", {{"cmd", "shot"}, {"area", true}});
  id = jsonOf(r)["select"]["id"];
  // 0.005 of 320 is a strip 1.6 pixels wide, which is too small to be cropped.
  r = s.post("api/capture", {{"cmd", "crop"}, {"id", id}, {"rect", {0.5, 0.5, 0.005, 0.5}}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(jsonOf(r)["error"], "mark a bigger area");
  // Neither the refusals nor the picture still waiting has added a file.
  EXPECT_EQ(files().size(), before);

  // The feedback form's picture is answered, not saved.
  p = http("POST", s.url + "api/capture?for=feedback&code=24700", {"Content-Type: application/json"}, "{}");
  EXPECT_EQ(p.status, 200);
  EXPECT_EQ(p.headers["content-type"], "image/png");
  EXPECT_TRUE(isPNG(p.body));
  EXPECT_EQ(sizeOf(p.body), (std::pair{320, 200}));
  EXPECT_EQ(files().size(), before);
}

TEST_F(Capture, TheCaptureSubcommand) {
  // HOME and DISPLAY matter here because the subcommand takes and saves the picture itself when no
  // program runs.
  std::map<std::string, std::string> e{{"XDG_CONFIG_HOME", cfg.path()}, {"DISPLAY", x_->display()},
                                       {"HOME", home.path()}};
  // No program runs: this process saves the shot and prints the paths.
  auto ran = run({"capture"}, e);
  ASSERT_EQ(ran.code, 0) << ran.err;
  auto lines = splitLines(ran.out);
  // One path on each line, one for each screen.
  ASSERT_EQ(lines.size(), 2u) << ran.out;
  for (auto& l : lines) EXPECT_TRUE(isPNG(*readFile(l))) << l;
  ran = run({"capture", "-area"}, e);
  ASSERT_EQ(ran.code, 0) << ran.err;
  lines = splitLines(ran.out);
  // An area cannot be marked without a tab, so the first screen is saved whole.
  ASSERT_EQ(lines.size(), 1u) << ran.out;
  EXPECT_EQ(sizeOf(*readFile(lines[0])), (std::pair{320, 200}));
  EXPECT_EQ(files().size(), 3u);

  // The names are compared and not just their number, so a wrong flag may neither add nor replace
  // a file.
  auto before = files();
  ran = run({"capture", "-everything"}, e);
  EXPECT_EQ(ran.code, 2);
  EXPECT_NE(ran.err.find("Usage of capture:"), std::string::npos);
  EXPECT_EQ(files(), before);

  // A running program takes it and its reply is printed.
  Served s({}, "24701", cfg.path());
  // The same command now prints the program's JSON reply in place of bare paths.
  ran = run({"capture"}, e);
  ASSERT_EQ(ran.code, 0) << ran.err;
  Json got = *jsonDecode(ran.out);
  ASSERT_EQ(got["files"].size(), 2u) << ran.out;
  EXPECT_TRUE(fs::exists(joinPath(shots(), got["files"][0].get<std::string>())));
  ran = run({"capture", "-area"}, e);
  ASSERT_EQ(ran.code, 0) << ran.err;
  got = *jsonDecode(ran.out);
  EXPECT_TRUE(got["select"].is_null());
  ASSERT_EQ(got["files"].size(), 1u);
  EXPECT_TRUE(fs::exists(joinPath(shots(), got["files"][0].get<std::string>())));
  // With a tab connected the area shot waits for its crop, so the reply has a select and no files.
  EventStream tab(s.url, "/api/events?code=24701", {"X-BD-Client: tab1"});
  ASSERT_TRUE(tab.waitFor("\n\n"));
  ran = run({"capture", "-area"}, e);
  ASSERT_EQ(ran.code, 0) << ran.err;
  got = *jsonDecode(ran.out);
  EXPECT_EQ(got["select"]["w"], 320) << ran.out;
  EXPECT_EQ(got["files"], Json::array());
  // Three files from the subcommand alone and three through the program; the waiting picture adds
  // none.
  EXPECT_EQ(files().size(), 6u);
}

}  // namespace
}  // namespace brindlex::e2e
