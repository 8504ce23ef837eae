// The XTest functions the keyboard synthesizer uses, forwarded to libXtst.so.6
// once it is loaded; typing is the first to need it, long after start.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "platform/linux/lazy_library.h"

#define SORVEL_REAL(name) \
  static auto* const real = sorvel_desktop_lib::platform::xtest_library().function<decltype(name)>(#name)

// Hidden: the executable is linked with --export-dynamic, and exported these
// would stand in for the library's own functions wherever it calls them itself.
#pragma GCC visibility push(hidden)
extern "C" {

// Without the library the server looks as if it had no XTEST extension.
Bool XTestQueryExtension(Display* display, int* event_base, int* error_base, int* major, int* minor) {
  SORVEL_REAL(XTestQueryExtension);
  return real ? real(display, event_base, error_base, major, minor) : False;
}

int XTestFakeKeyEvent(Display* display, unsigned int keycode, Bool is_press, unsigned long delay) {
  SORVEL_REAL(XTestFakeKeyEvent);
  return real ? real(display, keycode, is_press, delay) : 0;
}

}  // extern "C"
#pragma GCC visibility pop
