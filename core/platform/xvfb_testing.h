// For tests: a private X server (Xvfb on a display it picks itself) with,
// when asked, openbox managing its windows. ok() is false, with the reason in
// why(), when the programs are missing; tests then skip.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/x11_display.h"
#include "internal/base/runner.h"

namespace brindlex::testing {

class xvfbSession {
 public:
  // screens: one size ("WxHxD") per X screen.
  explicit xvfbSession(bool windowManager, std::vector<std::string> screens = {"1024x768x24"}) {
    if (lookPath("Xvfb").empty()) {
      why_ = "Xvfb is not installed (apt install xvfb)";
      return;
    }
    if (windowManager && (lookPath("openbox").empty() || lookPath("xprop").empty())) {
      why_ = "openbox or xprop is not installed (apt install openbox x11-utils)";
      return;
    }
    int fds[2];
    if (::pipe(fds) != 0) { why_ = "no pipe"; return; }
    // Xvfb writes the display number it took to -displayfd once it serves.
    // -noreset: by default the server resets when its last client leaves and
    // refuses connections meanwhile, so a program started just after another
    // one ended would find no display.
    std::vector<std::string> argv{"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-noreset"};
    for (size_t i = 0; i < screens.size(); i++) {
      argv.insert(argv.end(), {"-screen", std::to_string(i), screens[i]});
    }
    server_ = start(argv, fds[1]);
    ::close(fds[1]);
    std::string num;
    pollfd p{fds[0], POLLIN, 0};
    while (::poll(&p, 1, 20000) > 0) {
      char c;
      if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
      num += c;
    }
    ::close(fds[0]);
    if (num.empty()) { why_ = "Xvfb did not start"; return; }
    display_ = ":" + num;
    // The number may come before the server takes connections under load:
    // wait until one is taken, so that no program started next finds none.
    if (!answers()) { why_ = "Xvfb took no connection"; return; }
    if (windowManager) {
      wm_ = start({"openbox", "--sm-disable"}, -1);
      // Managing once the root names its window manager.
      for (int i = 0; i < 400 && !managed(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(25));
      if (!managed() || !adopts()) { why_ = "openbox did not start"; return; }
    }
    ok_ = true;
  }
  ~xvfbSession() {
    for (pid_t p : {wm_, server_}) {
      if (p <= 0) continue;
      ::kill(p, SIGTERM);
      int st;
      ::waitpid(p, &st, 0);
    }
  }
  xvfbSession(const xvfbSession&) = delete;
  xvfbSession& operator=(const xvfbSession&) = delete;

  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }
  const std::string& display() const { return display_; }
  // Runs a program on this display; its exit code and output.
  RunResult run(std::vector<std::string> argv) const {
    std::vector<std::string> full{"env", "DISPLAY=" + display_};
    full.insert(full.end(), argv.begin(), argv.end());
    auto r = runProgram(full, std::chrono::seconds(20));
    return r ? *r : RunResult{};
  }

 private:
  // Whether the window manager takes a new window into its client list; a
  // window mapped while it still starts up may be left to itself.
  bool adopts() const {
    Display* d = x11::open(display_);
    if (!d) return false;
    bool found = false;
    for (int round = 0; round < 20 && !found; round++) {
      Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 50, 50, 0, 0, 0);
      XMapWindow(d, w);
      XSync(d, False);
      for (int i = 0; i < 20 && !found; i++) {
        for (unsigned long c : x11::longProperty(d, DefaultRootWindow(d), "_NET_CLIENT_LIST", XA_WINDOW))
          found = found || c == w;
        if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
      XDestroyWindow(d, w);
      XSync(d, False);
    }
    XCloseDisplay(d);
    return found;
  }
  bool answers() const {
    for (int i = 0; i < 800; i++) {
      if (Display* d = x11::open(display_)) {
        XCloseDisplay(d);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }
  bool managed() const {
    auto r = run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"});
    return r.exitCode == 0 && r.out.find("window id") != std::string::npos;
  }
  pid_t start(const std::vector<std::string>& argv, int keepFd) {
    pid_t pid = ::fork();
    if (pid == 0) {
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      for (int fd = 3; fd < 1024; fd++)
        if (fd != keepFd) ::close(fd);
      std::vector<char*> a;
      for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
      a.push_back(nullptr);
      if (!display_.empty()) ::setenv("DISPLAY", display_.c_str(), 1);
      ::execvp(a[0], a.data());
      ::_exit(127);
    }
    return pid;
  }
  bool ok_ = false;
  std::string why_, display_;
  pid_t server_ = -1, wm_ = -1;
};

}  // namespace brindlex::testing
