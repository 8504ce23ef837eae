// The XTest and RECORD functions the keyboard synthesizer uses, forwarded to
// libXtst.so.6 once it is loaded; typing is the first to need it, long after
// start.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/record.h>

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

// Without the library the server looks as if it had no RECORD extension.
Status XRecordQueryVersion(Display* display, int* major, int* minor) {
  SORVEL_REAL(XRecordQueryVersion);
  return real ? real(display, major, minor) : 0;
}

XID XRecordIdBaseMask(Display* display) {
  SORVEL_REAL(XRecordIdBaseMask);
  return real ? real(display) : 0;
}

XRecordContext XRecordCreateContext(Display* display, int datum_flags, XRecordClientSpec* clients, int nclients,
                                    XRecordRange** ranges, int nranges) {
  SORVEL_REAL(XRecordCreateContext);
  return real ? real(display, datum_flags, clients, nclients, ranges, nranges) : 0;
}

Status XRecordEnableContextAsync(Display* display, XRecordContext context, XRecordInterceptProc callback,
                                 XPointer closure) {
  SORVEL_REAL(XRecordEnableContextAsync);
  return real ? real(display, context, callback, closure) : 0;
}

void XRecordProcessReplies(Display* display) {
  SORVEL_REAL(XRecordProcessReplies);
  if (real) real(display);
}

void XRecordFreeData(XRecordInterceptData* data) {
  SORVEL_REAL(XRecordFreeData);
  if (real) real(data);
}

Status XRecordDisableContext(Display* display, XRecordContext context) {
  SORVEL_REAL(XRecordDisableContext);
  return real ? real(display, context) : 0;
}

Status XRecordFreeContext(Display* display, XRecordContext context) {
  SORVEL_REAL(XRecordFreeContext);
  return real ? real(display, context) : 0;
}

}  // extern "C"
#pragma GCC visibility pop
