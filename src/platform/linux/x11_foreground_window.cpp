// The active window as the window manager announces it on the root window
// (_NET_ACTIVE_WINDOW), its class (WM_CLASS), and its process through
// _NET_WM_PID and /proc.
#include "platform/foreground_window.h"

#include "platform/linux/x_error_trap.h"
#include "platform/unicode.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/linux/x11_owners.h"

#undef Status

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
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
  XFreeOwner<unsigned char> data;
  int rc = XGetWindowProperty(d, w, name, 0, 1L << 20, False, type, &p.type, &format, &items, &after, out(data));
  bool ok = rc == Success && trap.errors() == 0 && p.type != None && data;
  if (ok) {
    p.format = format;
    p.items = items;
    // 32-bit items arrive as longs.
    std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
    p.bytes.assign(data.get(), data.get() + items * unit);
  }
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

// The connection and atoms the query uses, kept between queries: the question
// is asked at every dictation's press, and opening a connection and interning
// the names each time cost several round trips to the X server before the
// dictation could start.
struct Connection {
  Display* display = nullptr;
  Atom active = None, pid = None, name = None, utf8 = None;
};

// Names that exist only once a window manager has set them are asked for
// again until they do.
bool intern_atoms(Connection& c) {
  if (c.active != None && c.pid != None && c.name != None && c.utf8 != None) return true;
  char active[] = "_NET_ACTIVE_WINDOW", pid[] = "_NET_WM_PID", name[] = "_NET_WM_NAME";
  char* names[] = {active, pid, name};
  Atom atoms[3] = {None, None, None};
  XInternAtoms(c.display, names, 3, True, atoms);
  c.active = atoms[0];
  c.pid = atoms[1];
  c.name = atoms[2];
  if (c.utf8 == None) c.utf8 = XInternAtom(c.display, "UTF8_STRING", False);
  return c.active != None;
}

std::string read_title(Display* d, const XErrorTrap& trap, Window w, const Connection& c) {
  if (auto p = read_property(d, trap, w, c.name, c.utf8); p && p->format == 8)
    return std::string(p->bytes.begin(), p->bytes.end());
  XTextProperty text{};
  bool named = XGetWMName(d, w, &text);
  XFreeOwner<unsigned char> value(text.value);
  if (!named || trap.errors() > 0) return {};
  std::string title;
  if (text.encoding == XA_STRING && text.format == 8) {
    // Latin-1.
    for (unsigned long i = 0; i < text.nitems; ++i) append_utf8(title, text.value[i]);
  } else {
    XTextListOwner list;
    int count = 0;
    int converted = Xutf8TextPropertyToTextList(d, &text, out(list), &count);
    if (converted >= Success && list)
      for (int i = 0; i < count; ++i) title += list.get()[i];
  }
  return title;
}

std::string read_class(Display* d, const XErrorTrap& trap, Window w) {
  XClassHint hint{};
  bool read = XGetClassHint(d, w, &hint);
  XFreeOwner<char> name(hint.res_name), klass(hint.res_class);
  if (!read || trap.errors() > 0) return {};
  return klass ? klass.get() : "";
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
  static std::mutex mutex;
  static Connection connection;
  std::lock_guard lock(mutex);
  Connection& c = connection;
  // Not opened yet, or the display was not there last time.
  if (!c.display && !(c.display = XOpenDisplay(nullptr))) return std::nullopt;
  Display* d = c.display;
  XErrorTrap trap(d);
  if (!intern_atoms(c)) return std::nullopt;
  auto active = read_cardinal(d, trap, DefaultRootWindow(d), c.active, XA_WINDOW);
  if (!active || *active == None) return std::nullopt;
  Window w = static_cast<Window>(*active);
  auto pid = read_cardinal(d, trap, w, c.pid, XA_CARDINAL);
  if (!pid) return std::nullopt;
  std::string title = read_title(d, trap, w, c);
  std::string window_class = read_class(d, trap, w);
  auto exe = exe_of(*pid);
  // Every request above waited for its reply, so any error has been seen.
  if (!exe || trap.errors() != 0) return std::nullopt;
  return ForegroundWindow{utf8_to_utf16(title), std::move(*exe), std::move(window_class)};
}

}  // namespace sorvel_desktop_lib::platform
