// Global hot keys on X11: passive key grabs on the root window, one event
// thread per display that feeds the press queue of each key.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/platform/desktop.h"
#include "core/platform/x11_display.h"


namespace brindlex {

bool pressQueue::wait() {
  std::unique_lock l(mu_);
  cv_.wait(l, [this] { return pending_ > 0 || closed_; });
  if (pending_ > 0) {
    pending_--;
    return true;
  }
  return false;
}

bool pressQueue::tryTake() {
  std::lock_guard l(mu_);
  if (pending_ == 0) return false;
  pending_--;
  return true;
}

void pressQueue::push() {
  {
    std::lock_guard l(mu_);
    if (closed_) return;
    pending_++;
  }
  cv_.notify_one();
}

void pressQueue::close() {
  {
    std::lock_guard l(mu_);
    closed_ = true;
    pending_ = 0;
  }
  cv_.notify_all();
}

namespace {

constexpr unsigned kUsedMods = ControlMask | Mod1Mask | ShiftMask;

class x11Hotkeys final : public hotkeyFacility {
 public:
  explicit x11Hotkeys(std::string display) : display_(std::move(display)) {}
  ~x11Hotkeys() override {
    if (thread_.joinable()) {
      thread_.request_stop();
      wake();
      thread_.join();
    }
    std::vector<std::shared_ptr<pressQueue>> qs;
    {
      std::lock_guard l(mu_);
      for (auto& g : grabs_) qs.push_back(g.q);
      grabs_.clear();
      if (dpy_ && lost_) {
        // Xlib's close of a connection whose server went away can wait
        // forever on the display's own lock: it is kept, never closed.
        // (Never destroyed either, so they stay reachable to the end.)
        static std::mutex graveMu;
        static auto* grave = new std::vector<Display*>;
        std::lock_guard g(graveMu);
        grave->push_back(dpy_);
      } else if (dpy_) {
        x11::close(dpy_);
      }
      dpy_ = nullptr;
    }
    for (auto& q : qs) q->close();
    for (int fd : wake_)
      if (fd >= 0) ::close(fd);
  }

  Result<std::shared_ptr<pressQueue>> registerKey(unsigned mods, char letter) override {
    std::lock_guard l(mu_);
    if (auto s = openLocked(); !s) return s.error();
    if (lost_) return Error("the X11 display has gone away");
    KeySym sym = XStringToKeysym(std::string(1, letter).c_str());
    KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy_, sym);
    if (code == 0) return Error("this keyboard has no key for " + std::string(1, letter));
    unsigned mask = 0;
    if (mods & kModControl) mask |= ControlMask;
    if (mods & kModAlt) mask |= Mod1Mask;
    if (mods & kModShift) mask |= ShiftMask;
    Window root = DefaultRootWindow(dpy_);
    int code0;
    {
      x11::errorTrap trap;
      // Caps Lock and Num Lock change the state a press reports, so each of
      // their combinations is grabbed too.
      for (unsigned v : variants()) XGrabKey(dpy_, code, mask | v, root, False, GrabModeAsync, GrabModeAsync);
      XSync(dpy_, False);
      code0 = trap.code();
    }
    if (lost_) return Error("the X11 display has gone away");
    if (code0 != 0) {
      for (unsigned v : variants()) XUngrabKey(dpy_, code, mask | v, root);
      XSync(dpy_, False);
      if (code0 == BadAccess) return Error("another program holds this shortcut (X11 refused the grab)");
      return Error("X11 refused the shortcut (error " + std::to_string(code0) + ")");
    }
    auto q = std::make_shared<pressQueue>();
    grabs_.push_back({code, mask, q});
    return q;
  }

  void unregisterKey(const std::shared_ptr<pressQueue>& q) override {
    {
      std::lock_guard l(mu_);
      auto it = std::find_if(grabs_.begin(), grabs_.end(), [&](const grab& g) { return g.q == q; });
      if (it != grabs_.end()) {
        if (dpy_ && !lost_) {
          for (unsigned v : variants()) XUngrabKey(dpy_, it->code, it->mask | v, DefaultRootWindow(dpy_));
          XSync(dpy_, False);
        }
        grabs_.erase(it);
      }
    }
    q->close();
  }

