// What every X11 service of this folder shares: opening a display with the
// process's error handlers, and catching the errors of a request.
#pragma once
#include <atomic>
#include <string>
#include <vector>

// Our headers come first: Xlib's macros (None, Success, Status) would
// rewrite their names.
#include "internal/base/error.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status

namespace brindlex::x11 {

// The display named by name ($DISPLAY when empty), or nullptr when there is
// none or it does not answer. Close it with close(). When the server
// goes away the process goes on (Xlib would end it): the display's calls
// then fail and dead, when given, is set.
Display* open(const std::string& name = "", std::atomic<bool>* dead = nullptr);
// Closes a display that open() gave.
void close(Display* d);

// Catches the X errors that this thread's requests cause while alive; read
// the first one after XSync.
class errorTrap {
 public:
  errorTrap();
  ~errorTrap();
  // The error code of the first error since the trap was set, or 0 (Success).
  int code() const;
};

// A window property as 32-bit items (windows, cardinals); empty when missing.
std::vector<unsigned long> longProperty(Display* d, Window w, const char* name, Atom type);
// A text property (UTF8_STRING or STRING); empty when missing.
std::string textProperty(Display* d, Window w, const char* name);

}  // namespace brindlex::x11
