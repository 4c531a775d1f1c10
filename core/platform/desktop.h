// The desktop services of the graphical session: global hot keys, the
// application in front, raising a window by its title and the browsers that
// open app windows. On X11 through Xlib where $DISPLAY names a server; without
// one each answers as a missing service does (an error, "", false).
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"

namespace brindlex {

// The presses of one registered hot key, waited for by one task.
class pressQueue {
 public:
  // Blocks until a press (true) or until the key is unregistered (false).
  bool wait();
  // A press already queued, without waiting.
  bool tryTake();
  void push();
  void close();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int pending_ = 0;
  bool closed_ = false;
};

enum hotkeyMod : unsigned { kModControl = 1, kModAlt = 2, kModShift = 4 };

// The system's global hot keys.
class hotkeyFacility {
 public:
  virtual ~hotkeyFacility() = default;
  // Registers modifiers (hotkeyMod bits) with a letter key; an error when
  // the system refuses it (another program holds it, no display).
  virtual Result<std::shared_ptr<pressQueue>> registerKey(unsigned mods, char letter) = 0;
  // Releases the key and closes its queue.
  virtual void unregisterKey(const std::shared_ptr<pressQueue>& q) = 0;
};

// The process's facility: X11's on the display of $DISPLAY.
hotkeyFacility& hotkeys();
// The X11 facility on a named display (tests run one per test server).
std::unique_ptr<hotkeyFacility> newX11Hotkeys(const std::string& display);

// Whether $DISPLAY names an X server that answers and has at least one screen.
bool displayAvailable();

// A picture of one display, RGBA 8 bits a channel, with the display's place
// on its screen (the top-left corner need not be 0,0).
struct screenGrab {
  int minX = 0, minY = 0, width = 0, height = 0;
  std::vector<uint8_t> rgba;
};
inline constexpr const char* kNoDisplayToCapture =
    "no display to capture (macOS: allow Screen Recording for Brindlex; Linux: an X11 or Wayland session)";
inline constexpr const char* kScreenCaptureFailed =
    "screen capture failed (macOS: allow Brindlex in System Settings ▸ Privacy & Security ▸ Screen Recording)";
// The displays: every RandR monitor of each X screen in turn.
int activeDisplays();
// Display i; kScreenCaptureFailed when the server refuses the picture.
Result<screenGrab> captureDisplay(int i);
// Every display on one connection: the first one's failure is the answer, a
// later one's ends the list.
Result<std::vector<screenGrab>> captureDisplays();

// The program of the window in front (the last element of its executable,
// else its window class), through xprop; "" when unknown. Nothing is run
// when useTools is false (tools mode "builtin").
std::string frontApp(bool useTools);

// Activates and raises the first viewable managed window whose title
// contains title; whether the request was sent.
bool raiseWindowTitled(const std::string& title);

// A browser that opens an address in an app window.
struct appBrowser {
  std::string Name;  // the program's file name
  std::string path;
  // The arguments that open url in an app window of w × h pixels.
  std::vector<std::string> cmd(const std::string& url, int w, int h) const;
};
// The first known Chromium-based browser on PATH (folder before browser), or none.
std::optional<appBrowser> findAppBrowser();
// Starts it on url (not waited for, reaped when it ends).
Status openAppWindow(const appBrowser& b, const std::string& url, int w, int h);

}  // namespace brindlex
