// X11: a selection request names the requestor's window, and a window's id
// carries the id base of the client that made it, as the focus window's does.
// The X-Resource extension tells the process of a local client, so a read
// through a second connection of the focused program (Wine serves and reads
// the clipboard from a thread of its own) is still that program's.
#include "platform/clipboard_readers.h"

#include <cstring>
#include <vector>

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/record.h>
// The request is spoken here: the extension's own library is not installed.
#include <X11/Xlibint.h>
#include <X11/extensions/XResproto.h>
#undef min
#undef max

namespace sorvel_desktop_lib::platform {
namespace {

Window g_requestor = None;

// GTK answers a request while handling its event, after the filters ran.
GdkFilterReturn note_requestor(GdkXEvent* native, GdkEvent*, gpointer) {
  auto* event = static_cast<XEvent*>(native);
  if (event->type == SelectionRequest) g_requestor = event->xselectionrequest.requestor;
  return GDK_FILTER_CONTINUE;
}

Display* x_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return GDK_DISPLAY_XDISPLAY(display);
}

// The process of the client that made `window`, as the server knows it
// from the client's socket; 0 for a remote client or without the extension.
// Xlib's request macros name the connection `dpy`.
std::uint64_t server_pid(Display* dpy, Window window) {
  static int major = -1;
  if (major == -1) {
    int event = 0, error = 0;
    if (!XQueryExtension(dpy, "X-Resource", &major, &event, &error)) major = 0;
  }
  if (major == 0) return 0;
  std::uint64_t pid = 0;
  // A server older than the extension's 1.2 answers with an error, not a crash.
  gdk_x11_display_error_trap_push(gdk_display_get_default());
  LockDisplay(dpy);
  xXResQueryClientIdsReq* req = nullptr;
  GetReqExtra(XResQueryClientIds, sz_xXResClientIdSpec, req);
  req->reqType = static_cast<CARD8>(major);
  req->XResReqType = X_XResQueryClientIds;
  req->numSpecs = 1;
  xXResClientIdSpec spec{static_cast<CARD32>(window), X_XResLocalClientPIDMask};
  std::memcpy(reinterpret_cast<char*>(req) + sz_xXResQueryClientIdsReq, &spec, sz_xXResClientIdSpec);
  xXResQueryClientIdsReply reply{};
  if (_XReply(dpy, reinterpret_cast<xReply*>(&reply), 0, xFalse)) {
    std::vector<char> body(static_cast<std::size_t>(reply.length) * 4);
    if (!body.empty()) _XRead(dpy, body.data(), static_cast<long>(body.size()));
    std::size_t at = 0;
    for (CARD32 i = 0; i < reply.numIds && at + sz_xResClientIdValue <= body.size(); ++i) {
      xXResClientIdValue value{};
      std::memcpy(&value, body.data() + at, sz_xResClientIdValue);
      at += sz_xResClientIdValue;
      if (value.spec.mask == X_XResLocalClientPIDMask && value.length == 4 && at + 4 <= body.size()) {
        CARD32 found = 0;
        std::memcpy(&found, body.data() + at, 4);
        pid = found;
      }
      at += value.length;
    }
  }
  UnlockDisplay(dpy);
  SyncHandle();
  gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
  return pid;
}

// What the window says of its process, for a client the server cannot place.
std::uint64_t stated_pid(Display* display, Window window) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  gdk_x11_display_error_trap_push(gdk_display_get_default());
  int status = XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False,
                                  XA_CARDINAL, &type, &format, &count, &after, &data);
  gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
  std::uint64_t pid = 0;
  if (status == Success && data && type == XA_CARDINAL && format == 32 && count == 1)
    pid = static_cast<std::uint64_t>(*reinterpret_cast<unsigned long*>(data));
  if (data) XFree(data);
  return pid;
}

Program program_of(Display* display, Window window) {
  if (window == None || window == PointerRoot) return {};
  Program program;
  // Every client's ids share one mask; the bits outside it name the client.
  program.client = static_cast<std::uint64_t>(window & XRecordIdBaseMask(display));
  program.pid = server_pid(display, window);
  if (program.pid == 0) program.pid = stated_pid(display, window);
  return program;
}

void watch_requests() {
  static bool watching = false;
  if (watching) return;
  watching = true;
  gdk_window_add_filter(nullptr, note_requestor, nullptr);
}

}  // namespace

Program focused_program() {
  Display* display = x_display();
  if (!display) return {};
  watch_requests();
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  return program_of(display, focus);
}

Program requesting_program() {
  Display* display = x_display();
  return display ? program_of(display, g_requestor) : Program{};
}

}  // namespace sorvel_desktop_lib::platform
