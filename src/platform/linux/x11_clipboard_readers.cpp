// X11: a selection request names the requestor's window, and a window's id
// carries the id base of the client that made it, as the focus window's does.
#include "platform/clipboard_readers.h"

#include <X11/Xlib.h>
#include <X11/extensions/record.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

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

std::uint64_t program_of(Display* display, Window window) {
  if (window == None || window == PointerRoot) return 0;
  // Every client's ids share one mask; the bits outside it name the client.
  return static_cast<std::uint64_t>(window & XRecordIdBaseMask(display));
}

void watch_requests() {
  static bool watching = false;
  if (watching) return;
  watching = true;
  gdk_window_add_filter(nullptr, note_requestor, nullptr);
}

}  // namespace

std::uint64_t focused_program() {
  Display* display = x_display();
  if (!display) return 0;
  watch_requests();
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  return program_of(display, focus);
}

std::uint64_t requesting_program() {
  Display* display = x_display();
  return display ? program_of(display, g_requestor) : 0;
}

}  // namespace sorvel_desktop_lib::platform
