// The windows of the X11 session: whether there is one, and raising a
// window by its title through the window manager (EWMH).
#include <cstring>

#include "core/platform/desktop.h"
#include "core/platform/x11_display.h"


namespace brindlex {

bool displayAvailable() {
  Display* d = x11::open();
  if (!d) return false;
  bool any = ScreenCount(d) > 0;
  x11::close(d);
  return any;
}

bool raiseWindowTitled(const std::string& title) {
  Display* d = x11::open();
  if (!d) return false;
  Window root = DefaultRootWindow(d);
  bool sent = false;
  for (unsigned long w : x11::longProperty(d, root, "_NET_CLIENT_LIST", XA_WINDOW)) {
    XWindowAttributes a{};
    {
      x11::errorTrap trap;
      // A window may go away while we walk the list.
      if (!XGetWindowAttributes(d, w, &a) || trap.code() != 0) continue;
    }
    if (a.map_state != IsViewable) continue;
    std::string name = x11::textProperty(d, w, "_NET_WM_NAME");
    if (name.empty()) name = x11::textProperty(d, w, "WM_NAME");
    if (name.find(title) == std::string::npos) continue;
    XEvent ev;
    std::memset(&ev, 0, sizeof ev);
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;  // from a pager: window managers honour it over focus-stealing rules
    ev.xclient.data.l[1] = CurrentTime;
    x11::errorTrap trap;
    XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XRaiseWindow(d, w);
    XSync(d, False);
    sent = trap.code() == 0;
    break;
  }
  x11::close(d);
  return sent;
}

}  // namespace brindlex
