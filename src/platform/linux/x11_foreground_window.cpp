// The active window as the window manager announces it on the root window
// (_NET_ACTIVE_WINDOW), and its process through _NET_WM_PID and /proc.
#include "platform/foreground_window.h"

#include "platform/linux/x_error_trap.h"
#include "platform/unicode.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#undef Status

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace sorvel_desktop_lib::platform {
namespace {

struct Property {
  Atom type = None;
  int format = 0;
  std::vector<unsigned char> bytes;
  unsigned long items = 0;
};

// The whole property, or nullopt when it is absent or the window is gone.
std::optional<Property> read_property(Display* d, const XErrorTrap& trap, Window w, Atom name, Atom type) {
  if (name == None) return std::nullopt;
  Property p;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  int rc = XGetWindowProperty(d, w, name, 0, 1L << 20, False, type, &p.type, &format, &items, &after, &data);
  bool ok = rc == Success && trap.errors() == 0 && p.type != None && data;
  if (ok) {
    p.format = format;
    p.items = items;
    // 32-bit items arrive as longs.
    std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
    p.bytes.assign(data, data + items * unit);
  }
  if (data) XFree(data);
  if (!ok || (type != AnyPropertyType && p.type != type)) return std::nullopt;
  return p;
}

std::optional<unsigned long> read_cardinal(Display* d, const XErrorTrap& trap, Window w, Atom name, Atom type) {
  auto p = read_property(d, trap, w, name, type);
  if (!p || p->format != 32 || p->items < 1) return std::nullopt;
  long value = 0;
  std::memcpy(&value, p->bytes.data(), sizeof value);
  return static_cast<unsigned long>(value);
}

std::string read_title(Display* d, const XErrorTrap& trap, Window w) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  if (auto p = read_property(d, trap, w, XInternAtom(d, "_NET_WM_NAME", True), utf8); p && p->format == 8)
    return std::string(p->bytes.begin(), p->bytes.end());
  XTextProperty text{};
  if (!XGetWMName(d, w, &text) || trap.errors() > 0) return {};
  std::string out;
  if (text.encoding == XA_STRING && text.format == 8) {
    // Latin-1.
    for (unsigned long i = 0; i < text.nitems; ++i) append_utf8(out, text.value[i]);
  } else {
    char** list = nullptr;
    int count = 0;
    if (Xutf8TextPropertyToTextList(d, &text, &list, &count) >= Success && list) {
      for (int i = 0; i < count; ++i) out += list[i];
      XFreeStringList(list);
    }
  }
  if (text.value) XFree(text.value);
  return out;
}

// The executable of a running process; "" when it cannot be read, nullopt
// when the process is gone.
std::optional<std::string> exe_of(unsigned long pid) {
  std::string proc = "/proc/" + std::to_string(pid);
  struct stat st {};
  if (pid == 0 || stat(proc.c_str(), &st) != 0) return std::nullopt;
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = readlink((proc + "/exe").c_str(), buf.data(), buf.size());
    if (n < 0) return std::string();
    if (static_cast<std::size_t>(n) < buf.size()) {
      std::string path(buf.data(), static_cast<std::size_t>(n));
      // A binary replaced while it runs (an update) still names the installed program.
      const std::string deleted = " (deleted)";
      if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
      return path;
    }
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

std::optional<ForegroundWindow> foreground_window() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return std::nullopt;
  std::optional<ForegroundWindow> out;
  {
    XErrorTrap trap(d);
    auto active = read_cardinal(d, trap, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", True), XA_WINDOW);
    if (active && *active != None) {
      Window w = static_cast<Window>(*active);
      auto pid = read_cardinal(d, trap, w, XInternAtom(d, "_NET_WM_PID", True), XA_CARDINAL);
      std::string title = pid ? read_title(d, trap, w) : std::string();
      auto exe = pid ? exe_of(*pid) : std::nullopt;
      XSync(d, False);
      if (exe && trap.errors() == 0) out = ForegroundWindow{utf8_to_utf16(title), std::move(*exe)};
    }
    XCloseDisplay(d);
  }
  return out;
}

}  // namespace sorvel_desktop_lib::platform
