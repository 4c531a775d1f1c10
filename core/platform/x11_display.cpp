#include "core/platform/x11_display.h"

#include <cstdlib>
#include <mutex>


namespace brindlex::x11 {

namespace {

// Errors arrive while the requesting thread waits in XSync, so a trap of
// that thread records them; errors nobody traps are ignored instead of
// ending the process as Xlib's default handler would.
thread_local int trapDepth = 0;
thread_local int trapped = 0;

int onError(Display*, XErrorEvent* e) {
  if (trapDepth > 0 && trapped == 0) trapped = e->error_code;
  return 0;
}

int onIOError(Display*) { return 0; }

// Connections open and close one at a time: Xlib's bookkeeping of the
// displays and their extensions has corrupted the heap when threads did both
// at once, even with XInitThreads.
std::mutex& openMu() {
  static std::mutex* m = new std::mutex;
  return *m;
}

void onLost(Display*, void* dead) {
  if (dead) static_cast<std::atomic<bool>*>(dead)->store(true);
}

}  // namespace

Display* open(const std::string& name, std::atomic<bool>* dead) {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(onError);
    XSetIOErrorHandler(onIOError);
  });
  std::string n = name;
  if (n.empty()) {
    const char* v = std::getenv("DISPLAY");
    if (!v || !*v) return nullptr;
    n = v;
  }
  std::lock_guard l(openMu());
  Display* d = XOpenDisplay(n.c_str());
  if (d) XSetIOErrorExitHandler(d, onLost, dead);
  return d;
}

void close(Display* d) {
  if (!d) return;
  std::lock_guard l(openMu());
  XCloseDisplay(d);
}

errorTrap::errorTrap() {
  if (trapDepth++ == 0) trapped = 0;
}
errorTrap::~errorTrap() { trapDepth--; }
int errorTrap::code() const { return trapped; }

std::vector<unsigned long> longProperty(Display* d, Window w, const char* name, Atom type) {
  std::vector<unsigned long> out;
  Atom prop = XInternAtom(d, name, False);
  Atom got = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  errorTrap trap;
  if (XGetWindowProperty(d, w, prop, 0, 4096, False, type, &got, &format, &n, &after, &data) == Success && data &&
      got == type && format == 32) {
    // Xlib hands 32-bit items as longs.
    auto* items = reinterpret_cast<unsigned long*>(data);
    out.assign(items, items + n);
  }
  if (data) XFree(data);
  return out;
}

std::string textProperty(Display* d, Window w, const char* name) {
  Atom prop = XInternAtom(d, name, False);
  Atom got = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  errorTrap trap;
  if (XGetWindowProperty(d, w, prop, 0, 1024, False, AnyPropertyType, &got, &format, &n, &after, &data) == Success &&
      data && format == 8)
    out.assign(reinterpret_cast<char*>(data), n);
  if (data) XFree(data);
  return out;
}

}  // namespace brindlex::x11