 private:
  struct grab {
    KeyCode code;
    unsigned mask;
    std::shared_ptr<pressQueue> q;
  };

  std::vector<unsigned> variants() const { return {0, LockMask, numLock_, LockMask | numLock_}; }

  Status openLocked() {
    if (dpy_) return {};
    std::string name = display_;
    if (name.empty()) {
      const char* v = std::getenv("DISPLAY");
      name = v ? v : "";
    }
    if (name.empty()) return Error("global shortcuts need an X11 session ($DISPLAY is not set)");
    dpy_ = x11::open(name, &lost_);
    if (!dpy_) return Error("can't open the X11 display " + name);
    // Held keys then repeat as presses without releases between them.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(dpy_, True, &supported);
    numLock_ = numLockMask();
    if (numLock_ == 0) numLock_ = Mod2Mask;
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
      x11::close(dpy_);
      dpy_ = nullptr;
      return Error("can't start the shortcut listener");
    }
    thread_ = std::jthread([this](std::stop_token st) { loop(st); });
    return {};
  }

  unsigned numLockMask() {
    unsigned mask = 0;
    KeyCode nl = XKeysymToKeycode(dpy_, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(dpy_);
    if (!map) return 0;
    for (int m = 0; m < 8; m++)
      for (int k = 0; k < map->max_keypermod; k++)
        if (nl && map->modifiermap[m * map->max_keypermod + k] == nl) mask = 1u << m;
    XFreeModifiermap(map);
    return mask;
  }

  void wake() {
    char c = 1;
    if (wake_[1] >= 0) (void)!::write(wake_[1], &c, 1);
  }

  void loop(std::stop_token st) {
    int xfd;
    {
      std::lock_guard l(mu_);
      xfd = ConnectionNumber(dpy_);
    }
    while (!st.stop_requested()) {
      std::vector<std::shared_ptr<pressQueue>> pressed;
      {
        std::lock_guard l(mu_);
        while (!lost_ && XPending(dpy_) > 0) {
          XEvent ev;
          XNextEvent(dpy_, &ev);
          handle(ev, pressed);
        }
      }
      for (auto& q : pressed) q->push();
      if (lost_) return;
      pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[0].revents & (POLLHUP | POLLERR)) return;
      if (fds[1].revents & POLLIN) {
        char buf[16];
        while (::read(wake_[0], buf, sizeof buf) > 0) {
        }
      }
    }
  }

  // A press of a key that was not released since its last press is the
  // key's auto-repeat: one hold is one action.
  void handle(const XEvent& ev, std::vector<std::shared_ptr<pressQueue>>& pressed) {
    if (ev.type == KeyRelease) {
      // Without detectable auto-repeat a repeat comes as a release with a
      // press of the same time right behind it.
      if (XEventsQueued(dpy_, QueuedAfterReading) > 0) {
        XEvent next;
        XPeekEvent(dpy_, &next);
        if (next.type == KeyPress && next.xkey.keycode == ev.xkey.keycode && next.xkey.time == ev.xkey.time) {
          XNextEvent(dpy_, &next);
          return;
        }
      }
      held_.erase(ev.xkey.keycode);
      return;
    }
    if (ev.type != KeyPress) return;
    if (!held_.insert(ev.xkey.keycode).second) return;
    unsigned state = ev.xkey.state & kUsedMods;
    for (auto& g : grabs_)
      if (g.code == ev.xkey.keycode && g.mask == state) pressed.push_back(g.q);
  }

  std::string display_;
  std::mutex mu_;  // every call on dpy_
  Display* dpy_ = nullptr;
  std::atomic<bool> lost_{false};  // the server went away
  unsigned numLock_ = 0;
  int wake_[2] = {-1, -1};
  std::vector<grab> grabs_;
  std::set<unsigned> held_;  // key codes pressed and not yet released
  std::jthread thread_;
};

}  // namespace

std::unique_ptr<hotkeyFacility> newX11Hotkeys(const std::string& display) {
  return std::make_unique<x11Hotkeys>(display);
}

hotkeyFacility& hotkeys() {
  // Lives to the end of the process: shortcut tasks may still wait on it.
  static hotkeyFacility* f = new x11Hotkeys("");
  return *f;
}

}  // namespace brindlex
