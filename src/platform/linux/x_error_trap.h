// Protocol errors on our own X connections (a window that went away, a
// request the server refused) are answers, not a reason to end the process.
// Errors on every other connection go on to the handler that was there.
#pragma once

#include <X11/Xlib.h>

namespace sorvel_desktop_lib::platform {

class XErrorTrap {
 public:
  explicit XErrorTrap(Display* display);
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // Errors the server reported on the connection so far; call XSync first.
  int errors() const;

 private:
  Display* display_;
};

}  // namespace sorvel_desktop_lib::platform
